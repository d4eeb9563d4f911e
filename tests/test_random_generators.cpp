// Bit generators: published sequences of splitmix, xoroshiro64** and xoroshiro128+, the
// 2^64-step jump checked over GF(2), and the seeding globals.
#include "test_support.hpp"

#include <array>
#include <cstdint>

#include "random/qelcusplitmix.hpp"
#include "random/qelxoroshiro.hpp"

namespace {

namespace xo = qelcuda::random::xoroshiro;

TEST(Splitmix, PublishedSequencesFromZero)
{
    uint32_t s32 = 0;
    for (uint32_t expect : {0x64625032u, 0xd9c0799cu, 0xaf362e10u})
        EXPECT_EQ(xo::splitmix32_next(&s32), expect);
    // The state is a plain counter: a draw adds 0x9E3779B9 and the mixing goes only into the
    // output, so three draws from 0 leave three times the constant modulo 2^32.
    EXPECT_EQ(s32, 3u * 0x9E3779B9u);

    uint64_t s64 = 0;
    for (uint64_t expect : {0xe220a8397b1dcdafull, 0x6e789e6aa1b965f4ull, 0x06c45d188009454full})
        EXPECT_EQ(xo::splitmix64_nextint(&s64), expect);

    uint64_t adv = 5;
    xo::splitmix64_next(&adv);
    EXPECT_EQ(adv, 5u + 0x9E3779B97F4A7C15ull) << "advance only";
}

TEST(Xoroshiro, SeededStatesAndFirstOutputs)
{
    // The constructor passes over the first splitmix32 output of its seed: from 0 the words are
    // the second and third values of the sequence above. The 64-bit state below follows the same
    // pattern.
    xo::xs64ss_state a(0u);
    EXPECT_EQ(a.s0, 0xd9c0799cu);
    EXPECT_EQ(a.s1, 0xaf362e10u);
    for (uint32_t expect : {0xfeba98c6u, 0x37dce4cfu, 0x80225fd8u})
        EXPECT_EQ(xo::xs64ss_next(&a), expect);

    xo::xs128pp_state b(uint64_t(0));
    EXPECT_EQ(b.s0, 0x6e789e6aa1b965f4ull);
    EXPECT_EQ(b.s1, 0x06c45d188009454full);
    // An output is the sum of the two words before the step, so the first can be had by hand:
    // 0x6e789e6aa1b965f4 + 0x06c45d188009454f = 0x753cfb8321c2ab43.
    for (uint64_t expect : {0x753cfb8321c2ab43ull, 0xf77373150cfdc669ull, 0x7bfb97aedec6f296ull})
        EXPECT_EQ(xo::xs128pp_next(&b), expect);
}

TEST(Xoroshiro, ZeroStateIsAFixedPointAndWordConstructorsStoreTheirArguments)
{
    xo::xs64ss_state z32;
    xo::xs128pp_state z64;
    // The step is made of xors, shifts and rotations, which turn zero into zero, so a
    // default-constructed state yields nothing but zeros until it is seeded.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(xo::xs64ss_next(&z32), 0u);
        EXPECT_EQ(xo::xs128pp_next(&z64), 0u);
    }
    EXPECT_EQ(z32.s0 | z32.s1, 0u);
    EXPECT_EQ(z64.s0 | z64.s1, 0u);
    xo::xs128pp_jump(&z64);
    EXPECT_EQ(z64.s0 | z64.s1, 0u);

    const xo::xs64ss_state w32(0x01234567u, 0x89abcdefu);
    EXPECT_EQ(w32.s0, 0x01234567u);
    EXPECT_EQ(w32.s1, 0x89abcdefu);
    const xo::xs128pp_state w64(0x0123456789abcdefull, 0xfedcba9876543210ull);
    EXPECT_EQ(w64.s0, 0x0123456789abcdefull);
    EXPECT_EQ(w64.s1, 0xfedcba9876543210ull);
}

TEST(Xoroshiro, Rotation)
{
    EXPECT_EQ(xo::xs128pp_rotl(0x8000000000000001ull, 1), 0x0000000000000003ull);
    // 24 bits are six hex digits, so the leading 012345 wraps to the end. The 37 below is nine
    // digits and one bit: 0x9abcdef012345678 doubled, with its top bit coming back as the final 1.
    EXPECT_EQ(xo::xs128pp_rotl(0x0123456789abcdefull, 24), 0x6789abcdef012345ull);
    EXPECT_EQ(xo::xs128pp_rotl(0x0123456789abcdefull, 37), 0x3579bde02468acf1ull);
}

