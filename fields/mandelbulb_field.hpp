// The power-n mandelbulb: z -> z^n + p in spherical coordinates (z axis up), from z = p.
#pragma once

#include "field.hpp"
#include "field_math.hpp"
#include "field_param.hpp"

#include <math.h>

namespace qelcuda {
namespace fields {

struct mandelbulb_field {
    static constexpr bool large_code = true;
    static constexpr const char* name = "mandelbulb";
    static constexpr const char* description = "the mandelbulb z -> z^power + p, by its distance estimate";
    static constexpr field_param params[] = {
        {"power", 8.0f, from_to(2.0f, 16.0f), "exponent of the iteration"},
        {"iterations", 64.0f, whole_from_to(1.0f, 10000.0f), "most steps; points that never escape are in the set"},
        {"bailout", 10.0f, from_to(2.0f, 100.0f), "escape radius"},
        {"offset", 0.005f, above(0.0f), "distance of the surface outside the set"},
    };
    static mandelbulb_field from(const float* v) { return {v[0], (int)v[1], v[2], v[3]}; }

    float power = params[0].default_value; // the exponent n
    int iterations = (int)params[1].default_value;
    float bailout = params[2].default_value;
    float offset = params[3].default_value; // in estimated distance

    // Field: offset minus the distance estimate 0.5 log(r) r / dr at escape, and offset in the set.
    // It behaves like a distance near the surface, so interpolated vertices sit where they belong.
    __host__ __device__ float at(float px, float py, float pz) const
    {
        float x = px, y = py, z = pz;
        float dr = 1.0f;
        float r = sqrtf((x * x + y * y) + z * z);
        for (int i = 0; i < iterations && r <= bailout; ++i) {
            if (r == 0.0f) { // 0^n = 0 with derivative 0
                x = px;
                y = py;
                z = pz;
                dr = 1.0f;
            } else {
                const float theta = acosf(z / r) * power;
                const float phi = atan2f(y, x) * power;
                const float rn1 = powf(r, power - 1.0f);
                dr = (rn1 * power) * dr + 1.0f;
                const float rn = rn1 * r;
                const float st = field_sinf(theta);
                x = rn * (st * field_cosf(phi)) + px;
                y = rn * (st * field_sinf(phi)) + py;
                z = rn * field_cosf(theta) + pz;
            }
            r = sqrtf((x * x + y * y) + z * z);
        }
        if (!(r > bailout))
            return offset;
        // Capped so that no point gives an infinity or a NaN (dr can overflow or vanish).
        return offset - fminf((0.5f * logf(r)) * r / dr, 1e30f);
    }
    __host__ __device__ float operator()(const cuvec3f& p) const { return at(p.x, p.y, p.z); }
};

} // namespace fields
} // namespace qelcuda
