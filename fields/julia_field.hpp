// The quaternion Julia set of q -> q^2 + c, sliced at q = x + y i + z j + 0 k.
#pragma once

#include "field.hpp"

#include <math.h>

namespace qelcuda {
namespace fields {

struct julia_field {
    static constexpr bool large_code = true;
    float cr = -0.2f; // the constant c = cr + ci i + cj j + ck k; the default set fits in +-1.1
    float ci = 0.4f;
    float cj = -0.4f;
    float ck = -0.4f;
    int iterations = 64;   // most steps of the iteration; points that never escape are in the set
    float bailout = 10.0f; // escape radius
    float offset = 0.005f; // the surface lies this far (in estimated distance) outside the set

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
