// A wavy sheet: z below amplitude sin(frequency x) cos(frequency y) is inside.
#pragma once

#include "field.hpp"
#include "field_math.hpp"
#include "field_param.hpp"

namespace qelcuda {
namespace fields {

// Evaluates the height of a rippled sheet minus z, so the value is positive below the sheet. The
// height is a sum of sine and cosine products, one per octave. from() takes its values in the
// order of params, and operator() passes a point on to at().
struct wave_field {
    static constexpr const char* name = "wave";
    static constexpr const char* description = "amplitude sin(fx) cos(fy) - z, f = frequency: a wavy sheet";
    static constexpr field_param params[] = {
        {"amplitude", 0.3f, any_number(), "height of the crests"},
        {"frequency", 4.0f, above(0.0f), "angular frequency along x and y"},
        {"octaves", 1.0f, whole_from_to(1.0f, 8.0f), "sums of waves at doubled frequencies and halved heights"},
    };
    static wave_field from(const float* v) { return {v[0], v[1], (int)v[2]}; }

    float amplitude = params[0].default_value;
    float frequency = params[1].default_value;
    int octaves = (int)params[2].default_value;

    __host__ __device__ float at(float x, float y, float z) const
    {
        float h = 0.0f, a = amplitude, f = frequency;
        // With amplitude 0.3, frequency 4 and three octaves, the terms use heights 0.3, 0.15,
        // 0.075 and frequencies 4, 8, 16.
        for (int i = 0; i < octaves; ++i, a *= 0.5f, f *= 2.0f)
            h = h + a * (field_sinf(f * x) * field_cosf(f * y));
        return h - z;
    }
    __host__ __device__ float operator()(const cuvec3f& p) const { return at(p.x, p.y, p.z); }
};

} // namespace fields
} // namespace qelcuda
