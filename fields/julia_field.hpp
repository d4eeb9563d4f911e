// The quaternion Julia set of q -> q^2 + c, sliced at q = x + y i + z j + 0 k.
#pragma once

#include "field.hpp"
#include "field_param.hpp"

#include <math.h>

namespace qelcuda {
namespace fields {

struct julia_field {
    static constexpr bool large_code = true;
    static constexpr const char* name = "julia";
    static constexpr const char* description =
        "the quaternion Julia set of q -> q^2 + c at q = x + yi + zj, by its distance estimate";
    // The constant c = cr + ci i + cj j + ck k; the default set fits in +-1.1.
    static constexpr field_param params[] = {
        {"cr", -0.2f, any_number(), "real part of c"},
        {"ci", 0.4f, any_number(), "i part of c"},
        {"cj", -0.4f, any_number(), "j part of c"},
        {"ck", -0.4f, any_number(), "k part of c"},
        {"iterations", 64.0f, whole_from_to(1.0f, 10000.0f), "most steps; points that never escape are in the set"},
        {"bailout", 10.0f, from_to(2.0f, 10000.0f), "escape radius"},
        {"offset", 0.005f, above(0.0f), "distance of the surface outside the set"},
    };
    static julia_field from(const float* v) { return {v[0], v[1], v[2], v[3], (int)v[4], v[5], v[6]}; }

    float cr = params[0].default_value;
    float ci = params[1].default_value;
    float cj = params[2].default_value;
    float ck = params[3].default_value;
    int iterations = (int)params[4].default_value;
    float bailout = params[5].default_value;
    float offset = params[6].default_value; // in estimated distance

    // Field: offset minus the distance estimate 0.5 log(r) r / |dq| at escape, and offset in the set.
    // It behaves like a distance near the surface, so interpolated vertices sit where they belong.
    __host__ __device__ float at(float px, float py, float pz) const
    {
        float a = px, b = py, c = pz, d = 0.0f;
        float dr = 1.0f; // |dq/dp|, which grows by 2 |q| per step
        float r = sqrtf(((a * a + b * b) + c * c) + d * d);
        for (int i = 0; i < iterations && r <= bailout; ++i) {
            dr = (2.0f * r) * dr;
            const float a2 = (((a * a - b * b) - c * c) - d * d) + cr;
            const float twoa = 2.0f * a;
            b = twoa * b + ci;
            c = twoa * c + cj;
            d = twoa * d + ck;
            a = a2;
            r = sqrtf(((a * a + b * b) + c * c) + d * d);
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