// The xoroshiro128+ state update is linear over GF(2): a 128 x 128 bit matrix. A vector is
// {s0, s1}; column j of a matrix is the image of basis vector j (bit j of s0 for j < 64, bit
// j - 64 of s1 otherwise).
using Vec = std::array<uint64_t, 2>;
using Mat = std::array<Vec, 128>;

// k must lie in 1 to 63, since 0 would shift by the full 64 bits, which C++ leaves undefined; step
// uses 24 and 37.
uint64_t rotl(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

// The published state step, written out independently of the library.
Vec step(Vec v)
{
    uint64_t s0 = v[0];
    uint64_t s1 = v[1] ^ s0;
    return {rotl(s0, 24) ^ s1 ^ (s1 << 16), rotl(s1, 37)};
}

// Matrix times vector over GF(2): addition is xor, so the result is the xor of the columns whose
// bit is set in v.
Vec transform(const Mat& m, const Vec& v)
{
    Vec r = {0, 0};
    for (int j = 0; j < 128; ++j) {
        if ((v[j / 64] >> (j % 64)) & 1u) {
            r[0] ^= m[j][0];
            r[1] ^= m[j][1];
        }
    }
    return r;
}

// Column j of the product is m applied to its own column j. The result goes into a separate matrix
// because m's old columns are read until the last one is done.
Mat square(const Mat& m)
{
    Mat r;
    for (int j = 0; j < 128; ++j)
        r[j] = transform(m, m[j]);
    return r;
}

TEST(Xoroshiro, JumpEqualsTwoToThe64StepsOverGF2)
{
    Mat m;
    for (int j = 0; j < 128; ++j) {
        Vec e = {0, 0};
        e[j / 64] = uint64_t(1) << (j % 64);
        m[j] = step(e);
    }
    // The library's step is the matrix's step.
    xo::xs128pp_state probe(uint64_t(77));
    const Vec before = {probe.s0, probe.s1};
    xo::xs128pp_next(&probe);
    const Vec after = transform(m, before);
    // A mismatch stops the test here, because the matrix would then say nothing about the
    // library's jump.
    ASSERT_EQ(probe.s0, after[0]);
    ASSERT_EQ(probe.s1, after[1]);

    // Squaring doubles the exponent, so 64 rounds reach 2^64 steps.
    for (int i = 0; i < 64; ++i)
        m = square(m); // m = step^(2^(i + 1))

    const xo::xs128pp_state starts[] = {xo::xs128pp_state(uint64_t(0)),
                                        xo::xs128pp_state(uint64_t(12345)),
                                        xo::xs128pp_state(1ull, 0ull),
                                        xo::xs128pp_state(0ull, 0x8000000000000000ull)};
    for (const xo::xs128pp_state& s : starts) {
        xo::xs128pp_state j = s;
        xo::xs128pp_jump(&j);
        const Vec expect = transform(m, {s.s0, s.s1});
        EXPECT_EQ(j.s0, expect[0]) << std::hex << s.s0 << " " << s.s1;
        EXPECT_EQ(j.s1, expect[1]) << std::hex << s.s0 << " " << s.s1;
    }
}

TEST(Xoroshiro, GlobalsStartAtZeroAndSeedingReplacesThem)
{
    // Nothing but this test seeds these globals.
    EXPECT_EQ(xo::xs64ss_globalstate.s0 | xo::xs64ss_globalstate.s1, 0u);
    EXPECT_EQ(xo::xs128pp_globalstate.s0 | xo::xs128pp_globalstate.s1, 0u);

    xo::xs64ss_seed(0);
    EXPECT_EQ(xo::xs64ss_globalstate.s0, 0xd9c0799cu);
    EXPECT_EQ(xo::xs64ss_globalstate.s1, 0xaf362e10u);
    xo::xs128pp_seed(0);
    EXPECT_EQ(xo::xs128pp_globalstate.s0, 0x6e789e6aa1b965f4ull);
    EXPECT_EQ(xo::xs128pp_globalstate.s1, 0x06c45d188009454full);

    xo::xs64ss_seed(99);
    const xo::xs64ss_state e32(99u);
    EXPECT_EQ(xo::xs64ss_globalstate.s0, e32.s0);
    EXPECT_EQ(xo::xs64ss_globalstate.s1, e32.s1);
    xo::xs128pp_seed(99);
    const xo::xs128pp_state e64(uint64_t(99));
    EXPECT_EQ(xo::xs128pp_globalstate.s0, e64.s0);
    EXPECT_EQ(xo::xs128pp_globalstate.s1, e64.s1);

    // Back to the zero state, so that a repeated run in one process passes the first checks again.
    xo::xs64ss_globalstate = xo::xs64ss_state();
    xo::xs128pp_globalstate = xo::xs128pp_state();
}

} // namespace
