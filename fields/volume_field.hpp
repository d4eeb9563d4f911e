// A sampled volume as a field: samples on the grid's corners, trilinear interpolation between
// them, and the solid where the value exceeds the level (value - level > 0).
#pragma once

#include "../qelcu_constants.hpp"
#include "../math/cuvec3f.hpp"

#include <math.h>

namespace qelcuda {
namespace fields {

struct volume_field {
    static constexpr bool large_code = true;
    const float* samples;  // device memory
    long long n[3];        // samples along x, y, z
    long long stride[3];   // element strides: sample (i, j, k) is samples[i s0 + j s1 + k s2]
    float origin[3];       // position of sample (0, 0, 0)
    float inv_spacing[3];  // 1 / voxel size
    float level;

    // Sample index and weight along one axis. A coordinate within rounding of a sample takes that
    // sample alone, so that the field is exact on the samples; outside the volume it takes the
    // nearest boundary sample.
    __host__ __device__ void locate(int a, float coordinate, long long& i, float& w) const
    {
        const float t = (coordinate - origin[a]) * inv_spacing[a];
        const float tol = 1e-4f + fabsf(t) * 1e-6f;
        const float base = floorf(t);
        w = t - base;
        i = (long long)base;
        if (w <= tol) {
            w = 0.0f;
        } else if (w >= 1.0f - tol) {
            w = 0.0f;
            i += 1;
        }
        if (i < 0) {
            i = 0;
            w = 0.0f;
        } else if (i >= n[a] - 1) {
            i = n[a] - 1;
            w = 0.0f;
        }
    }

    // Trilinear interpolation at sample (i, j, k) + (wx, wy, wz). The upper neighbour on an axis
    // is read only when its weight is not zero.
    __host__ __device__ float interpolate(long long i, float wx, long long j, float wy, long long k, float wz) const
    {
        // The cell's first sample and the steps to its neighbours (none along an axis of weight 0).
        const float* s = samples + (i * stride[0] + j * stride[1] + k * stride[2]);
        const long long dx = wx != 0.0f ? stride[0] : 0;
        const long long dy = wy != 0.0f ? stride[1] : 0;
        const long long dz = wz != 0.0f ? stride[2] : 0;
        const float c00 = s[0] * (1.0f - wx) + s[dx] * wx;
        const float c10 = s[dy] * (1.0f - wx) + s[dy + dx] * wx;
        const float c01 = s[dz] * (1.0f - wx) + s[dz + dx] * wx;
        const float c11 = s[dy + dz] * (1.0f - wx) + s[dy + dz + dx] * wx;
        const float c0 = c00 * (1.0f - wy) + c10 * wy;
        const float c1 = c01 * (1.0f - wy) + c11 * wy;
        return (c0 * (1.0f - wz) + c1 * wz) - level;
    }

    __host__ __device__ float operator()(const cuvec3f& p) const
    {
        long long i, j, k;
        float wx, wy, wz;
        locate(0, p.x, i, wx);
        locate(1, p.y, j, wy);
        locate(2, p.z, k, wz);
        return interpolate(i, wx, j, wy, k, wz);
    }

    // The same values for a batch. The passes hand over rows of points along x, whose y and z
    // repeat from point to point: those are located once per change.
    __host__ __device__ void eval_points(const float* x, const float* y, const float* z, float* out, int count) const
    {
        long long j = 0, k = 0;
        float wy = 0.0f, wz = 0.0f;
        for (int p = 0; p < count; ++p) {
            if (p == 0 || y[p] != y[p - 1])
                locate(1, y[p], j, wy);
            if (p == 0 || z[p] != z[p - 1])
                locate(2, z[p], k, wz);
            long long i;
            float wx;
            locate(0, x[p], i, wx);
            out[p] = interpolate(i, wx, j, wy, k, wz);
        }
    }
};

} // namespace fields
} // namespace qelcuda
