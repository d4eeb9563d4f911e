// The GPU's register-only sine, cosine and tangent, run on the host with the same operations.
#include <gtest/gtest.h>

#include "math/register_trig.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using qelcuda::register_cosf;
using qelcuda::register_sinf;
using qelcuda::register_tanf;

float float_of_bits(std::uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// |got - want| in units of the float spacing at want (the finer one at a power of two).
double ulps(float got, double want)
{
    const float w = std::fabs((float)want);
    const double up = (double)std::nextafter(w, std::numeric_limits<float>::infinity()) - w;
    const double down = w > 0.0f ? (double)w - std::nextafter(w, 0.0f) : up;
    return std::fabs((double)got - want) / (down < up ? down : up);
}

struct worst {
    double err = 0.0;
    float at = 0.0f;
    void see(float got, double want, float x)
    {
        const double e = ulps(got, want);
        if (!(e <= err)) {
            err = e;
            at = x;
        }
    }
};

// Floats of every exponent, both signs, across the small-argument reduction and the
// large-argument one.
TEST(RegisterTrig, WithinTwoUlpsForSineAndCosineAndFourForTangent)
{
    worst s, c, t;
    for (std::uint32_t b = 0; b < 0x7f800000u; b += 4093u) {
        for (const std::uint32_t sign : {0u, 0x80000000u}) {
            const float x = float_of_bits(b | sign);
            s.see(register_sinf(x), std::sin((double)x), x);
            c.see(register_cosf(x), std::cos((double)x), x);
            t.see(register_tanf(x), std::tan((double)x), x);
        }
    }
    EXPECT_LE(s.err, 2.0) << "sin at " << s.at;
    EXPECT_LE(c.err, 2.0) << "cos at " << c.at;
    EXPECT_LE(t.err, 4.0) << "tan at " << t.at;
}

// Arguments where a reduction goes wrong if a bit of pi/2 or 2/pi is: near multiples of pi/2,
// both sides of the switch between the reductions, the largest float, and the worst cases of an
// exhaustive run.
TEST(RegisterTrig, HardArguments)
{
    const float xs[] = {1.5707964f,     3.1415927f,     4.7123890f,      6.2831855f,      105615.0f,
                        105616.0f,      102940.5f,      1e6f,            1e10f,           1.6173e38f,
                        0x1.921fb6p+12f, 0x1.921fb6p+40f, 0x1.25f94cp+85f, 0x1.56900ap+92f, 0x1.6f0b56p+44f,
                        std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 1e-20f};
    for (const float a : xs) {
        for (const float x : {a, -a}) {
            EXPECT_LE(ulps(register_sinf(x), std::sin((double)x)), 2.0) << x;
            EXPECT_LE(ulps(register_cosf(x), std::cos((double)x)), 2.0) << x;
            EXPECT_LE(ulps(register_tanf(x), std::tan((double)x)), 4.0) << x;
        }
    }
}

TEST(RegisterTrig, ZerosInfinitiesAndNaNs)
{
    EXPECT_TRUE(std::signbit(register_sinf(-0.0f)) && register_sinf(-0.0f) == 0.0f);
    EXPECT_TRUE(std::signbit(register_tanf(-0.0f)) && register_tanf(-0.0f) == 0.0f);
    EXPECT_FALSE(std::signbit(register_sinf(0.0f)));
    EXPECT_EQ(register_cosf(-0.0f), 1.0f);
    EXPECT_EQ(register_cosf(0.0f), 1.0f);
    const float inf = std::numeric_limits<float>::infinity();
    for (const float x : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(register_sinf(x))) << x;
        EXPECT_TRUE(std::isnan(register_cosf(x))) << x;
        EXPECT_TRUE(std::isnan(register_tanf(x))) << x;
    }
}

} // namespace
