// The sphere around the origin: level - |p|^2, positive inside the radius sqrt(level).
#pragma once

#include "field.hpp"

namespace qelcuda {
namespace fields {

struct sphere_field {
    float level = 0.5f; // squared radius; 0.5 gives the radius sqrt(0.5) of the default run

    // The operation order of main_function, so both give the same floats.
    __host__ __device__ float at(float x, float y, float z) const { return -(((x * x + y * y) + z * z) - level); }
    __host__ __device__ float operator()(const cuvec3f& p) const { return at(p.x, p.y, p.z); }
};

} // namespace fields
} // namespace qelcuda
