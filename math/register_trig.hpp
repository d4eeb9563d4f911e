// Float sine, cosine and tangent computed in registers alone, for device code.
//
// The GPU's own sinf, cosf and tanf reduce arguments above about 1e5 through a buffer in local
// memory, which gives every kernel that calls them a stack frame. These reduce an argument to r + q
// pi/2 with |r| <= pi/4: by three fused multiply-adds with pi/2 split into three floats while |x|
// <= 105615 (x - j p1 is then exact and the split's error stays below the result's last bit),
// beyond that by the float's 24-bit significand times a 96-bit window of the bits of 2/pi, chosen
// by the exponent and multiplied in 64-bit integers. Polynomials on [-pi/4, pi/4] follow. Every
// multiply-add is written as fmaf and no other product meets a sum, so the host compiles the same
// operations as the device and checks them. Over every float the error is at most 1.76 ulp for
// sine, 1.86 for cosine and 3.75 for tangent, against the double functions.
#pragma once

#include "../qelcu_constants.hpp"

#include <math.h>

#include <cstdint>
#include <cstring>

namespace qelcuda {
namespace trig_detail {

// 32-bit word i of 2/pi written in binary from 2^0 down: word 0 holds the bits before the binary
// point (none), word 1 the first 32 after it. Selects, so no table is read from memory.
__host__ __device__ inline std::uint32_t two_over_pi_word(int i)
{
    return i == 0   ? 0u
           : i == 1 ? 0xA2F9836Eu
           : i == 2 ? 0x4E441529u
           : i == 3 ? 0xFC2757D1u
           : i == 4 ? 0xF534DDC0u
           : i == 5 ? 0xDB629599u
           : i == 6 ? 0x3C439041u
                    : 0xFE5163ABu;
}

// The 32 bits of the words hi:lo starting s (0..31) bits into hi.
__host__ __device__ inline std::uint32_t funnel_bits(std::uint32_t hi, std::uint32_t lo, int s)
{
    return s == 0 ? hi : (hi << s) | (lo >> (32 - s));
}

struct reduced_angle {
    float r; // x - q pi/2, in [-pi/4, pi/4] up to rounding
    int q;   // quadrant, only q mod 4 matters
};

// x of magnitude above 105615 (finite): x = m 2^e with m the 24-bit significand. Bits of 2/pi worth
// 2^(1-e) and more give multiples of 4 and are skipped; the window starts at the next one.
__host__ __device__ inline reduced_angle reduce_large(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int e = (int)((bits >> 23) & 0xffu) - 150;
    const std::uint32_t m = (bits & 0x7fffffu) | 0x800000u;
    const int first = e + 30; // bit position, counted from word 0's first bit
    const int w = first >> 5, s = first & 31;
    const std::uint32_t t0 = two_over_pi_word(w), t1 = two_over_pi_word(w + 1);
    const std::uint32_t t2 = two_over_pi_word(w + 2), t3 = two_over_pi_word(w + 3);
    const std::uint32_t hi = funnel_bits(t0, t1, s), mid = funnel_bits(t1, t2, s), lo = funnel_bits(t2, t3, s);
    // m * (hi:mid:lo) is the product times 2^94: its bits 94 and 95 are the quadrant.
    const std::uint64_t a0 = (std::uint64_t)m * lo;
    const std::uint64_t a1 = (std::uint64_t)m * mid + (a0 >> 32);
    const std::uint64_t a2 = (std::uint64_t)m * hi + (a1 >> 32);
    int q = (int)((a2 >> 30) & 3u);
    // The fraction's top 64 bits, taken as signed: in [-1/2, 1/2) of a quadrant.
    const std::uint64_t f = (a2 << 34) | ((a1 & 0xffffffffu) << 2) | ((a0 & 0xffffffffu) >> 30);
    const std::int64_t sf = f < (std::uint64_t(1) << 63) ? (std::int64_t)f : -(std::int64_t)(~f) - 1;
    q += sf < 0 ? 1 : 0;
    const float r = (float)((double)sf * 0x1.921fb54442d18p-64); // pi/2 * 2^-64
    return x < 0.0f ? reduced_angle{-r, -q} : reduced_angle{r, q};
}

__host__ __device__ inline reduced_angle reduce_half_pi(float x)
{
    if (!(fabsf(x) <= 105615.0f)) {
        if (fabsf(x) <= 3.40282347e+38f)
            return reduce_large(x);
        return {x - x, 0}; // infinity or NaN: NaN
    }
    const float j = rintf(x * 0x1.45f306p-1f); // 2/pi
    float r = fmaf(j, -0x1.921fb6p+0f, x);     // pi/2 = p1 + p2 + p3
    r = fmaf(j, 0x1.777a5cp-25f, r);
    r = fmaf(j, 0x1.ee59dap-50f, r);
    return {j == 0.0f ? x : r, (int)j}; // keeps the sign of a zero
}

// sin and cos of r in [-pi/4, pi/4].
__host__ __device__ inline float sin_poly(float r)
{
    const float z = r * r;
    const float p = fmaf(fmaf(-1.9515295891e-4f, z, 8.3321608736e-3f), z, -1.6666654611e-1f);
    const float s = fmaf(z * r, p, r);
    return r == 0.0f ? r : s;
}

__host__ __device__ inline float cos_poly(float r)
{
    const float z = r * r;
    const float p = fmaf(fmaf(2.443315711809948e-5f, z, -1.388731625493765e-3f), z, 4.166664568298827e-2f);
    return fmaf(z * z, p, fmaf(-0.5f, z, 1.0f));
}

} // namespace trig_detail

__host__ __device__ inline float register_sinf(float x)
{
    const trig_detail::reduced_angle a = trig_detail::reduce_half_pi(x);
    const float v = (a.q & 1) ? trig_detail::cos_poly(a.r) : trig_detail::sin_poly(a.r);
    return (a.q & 2) ? -v : v;
}

__host__ __device__ inline float register_cosf(float x)
{
    const trig_detail::reduced_angle a = trig_detail::reduce_half_pi(x);
    const float v = (a.q & 1) ? trig_detail::sin_poly(a.r) : trig_detail::cos_poly(a.r);
    return ((a.q + 1) & 2) ? -v : v;
}

__host__ __device__ inline float register_tanf(float x)
{
    const trig_detail::reduced_angle a = trig_detail::reduce_half_pi(x);
    const float s = trig_detail::sin_poly(a.r), c = trig_detail::cos_poly(a.r);
    return (a.q & 1) ? -c / s : s / c;
}

} // namespace qelcuda
