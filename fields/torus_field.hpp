// The torus around the z axis: r^2 - ((sqrt(x^2 + y^2) - R)^2 + z^2), positive inside the tube.
#pragma once

#include "field.hpp"

#include <math.h>

namespace qelcuda {
namespace fields {

struct torus_field {
    float R = 0.6f;  // major radius: from the z axis to the centre of the tube
    float r = 0.25f; // minor radius: of the tube; 0.6 + 0.25 fits the default box of +-1.2

    // Squared distances keep it to one square root; its kink on the z axis lies outside the solid
    // whenever r < R.
    __host__ __device__ float at(float x, float y, float z) const
    {
        const float q = sqrtf(x * x + y * y) - R;
        return r * r - (q * q + z * z);
    }
    __host__ __device__ float operator()(const cuvec3f& p) const { return at(p.x, p.y, p.z); }
};

} // namespace fields
} // namespace qelcuda
