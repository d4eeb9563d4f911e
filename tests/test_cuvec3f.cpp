// cuvec3f: layout, indexing, componentwise arithmetic, products, norm, normalize, projection.
#include "test_cell_support.hpp"
#include "test_support.hpp"

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "math/cuvec3f.hpp"

namespace {

using qelcu_test::same_bits;
using qelcuda::cuvec3f;

// Shared by the edge cases below. NaN compares unequal to itself, so NaN results are tested with
// std::isnan.
const float inf = std::numeric_limits<float>::infinity();
const float qnan = std::numeric_limits<float>::quiet_NaN();

// These hold at compile time: a virtual function, padding or a user-written copy constructor would
// break the build here and not a test at run time.
static_assert(sizeof(cuvec3f) == 3 * sizeof(float), "three floats, nothing else");
static_assert(std::is_standard_layout<cuvec3f>::value, "plain layout");
static_assert(std::is_trivially_copyable<cuvec3f>::value, "member-wise copies");
static_assert(offsetof(cuvec3f, x) == 0 && offsetof(cuvec3f, y) == 4 && offsetof(cuvec3f, z) == 8, "x, y, z");

TEST(Cuvec3f, ConstructorsSetComponentsInOrder)
{
    // Comparing bits is stricter than ==, which treats 0 and -0 as equal; several tests below
    // depend on the sign of a zero.
    EXPECT_TRUE(same_bits(cuvec3f(), cuvec3f(0.0f, 0.0f, 0.0f)));
    const cuvec3f v(1.5f, -2.0f, 3.25f);
    EXPECT_EQ(v.x, 1.5f);
    EXPECT_EQ(v.y, -2.0f);
    EXPECT_EQ(v.z, 3.25f);
}

TEST(Cuvec3f, IndexOutsideZeroToTwoAddressesX)
{
    // Just 1 and 2 select y and z; every other index tried here, negative ones and both int limits
    // included, falls back to x.
    const struct {
        int index;
        float want;
    } cases[] = {{0, 1.0f}, {1, 2.0f}, {2, 3.0f}, {3, 1.0f}, {-1, 1.0f}, {7, 1.0f}, {INT_MAX, 1.0f}, {INT_MIN, 1.0f}};
    // A const and a non-const vector, so that both forms of the index operator are exercised.
    const cuvec3f c(1.0f, 2.0f, 3.0f);
    cuvec3f v(1.0f, 2.0f, 3.0f);
    for (const auto& k : cases) {
        EXPECT_EQ(c[k.index], k.want) << "const, index " << k.index;
        EXPECT_EQ(v[k.index], k.want) << "index " << k.index;
    }
    // The references address the members themselves.
    EXPECT_EQ(&c[1], &c.y);
    EXPECT_EQ(&c[-5], &c.x);
    // Writing through an index outside the range changes x, as reading does.
    v[7] = 9.0f;
    EXPECT_TRUE(same_bits(v, cuvec3f(9.0f, 2.0f, 3.0f)));
    v[2] = -4.0f;
    EXPECT_TRUE(same_bits(v, cuvec3f(9.0f, 2.0f, -4.0f)));
}

TEST(Cuvec3f, ArithmeticIsComponentwise)
{
    const cuvec3f a(1.0f, 2.0f, 3.0f);
    const cuvec3f b(4.0f, 5.0f, 6.0f);
    EXPECT_TRUE(same_bits(a + b, cuvec3f(5.0f, 7.0f, 9.0f)));
    EXPECT_TRUE(same_bits(a - b, cuvec3f(-3.0f, -3.0f, -3.0f)));
    EXPECT_TRUE(same_bits(a * b, cuvec3f(4.0f, 10.0f, 18.0f)));
    EXPECT_TRUE(same_bits(a / a, cuvec3f(1.0f, 1.0f, 1.0f)));
    // The quotients 4/2, 5/4 and 6/8 are exact in binary, so a bit comparison is fair.
    EXPECT_TRUE(same_bits(b / cuvec3f(2.0f, 4.0f, 8.0f), cuvec3f(2.0f, 1.25f, 0.75f)));

    const cuvec3f c(1.0f, 2.0f, 4.0f);
    EXPECT_TRUE(same_bits(2.0f / c, cuvec3f(2.0f, 1.0f, 0.5f)));
    EXPECT_TRUE(same_bits(c / 2.0f, cuvec3f(0.5f, 1.0f, 2.0f)));
    EXPECT_TRUE(same_bits(c * 3.0f, cuvec3f(3.0f, 6.0f, 12.0f)));
    EXPECT_TRUE(same_bits(3.0f * c, cuvec3f(3.0f, 6.0f, 12.0f)));
    EXPECT_TRUE(same_bits(-c, cuvec3f(-1.0f, -2.0f, -4.0f)));
    // Negation flips the sign bit, so zero becomes -0. Computing 0 - x instead would give +0 and
    // fail here.
    EXPECT_TRUE(same_bits(-cuvec3f(), cuvec3f(-0.0f, -0.0f, -0.0f)));
}

TEST(Cuvec3f, DivisionByScalarDividesEachComponent)
{
    // 9 / 10 and 9 * (1 / 10) round differently: the result must be the correctly rounded quotient.
    const float nine = 9.0f;
    const float ten = 10.0f;
    const float tenth = 1.0f / ten;
    // Guards the premise: if both ways of computing gave the same float, the checks below could
    // not tell a division from a multiplication by the reciprocal.
    ASSERT_NE(nine / ten, nine * tenth);
    const cuvec3f v(9.0f, 9.0f, 9.0f);
    EXPECT_TRUE(same_bits(v / ten, cuvec3f(nine / ten, nine / ten, nine / ten)));
    cuvec3f w = v;
    // The compound form has to round in the same way as the binary one.
    w /= ten;
    EXPECT_TRUE(same_bits(w, cuvec3f(nine / ten, nine / ten, nine / ten)));
}

TEST(Cuvec3f, CompoundAssignmentUpdatesInPlaceAndReturnsSelf)
{
    cuvec3f v(1.0f, 2.0f, 3.0f);
    // The address comparison shows that the operator returns the vector itself and not a copy. The
    // value then runs through all four steps: (1, 2, 3), (2, 3, 4), (1.5, 2, 0), (3, 4, 0), (0.75,
    // 1, 0).
    EXPECT_EQ(&(v += cuvec3f(1.0f, 1.0f, 1.0f)), &v);
    EXPECT_TRUE(same_bits(v, cuvec3f(2.0f, 3.0f, 4.0f)));
    EXPECT_EQ(&(v -= cuvec3f(0.5f, 1.0f, 4.0f)), &v);
    EXPECT_TRUE(same_bits(v, cuvec3f(1.5f, 2.0f, 0.0f)));
    EXPECT_EQ(&(v *= 2.0f), &v);
    EXPECT_TRUE(same_bits(v, cuvec3f(3.0f, 4.0f, 0.0f)));
    EXPECT_EQ(&(v /= 4.0f), &v);
    EXPECT_TRUE(same_bits(v, cuvec3f(0.75f, 1.0f, 0.0f)));
}

TEST(Cuvec3f, DivisionByZeroGivesIeeeResults)
{
    EXPECT_TRUE(same_bits(cuvec3f(1.0f, 1.0f, 1.0f) / cuvec3f(0.0f, 1.0f, 1.0f), cuvec3f(inf, 1.0f, 1.0f)));
    // 0/0 gives NaN and 1/0 gives infinity; a zero divisor is not treated specially.
    const cuvec3f q = cuvec3f(0.0f, 1.0f, 1.0f) / 0.0f;
    EXPECT_TRUE(std::isnan(q.x));
    EXPECT_EQ(q.y, inf);
    EXPECT_EQ(q.z, inf);
}

// Float addition is not associative, so the order of the sum is visible. Near 1e8 neighbouring
// floats are 8 apart, so 1 + 1e8 rounds to 1e8 and the 1 is lost, which is why the last case gives
// 0.
TEST(Cuvec3f, DotSumsLeftToRight)
{
    EXPECT_EQ(qelcuda::cuvec3f_dot(cuvec3f(1.0f, 2.0f, 3.0f), cuvec3f(4.0f, 5.0f, 6.0f)), 32.0f);
    // (1e8 - 1e8) + 1 = 1, whereas 1e8 + (-1e8 + 1) would be 0 in float.
    EXPECT_EQ(qelcuda::cuvec3f_dot(cuvec3f(1e8f, 1e8f, 1.0f), cuvec3f(1.0f, -1.0f, 1.0f)), 1.0f);
    // 1 + (1e8 - 1e8): the third product added last.
    EXPECT_EQ(qelcuda::cuvec3f_dot(cuvec3f(1.0f, 1e8f, 1e8f), cuvec3f(1.0f, 1.0f, -1.0f)), 0.0f);
}

TEST(Cuvec3f, CrossIsRightHanded)
{
    const struct {
        // The unit vectors fix the orientation: x cross y is z, and swapping the operands flips
        // the sign. For (1, 2, 3) and (4, 5, 6) the components are 12 - 15, 12 - 6 and 5 - 8.
        // Parallel vectors give zero.
        cuvec3f a, b, want;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}},
        {{1, 2, 3}, {1, 2, 3}, {0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same_bits(qelcuda::cuvec3f_cross(c.a, c.b), c.want));
}

TEST(Cuvec3f, NormHasNoScaling)
{
    EXPECT_EQ(qelcuda::cuvec3f_norm(cuvec3f(3.0f, 0.0f, 4.0f)), 5.0f);
    EXPECT_EQ(qelcuda::cuvec3f_norm(cuvec3f(0.0f, -12.0f, 5.0f)), 13.0f);
    // The square 1e40 exceeds the float range and becomes infinity, although the true length 1e20
    // would fit. In the next case 1e-60 underflows to 0 in the same way.
    EXPECT_EQ(qelcuda::cuvec3f_norm(cuvec3f(1e20f, 0.0f, 0.0f)), inf);
    EXPECT_EQ(qelcuda::cuvec3f_norm(cuvec3f(1e-30f, 0.0f, 0.0f)), 0.0f);
}

TEST(Cuvec3f, NormalizeDividesByLengthOrGivesZero)
{
    // The expected values are float quotients of the same operands, so they carry the same
    // rounding as a division by the length 5.
    const float three = 3.0f;
    const float four = 4.0f;
    const float five = 5.0f;
    EXPECT_TRUE(same_bits(qelcuda::cuvec3f_normalize(cuvec3f(3.0f, 0.0f, 4.0f)),
                          cuvec3f(three / five, 0.0f, four / five)));
    EXPECT_TRUE(same_bits(qelcuda::cuvec3f_normalize(cuvec3f()), cuvec3f()));
    // A NaN length takes the same branch as a zero length, so the result is a zero vector and the
    // NaN does not spread.
    EXPECT_TRUE(same_bits(qelcuda::cuvec3f_normalize(cuvec3f(qnan, 1.0f, 1.0f)), cuvec3f()));
    // A square that underflows to a zero length also takes the zero branch.
    EXPECT_TRUE(same_bits(qelcuda::cuvec3f_normalize(cuvec3f(1e-30f, 0.0f, 0.0f)), cuvec3f()));
    // Infinite length passes the test: inf/inf is NaN, finite/inf is 0.
    const cuvec3f u = qelcuda::cuvec3f_normalize(cuvec3f(inf, 1.0f, -1.0f));
    EXPECT_TRUE(std::isnan(u.x));
    EXPECT_TRUE(same_bits(u.y, 0.0f));
    // -1 divided by infinity keeps its sign, giving -0.
    EXPECT_TRUE(same_bits(u.z, -0.0f));
}

TEST(Cuvec3f, ProjectionIsAlongDirectionOfB)
{
    const cuvec3f a(1.0f, 2.0f, 3.0f);
    EXPECT_TRUE(same_bits(qelcuda::cuvec3f_proj(a, cuvec3f(0.0f, 0.0f, 5.0f)), cuvec3f(0.0f, 0.0f, 3.0f)));
    // u = (0, 0, -1), d = -3: u * d = (-0, -0, 3).
    EXPECT_TRUE(same_bits(qelcuda::cuvec3f_proj(a, cuvec3f(0.0f, 0.0f, -5.0f)), cuvec3f(-0.0f, -0.0f, 3.0f)));
    // A zero or NaN b normalizes to the zero vector, so the projection onto it is zero as well.
    EXPECT_TRUE(same_bits(qelcuda::cuvec3f_proj(a, cuvec3f()), cuvec3f()));
    EXPECT_TRUE(same_bits(qelcuda::cuvec3f_proj(a, cuvec3f(qnan, 0.0f, 0.0f)), cuvec3f()));
    // Independent of the length of b when the unit vectors agree: (1,2,2)/3 and (2,4,4)/6.
    EXPECT_TRUE(same_bits(qelcuda::cuvec3f_proj(a, cuvec3f(1.0f, 2.0f, 2.0f)),
                          qelcuda::cuvec3f_proj(a, cuvec3f(2.0f, 4.0f, 4.0f))));
    // The unit vector is (1, 2, 2)/3 and its dot product with a is (1 + 4 + 6)/3 = 11/3, so the
    // projection is (11, 22, 22)/9. Thirds are not exact in binary, hence the tolerance.
    const cuvec3f p = qelcuda::cuvec3f_proj(a, cuvec3f(1.0f, 2.0f, 2.0f));
    EXPECT_NEAR(p.x, 11.0f / 9.0f, 1e-6f);
    EXPECT_NEAR(p.y, 22.0f / 9.0f, 1e-6f);
    EXPECT_NEAR(p.z, 22.0f / 9.0f, 1e-6f);
}

TEST(Cuvec3f, SelfCheckPrintsNothing)
{
    // The check counts as passed when it stays silent: whatever it prints appears in the captured
    // text and fails the comparison.
    EXPECT_EQ(qelcu_test::capture_stdout(qelcuda::test_cudavectf_logic1), "");
}

} // namespace
