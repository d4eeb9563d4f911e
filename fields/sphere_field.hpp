// The sphere around the origin: level - |p|^2, positive inside the radius sqrt(level).
#pragma once

#include "field.hpp"
#include "field_param.hpp"

namespace qelcuda {
namespace fields {

struct sphere_field {
    static constexpr const char* name = "sphere";
    static constexpr const char* description = "level - |p|^2: the sphere of radius sqrt(level) around the origin";
    // 0.5 gives the radius sqrt(0.5) of the default run.
    static constexpr field_param params[] = {{"level", 0.5f, any_number(), "squared radius"}};
    static sphere_field from(const float* v) { return {v[0]}; }

    float level = params[0].default_value;

    // The operation order of main_function, so both give the same floats.
    __host__ __device__ float at(float x, float y, float z) const { return -(((x * x + y * y) + z * z) - level); }
    __host__ __device__ float operator()(const cuvec3f& p) const { return at(p.x, p.y, p.z); }
};

} // namespace fields
} // namespace qelcuda
