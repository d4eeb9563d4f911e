// Distributions on an xoroshiro64** state and the global stream.
#include "test_support.hpp"

#include <cmath>
#include <cstdint>

#include "random/qelcurandom1.hpp"

namespace {

namespace rnd = qelcuda::random;
using rnd::xs64ss_state;

// The argument must be odd, since an even number has no inverse modulo 2^32; unsigned wraparound
// supplies the modulus.
uint32_t inverse_odd(uint32_t a)
{
    uint32_t x = a; // correct to 3 bits; each Newton step doubles that
    // The correct bits grow 3, 6, 12, 24, 48, so 32 are covered after four steps, and a further
    // step leaves an exact inverse unchanged.
    for (int i = 0; i < 5; ++i)
        x *= 2u - a * x;
    return x;
}

// A state whose next raw output is u: the output is rotl(s0 * 0x9E3779BB, 5) * 5.
xs64ss_state state_giving(uint32_t u)
{
    // The output steps are undone last to first: the multiplication by 5, then the left rotation
    // by 5, then the multiplication by the constant.
    const uint32_t rotated = u * inverse_odd(5u);
    const uint32_t product = (rotated >> 5) | (rotated << 27);
    // The output does not depend on s1, so its value is free; being nonzero, it keeps the state
    // from being all zero when u is 0.
    return xs64ss_state(product * inverse_odd(0x9E3779BBu), 0x12345678u);
}

bool same(const xs64ss_state& a, const xs64ss_state& b)
{
    return a.s0 == b.s0 && a.s1 == b.s1;
}

TEST(Distributions, GlobalStreamFromSeedZero)
{
    rnd::rand_seed(0);
    EXPECT_TRUE(same(rnd::global_randstate, xs64ss_state(0xd9c0799cu, 0xaf362e10u)));
    // Each call advances the global state, so the values must be drawn in this order.
    for (uint32_t expect : {0xfeba98c6u, 0x37dce4cfu, 0x80225fd8u})
        EXPECT_EQ(rnd::randui32(nullptr), expect);
    rnd::rand_seed(0);
    EXPECT_EQ(rnd::randf(nullptr), 0.99503475f);
    rnd::rand_seed(0);
    // The first draw is 0xfeba98c6; its bits 1 to 16 give k = 0x4c63 = 19555, and 19555 mod 10 =
    // 5.
    EXPECT_EQ(rnd::randint(0, 10, nullptr), 5) << "k = 19555";
    rnd::rand_seed(7);
    EXPECT_TRUE(same(rnd::global_randstate, xs64ss_state(7u)));
}

TEST(Distributions, NullStateMeansTheGlobalState)
{
    rnd::rand_seed(3);
    // Copied before any draw, so both states start equal and must stay in step through the paired
    // calls below.
    xs64ss_state copy = rnd::global_randstate;
    EXPECT_EQ(rnd::randf(nullptr), rnd::randf(&copy));
    EXPECT_EQ(rnd::rand(nullptr), rnd::rand(&copy));
    EXPECT_EQ(rnd::randint(-3, 9, nullptr), rnd::randint(-3, 9, &copy));
    rnd::rand_next(nullptr);
    rnd::rand_next(&copy);
    rnd::rand_state_increment(5, nullptr);
    rnd::rand_state_increment(5, &copy);
    EXPECT_TRUE(same(rnd::global_randstate, copy));
}

TEST(Distributions, StateIncrementAddsToTheFirstWordThenSteps)
{
    // The first word sits just below 2^32, so n = 3 wraps it to 1.
    const xs64ss_state start(0xfffffffeu, 0x55aa55aau);
    for (int n : {0, 1, 3, -1, 1000000}) {
        xs64ss_state a = start;
        rnd::rand_state_increment(n, &a);
        // The cast makes a negative n add modulo 2^32: -1 gives 0xfffffffd.
        xs64ss_state b(start.s0 + static_cast<uint32_t>(n), start.s1);
        qelcuda::random::xoroshiro::xs64ss_next(&b);
        EXPECT_TRUE(same(a, b)) << n;
    }
    // An increment of 0 is not a no-op: it equals one plain step.
    xs64ss_state a = start, b = start;
    rnd::rand_state_increment(0, &a);
    rnd::rand_next(&b);
    EXPECT_TRUE(same(a, b));
}

TEST(Distributions, BoundedIntegersFromSixteenBitsOfTheDraw)
{
    struct Case { uint32_t u; int lo, hi, expect; };
    // The result is lo + k mod |hi - lo|, with k taken from bits 1 to 16: k = 65535 over a range
    // of 10 leaves 5.
    const Case cases[] = {
        {0xFFFFFFFFu, 0, 100000, 65535}, // k = 65535: nothing above lo + 65535
        {0xFFFFFFFFu, 0, 10, 5},
        {0xFFFFFFFFu, -5, 5, 0},
        {0xFFFFFFFFu, 10, 0, 15},        // hi < lo: [lo, lo + (lo - hi))
        {0x00000001u, 4, 9, 4},          // bit 0 is not used
        {0x00020000u, 0, 7, 0},          // bit 17 is not used
        {0x0001FFFEu, 0, 65536, 65535},
        {0x12345678u, 7, 8, 7},          // a range of one
        {0x12345678u, 7, 7, 7},          // an empty range returns lo
    };
    for (const Case& c : cases) {
        xs64ss_state st = state_giving(c.u);
        EXPECT_EQ(rnd::randint(c.lo, c.hi, &st), c.expect) << std::hex << c.u << std::dec << " " << c.lo << " " << c.hi;
    }
    xs64ss_state st(11u);
    for (int i = 0; i < 20000; ++i) {
        const int v = rnd::randint(0, 100000, &st);
        ASSERT_TRUE(v >= 0 && v <= 65535) << v;
        ASSERT_EQ(rnd::randint(-2, -1, &st), -2);
    }
}

TEST(Distributions, UniformBounds)
{
    struct Case { uint32_t u; bool float_one; };
    // A float keeps 24 bits: 0xFFFFFF80 lies halfway between 0xFFFFFF00 and 2^32 and ties to even,
    // up to 1.0, while 0xFFFFFF7F rounds down.
    for (Case c : {Case{0xFFFFFFFFu, true}, Case{0xFFFFFF80u, true}, Case{0xFFFFFF7Fu, false},
                   Case{0u, false}}) {
        xs64ss_state a = state_giving(c.u), b = a;
        const float f = rnd::randf(&a);
        const double d = rnd::rand(&b);
        EXPECT_EQ(f == 1.0f, c.float_one) << std::hex << c.u;
        // A double holds all 32 bits, so the comparison can be exact and the largest value stays
        // below 1.
        EXPECT_EQ(d, static_cast<double>(c.u) * 0x1p-32) << std::hex << c.u;
        EXPECT_LT(d, 1.0);
    }
    xs64ss_state z = state_giving(0u);
    EXPECT_EQ(rnd::randf(&z), 0.0f);
}

TEST(Distributions, NormalsUseTwoUniformsInOrder)
{
    xs64ss_state a(21u), b(21u);
    // The order matters: the first uniform goes into the logarithm, the second into the cosine.
    const float u1 = rnd::randf(&b), u2 = rnd::randf(&b);
    EXPECT_EQ(rnd::randnf(&a), std::sqrt(-2.0f * std::log(u1)) * std::cos(u2 * 6.2831855f));
    EXPECT_TRUE(same(a, b));

    xs64ss_state c(22u), d(22u);
    const double v1 = rnd::rand(&d), v2 = rnd::rand(&d);
    EXPECT_EQ(rnd::randn(&c), std::sqrt(-2.0 * std::log(v1)) * std::cos(v2 * 6.283185307179587));
    EXPECT_TRUE(same(c, d));

    xs64ss_state zero = state_giving(0u);
    xs64ss_state zero2 = zero;
    // log(0) is minus infinity, so the root is infinite; the cosine decides the sign, which isinf
    // ignores.
    EXPECT_TRUE(std::isinf(rnd::randnf(&zero)));
    EXPECT_TRUE(std::isinf(rnd::randn(&zero2)));
    xs64ss_state top = state_giving(0xFFFFFFFFu);
    // log(1) is 0, so the product is a zero of either sign, and both compare equal to 0.0f.
    EXPECT_EQ(rnd::randnf(&top), 0.0f) << "u1 rounds to 1";
}

} // namespace
