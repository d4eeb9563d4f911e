// The torus around the z axis: r^2 - ((sqrt(x^2 + y^2) - R)^2 + z^2), positive inside the tube.
#pragma once

#include "field.hpp"
#include "field_param.hpp"

#include <math.h>

namespace qelcuda {
namespace fields {

struct torus_field {
    static constexpr const char* name = "torus";
    static constexpr const char* description = "r^2 - ((sqrt(x^2 + y^2) - R)^2 + z^2): the torus around the z axis";
    // 0.6 + 0.25 fits the default box of +-1.2.
    static constexpr field_param params[] = {
        {"R", 0.6f, above(0.0f), "major radius, from the z axis to the centre of the tube"},
        {"r", 0.25f, above(0.0f), "minor radius, of the tube"},
    };
    static torus_field from(const float* v) { return {v[0], v[1]}; }

    float R = params[0].default_value;
    float r = params[1].default_value;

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
