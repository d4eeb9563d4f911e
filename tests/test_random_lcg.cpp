// Seed-only linear congruential generators and the coordinate hashes.
#include "test_support.hpp"

#include <climits>
#include <cmath>
#include <cstdint>

#include "random/qelcufhash.hpp"
#include "random/qelcurandlcg.hpp"

namespace {

namespace lcg = qelcuda::random::lcg;
namespace fh = qelcuda::random::fhash;

// The moduli are 2^29 for the int seeds and 2^32 - 1 for the long seeds, so neither is the full
// range of its seed type.
constexpr int64_t mod32 = int64_t(1) << 29;
constexpr int64_t mod64 = 4294967295;

// (a * x) mod m == 1, by the extended Euclidean algorithm.
int64_t inverse_mod(int64_t a, int64_t m)
{
    // Each r stays congruent to its t times a modulo m, so when r1 reaches 0, t0 is the inverse,
    // provided a and m share no factor. For a = 3, m = 8 the remainders run 8, 3, 2, 1, 0 and t0
    // ends at 3, as 3 * 3 = 9.
    int64_t r0 = m, r1 = a % m, t0 = 0, t1 = 1;
    while (r1 != 0) {
        const int64_t q = r0 / r1;
        int64_t tmp = r0 - q * r1;
        r0 = r1;
        r1 = tmp;
        tmp = t0 - q * t1;
        t0 = t1;
        t1 = tmp;
    }
    // t0 can be negative, so the remainder is lifted into 0 to m - 1.
    return ((t0 % m) + m) % m;
}

// The 32-bit seed whose next seed is `next`.
int seed32_before(int64_t next)
{
    const int64_t inv = inverse_mod(25137, mod32);
    // Solves 25137 * s + 1 = next. For next = 0 the difference is -1 and wraps to 2^29 - 1 before
    // the multiplication; the product stays below 2^58.
    return static_cast<int>(((((next - 1) % mod32 + mod32) % mod32) * inv) % mod32);
}

TEST(Lcg32, PublishedSequenceFromOneAndFirstUniform)
{
    int s = 1;
    for (int expect : {25138, 95022995, 54337828, 90382309}) {
        lcg::dpr32_nextseed(&s);
        EXPECT_EQ(s, expect);
    }
    s = 1;
    EXPECT_EQ(lcg::dpr32_randf(&s), 4.6823174e-5f);
    EXPECT_EQ(s, 25138);
}

TEST(Lcg32, EverySeedStepsIntoTheModulus)
{
    for (int seed : {0, 1, -1, -2, -123456789, INT_MIN, INT_MAX, 536870911, 536870912, 987654321}) {
        int s = seed;
        lcg::dpr32_nextseed(&s);
        // Computed in 64 bits, where the product cannot overflow, and lifted out of the negatives:
        // seed -1 gives -25136, which becomes 536845776.
        const int64_t expect = ((int64_t(seed) * 25137 + 1) % mod32 + mod32) % mod32;
        EXPECT_EQ(s, expect) << "seed " << seed;
    }
}

TEST(Lcg32, NullSeedPointers)
{
    lcg::dpr32_nextseed(nullptr); // does nothing
    // With a null pointer no seed is kept between calls, so the same first value comes back each
    // time.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lcg::dpr32_randf(nullptr), 25138.0f * 0x1p-29f);
    int one = 1;
    EXPECT_EQ(lcg::dpr32_randnf(nullptr), lcg::dpr32_randnf(&one)) << "null starts from 1";
}

TEST(Lcg32, UniformReachesOneOnlyWhereTheSeedRoundsUp)
{
    struct Case { int64_t next; bool one; };
    // Floats just below 2^29 are 32 apart. 2^29 - 16 is a tie that rounds to even, up to 2^29,
    // while 2^29 - 17 rounds down to 2^29 - 32.
    for (Case c : {Case{mod32 - 1, true}, Case{mod32 - 16, true}, Case{mod32 - 17, false}}) {
        int s = seed32_before(c.next);
        const float u = lcg::dpr32_randf(&s);
        EXPECT_EQ(s, c.next);
        EXPECT_EQ(u == 1.0f, c.one) << c.next;
        EXPECT_LE(u, 1.0f);
    }
}

TEST(Lcg32, NormalUsesTwoStepsCosineBranch)
{
    int s = 777;
    int t = 777;
    // The order matters: the first uniform sets the radius and the second the angle.
    const float u1 = lcg::dpr32_randf(&t);
    const float u2 = lcg::dpr32_randf(&t);
    const float expect = std::sqrt(-2.0f * std::log(u1)) * std::cos(u2 * 6.2831855f);
    EXPECT_EQ(lcg::dpr32_randnf(&s), expect);
    EXPECT_EQ(s, t);

    // log(0) is minus infinity, so the radius is infinite; the next seed is 1, whose tiny angle
    // has a cosine near 1.
    s = seed32_before(0); // u1 = 0
    EXPECT_TRUE(std::isinf(lcg::dpr32_randnf(&s)));
    s = seed32_before(mod32 - 1); // u1 = 1
    EXPECT_EQ(lcg::dpr32_randnf(&s), 0.0f);
}

TEST(Lcg64, PublishedSequenceUniformsAndLargestState)
{
    long s = 0;
    for (long expect : {1L, 1201634L, 814057203L, 2017707070L}) {
        lcg::dpr64_nextseed(&s);
        EXPECT_EQ(s, expect);
    }
    lcg::dpr64_nextseed(nullptr);
    // The double version divides by the largest state, 2^32 - 2, and so can reach 1; the float
    // version scales by 2^-32.
    EXPECT_EQ(lcg::dpr64_randd(nullptr), 1.0 / 4294967294.0) << "null starts from 0";
    EXPECT_EQ(lcg::dpr64_randf(nullptr), 0x1p-32f);

    s = 1;
    EXPECT_EQ(lcg::dpr64_randd(&s), 1201634.0 / 4294967294.0);
    EXPECT_EQ(s, 1201634);
    EXPECT_EQ(lcg::dpr64_randf(&s), static_cast<float>(814057203L) * 0x1p-32f);
    EXPECT_EQ(s, 814057203);

    // The largest state gives exactly 1.
    const int64_t inv = inverse_mod(1201633, mod64);
    // Solves 1201633 * s + 1 = 2^32 - 2 modulo 2^32 - 1. The product can come close to 2^64,
    // beyond a signed 64-bit integer, hence __int128.
    s = static_cast<long>(((mod64 - 2) * static_cast<__int128>(inv)) % mod64);
    EXPECT_EQ(lcg::dpr64_randd(&s), 1.0);
    EXPECT_EQ(s, mod64 - 1);

    for (long seed : {4294967294L, 4294967293L, 3000000000L}) {
        s = seed;
        lcg::dpr64_nextseed(&s);
        EXPECT_EQ(s, static_cast<long>((static_cast<__int128>(seed) * 1201633 + 1) % mod64));
    }
}

TEST(Fhash, KnownValuesOnTheHost)
{
    EXPECT_EQ(fh::fhash1d_su(0.0f), 6432.0f / 10000.0f);
    EXPECT_EQ(fh::fhash1d_su(1.0f), 8328.0f / 10000.0f);
    EXPECT_FLOAT_EQ(fh::fhash1d_su(0.0f), 0.6432f);
}

TEST(Fhash, EvenInRangeAndNaNForNonFinite)
{
    for (float x : {0.0f, 0.5f, 1.0f, 3.25f, 77.7f, 9999.5f, 10000.0f, 123456.78f, 1e20f}) {
        const float h = fh::fhash1d_su(x);
        EXPECT_EQ(h, fh::fhash1d_su(-x)) << x;
        EXPECT_GE(h, 0.0f) << x;
        EXPECT_LT(h, 1.0f) << x;
    }
    for (float x : {qelcuda::finf, -qelcuda::finf, qelcuda::fnan})
        EXPECT_TRUE(std::isnan(fh::fhash1d_su(x)));
}

TEST(Fhash, MultiDimensionalHashesChainFromTheLastCoordinate)
{
    const float x = 0.25f, y = -1.5f, z = 3.0f, w = 8.0f;
    // One link of the chain. The factors keep this order because the results are compared for
    // exact float equality.
    auto next = [](float h, float c) { return fh::fhash1d_su(1000.0f * h * h + c); };
    EXPECT_EQ(fh::fhash3d_su(x, y, z), next(next(fh::fhash1d_su(z), y), x));
    EXPECT_EQ(fh::fhash4d_su(x, y, z, w), next(next(next(fh::fhash1d_su(w), z), y), x));
    for (float a : {0.0f, 0.1f, 5.0f, -42.0f}) {
        const float h3 = fh::fhash3d_su(a, a * 2, a * 3);
        const float h4 = fh::fhash4d_su(a, a * 2, a * 3, a * 4);
        EXPECT_TRUE(h3 >= 0.0f && h3 < 1.0f);
        EXPECT_TRUE(h4 >= 0.0f && h4 < 1.0f);
    }
}

TEST(Lcg, EmptySelfChecksPrintNothing)
{
    EXPECT_EQ(qelcu_test::capture_stdout([] {
                  lcg::test_dprg32();
                  lcg::test_dprg64();
              }),
              "");
}

} // namespace
