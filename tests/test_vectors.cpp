// The vector family beside cuvec3f: layout, element access, componentwise arithmetic, integer
// truncation, and the dot/cross/length/unit/projection functions of the double and float vectors.
#include "test_support.hpp"

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>

#include "math/cuvec2.hpp"
#include "math/cuvec2f.hpp"
#include "math/cuvec2i.hpp"
#include "math/cuvec3.hpp"
#include "math/cuvec3i.hpp"
#include "math/cuvec4.hpp"
#include "math/cuvec4f.hpp"
#include "math/cuvec4i.hpp"

namespace {

using namespace qelcuda;

// Checks the double, float and int vector types with one set of test bodies. VecInfo supplies the
// element type and component count; make builds a vector from up to four doubles, components
// copies its bytes out, and expect_vec compares them exactly. The VectorCommon suite runs over all
// eight types, while VectorReal runs over the floating-point ones and reaches their separately
// named free functions through Ops. Plain tests then cover what depends on a particular type:
// integer truncation, IEEE special values, summation order, cross products, float-precision
// lengths and function signatures.
template <typename V>
struct VecInfo;
template <>
struct VecInfo<cuvec2> {
    using S = double;
    static constexpr int n = 2;
};
template <>
struct VecInfo<cuvec2f> {
    using S = float;
    static constexpr int n = 2;
};
template <>
struct VecInfo<cuvec2i> {
    using S = int;
    static constexpr int n = 2;
};
template <>
struct VecInfo<cuvec3> {
    using S = double;
    static constexpr int n = 3;
};
template <>
struct VecInfo<cuvec3i> {
    using S = int;
    static constexpr int n = 3;
};
template <>
struct VecInfo<cuvec4> {
    using S = double;
    static constexpr int n = 4;
};
template <>
struct VecInfo<cuvec4f> {
    using S = float;
    static constexpr int n = 4;
};
template <>
struct VecInfo<cuvec4i> {
    using S = int;
    static constexpr int n = 4;
};

// A vector from the first n of four values, through the component constructor.
template <typename V>
V make(double a, double b, double c, double d)
{
    using S = typename VecInfo<V>::S;
    // The choice must be made at compile time: a plain if would also compile the branches that
    // call constructors with the wrong number of arguments. Values beyond n are dropped, so
    // make<cuvec2>(1, 2, 3, 4) is (1, 2).
    if constexpr (VecInfo<V>::n == 2)
        return V(static_cast<S>(a), static_cast<S>(b));
    else if constexpr (VecInfo<V>::n == 3)
        return V(static_cast<S>(a), static_cast<S>(b), static_cast<S>(c));
    else
        return V(static_cast<S>(a), static_cast<S>(b), static_cast<S>(c), static_cast<S>(d));
}

// The components in memory order.
template <typename V>
void components(const V& v, typename VecInfo<V>::S* out)
{
    // Copying bytes keeps this check independent of operator[] and the member names. The caller's
    // array must hold n elements; S[4] fits the largest type.
    std::memcpy(out, &v, sizeof v);
}

// Each component equals the expected value converted to the element type.
template <typename V>
void expect_vec(const V& v, std::initializer_list<double> want, const char* what)
{
    using S = typename VecInfo<V>::S;
    // Stops before the loop could read past the list. Longer lists are fine: {10, 15, -3, 24}
    // checks only 10 and 15 on a 2-vector.
    ASSERT_GE(want.size(), static_cast<size_t>(VecInfo<V>::n)) << what;
    S got[4];
    components(v, got);
    // The comparison is exact in the element type, so 0.6 is checked as 0.6f for float vectors.
    // Negative zero passes as 0, and a NaN component would always fail, which is why NaN results
    // are tested with std::isnan instead.
    for (int i = 0; i < VecInfo<V>::n; ++i)
        EXPECT_EQ(got[i], static_cast<S>(want.begin()[i])) << what << ", component " << i;
}

template <typename V>
class VectorCommon : public testing::Test {};
using AllVectors = testing::Types<cuvec2, cuvec2f, cuvec2i, cuvec3, cuvec3i, cuvec4, cuvec4f, cuvec4i>;
// Each TYPED_TEST of the suite is instantiated once per listed type, so a type added to the list
// also needs a VecInfo specialization.
TYPED_TEST_SUITE(VectorCommon, AllVectors);

TYPED_TEST(VectorCommon, IsAPlainRecordOfItsComponentsInOrder)
{
    using V = TypeParam;
    using S = typename VecInfo<V>::S;
    constexpr int n = VecInfo<V>::n;
    // Rules out padding and hidden members; components relies on this when it copies sizeof(V)
    // bytes into an array of S.
    static_assert(sizeof(V) == n * sizeof(S), "components only");
    static_assert(std::is_trivially_copyable<V>::value, "member-wise copies");
    static_assert(std::is_standard_layout<V>::value, "fixed layout");
    S c[4];
    // A value-initialized vector must be all zeros; later tests use V() as the zero vector.
    components(V(), c);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(c[i], S(0));
    const V v = make<V>(5, 6, 7, 8);
    components(v, c);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(c[i], S(5 + i)) << "constructor stores component " << i;
    // Only x and y are named here because the 2-vectors have no further members.
    EXPECT_EQ(v.x, S(5));
    EXPECT_EQ(v.y, S(6));
}

TYPED_TEST(VectorCommon, IndexOutsideTheComponentsAddressesX)
{
    using V = TypeParam;
    using S = typename VecInfo<V>::S;
    constexpr int n = VecInfo<V>::n;
    V v = make<V>(1, 2, 3, 4);
    const V& cv = v;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(v[i], S(i + 1));
        // Comparing addresses shows that both overloads return references to the stored component,
        // not copies.
        EXPECT_EQ(&cv[i], &v[i]);
    }
    // Covers a negative index, the first one past the end, and both int extremes; for a 2-vector,
    // n and n + 1 are 2 and 3.
    const int outside[] = {-1, n, n + 1, 7, INT_MIN, INT_MAX};
    for (const int i : outside) {
        EXPECT_EQ(&v[i], &v.x) << "index " << i;
        EXPECT_EQ(&cv[i], &v.x) << "index " << i;
    }
    // The fallback holds for writes as well: index 7 changes x from 1 to 9 and leaves the rest
    // alone.
    v[7] = S(9);
    expect_vec(v, {9, 2, 3, 4}, "write through index 7");
}

TYPED_TEST(VectorCommon, ArithmeticIsComponentwise)
{
    using V = TypeParam;
    using S = typename VecInfo<V>::S;
    // The operands divide without remainder, for example -6 / 3 = -2 and 24 / 4 = 6, so one
    // expected list serves int, float and double alike.
    const V a = make<V>(8, 12, -6, 20);
    const V b = make<V>(2, 3, 3, 4);
    const S s = 2;
    expect_vec(a + b, {10, 15, -3, 24}, "a + b");
    expect_vec(a - b, {6, 9, -9, 16}, "a - b");
    expect_vec(a * b, {16, 36, -18, 80}, "a * b");
    expect_vec(a / b, {4, 4, -2, 5}, "a / b");
    expect_vec(a * s, {16, 24, -12, 40}, "a * s");
    expect_vec(s * a, {16, 24, -12, 40}, "s * a");
    expect_vec(a / s, {4, 6, -3, 10}, "a / s");
    expect_vec(S(24) / b, {12, 8, 8, 6}, "s / b");
    expect_vec(-a, {-8, -12, 6, -20}, "-a");
}

TYPED_TEST(VectorCommon, CompoundAssignmentWorksInPlaceAndReturnsTheObject)
{
    using V = TypeParam;
    using S = typename VecInfo<V>::S;
    const V b = make<V>(2, 3, 3, 4);
    V v = make<V>(8, 12, -6, 20);
    // The address check proves that the operator returns the object itself. Each step starts from
    // the previous result, so x runs 8, 10, 8, 24, 4, 8.
    EXPECT_EQ(&(v += b), &v);
    expect_vec(v, {10, 15, -3, 24}, "+=");
    EXPECT_EQ(&(v -= b), &v);
    expect_vec(v, {8, 12, -6, 20}, "-=");
    EXPECT_EQ(&(v *= S(3)), &v);
    expect_vec(v, {24, 36, -18, 60}, "*=");
    EXPECT_EQ(&(v /= S(6)), &v);
    expect_vec(v, {4, 6, -3, 10}, "/=");
    // The right operand is the object being changed, so every component must still be doubled.
    v += v;
    expect_vec(v, {8, 12, -6, 20}, "v += v");
}

TEST(VectorInteger, DivisionTruncatesTowardZero)
{
    // Rounding down would give -4 for -7 / 2; truncation gives -3.
    expect_vec(cuvec3i(7, -7, 8) / 2, {3, -3, 4}, "cuvec3i / s");
    expect_vec(7 / cuvec2i(2, -3), {3, -2}, "s / cuvec2i");
    expect_vec(cuvec4i(-7, 7, -7, 7) / cuvec4i(2, 2, -2, -2), {-3, 3, 3, -3}, "cuvec4i / cuvec4i");
    cuvec2i v(-9, 9);
    v /= 4;
    expect_vec(v, {-2, 2}, "cuvec2i /= s");
    // A quotient smaller than one in magnitude becomes 0, as in -5 / 7.
    expect_vec(-5 / cuvec3i(2, -2, 7), {-2, 2, 0}, "s / cuvec3i");
}

TEST(VectorFloat, DivisionByZeroFollowsIeee)
{
    // 1 / 0 gives infinity and 0 / 0 gives NaN, with no special handling of a zero divisor.
    const cuvec2f q = cuvec2f(1, 0) / cuvec2f(0, 0);
    EXPECT_EQ(q.x, std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(q.y));
    const cuvec4 r = cuvec4(-1, 0, 1, 2) / 0.0;
    EXPECT_EQ(r.x, -inf);
    EXPECT_TRUE(std::isnan(r.y));
    EXPECT_EQ(r.z, inf);
    // Negation has to flip the sign bit even of zero; computing 0 - x would give +0. The sign bit
    // is read directly because -0.0 == 0.0 is true.
    EXPECT_TRUE(std::signbit((-cuvec3(0, 0, 0)).z));
    EXPECT_TRUE(std::signbit((-cuvec4f()).w));
}

// Wrappers that give the six double and float vectors one set of names.
template <typename V>
struct Ops;
template <>
struct Ops<cuvec2> {
    static double dot(const cuvec2& a, const cuvec2& b) { return cuvec2_dot(a, b); }
    static double norm(const cuvec2& a) { return cuvec2_norm(a); }
    static cuvec2 normalize(const cuvec2& a) { return cuvec2_normalize(a); }
    static cuvec2 proj(const cuvec2& a, const cuvec2& b) { return cuvec2_proj(a, b); }
};
template <>
struct Ops<cuvec2f> {
    static float dot(const cuvec2f& a, const cuvec2f& b) { return cuvec2f_dot(a, b); }
    static float norm(const cuvec2f& a) { return cuvec2f_norm(a); }
    static cuvec2f normalize(const cuvec2f& a) { return cuvec2f_normalize(a); }
    static cuvec2f proj(const cuvec2f& a, const cuvec2f& b) { return cuvec2f_proj(a, b); }
};
template <>
struct Ops<cuvec3> {
    static double dot(const cuvec3& a, const cuvec3& b) { return cuvec3_dot(a, b); }
    static double norm(const cuvec3& a) { return cuvec3_norm(a); }
    static cuvec3 normalize(const cuvec3& a) { return cuvec3_normalize(a); }
    static cuvec3 proj(const cuvec3& a, const cuvec3& b) { return cuvec3_proj(a, b); }
};
// The 4-vector functions take non-const references: hand them copies.
template <>
struct Ops<cuvec4> {
    // By-value parameters are named objects that a non-const reference can bind to, so the typed
    // tests can pass temporaries such as make<V>(3, 4, 0, 0).
    static double dot(cuvec4 a, cuvec4 b) { return cuvec4_dot(a, b); }
    static double norm(cuvec4 a) { return cuvec4_norm(a); }
    static cuvec4 normalize(cuvec4 a) { return cuvec4_normalize(a); }
    static cuvec4 proj(cuvec4 a, cuvec4 b) { return cuvec4_proj(a, b); }
};
template <>
struct Ops<cuvec4f> {
    static float dot(cuvec4f a, cuvec4f b) { return cuvec4f_dot(a, b); }
    static float norm(cuvec4f a) { return cuvec4f_norm(a); }
    static cuvec4f normalize(cuvec4f a) { return cuvec4f_normalize(a); }
    static cuvec4f proj(cuvec4f a, cuvec4f b) { return cuvec4f_proj(a, b); }
};

template <typename V>
class VectorReal : public testing::Test {};
using RealVectors = testing::Types<cuvec2, cuvec2f, cuvec3, cuvec4, cuvec4f>;
// The int vectors are left out: they have no Ops specialization, and these tests need infinities
// and NaN.
TYPED_TEST_SUITE(VectorReal, RealVectors);

TYPED_TEST(VectorReal, DotAndLengthOfExactValues)
{
    using V = TypeParam;
    using S = typename VecInfo<V>::S;
    // The partial sums are 5 - 12 = -7, then + 21 = 14, then + 32 = 46, for two, three and four
    // components.
    EXPECT_EQ(Ops<V>::dot(make<V>(1, 2, 3, 4), make<V>(5, -6, 7, 8)), S(VecInfo<V>::n == 2 ? -7 : VecInfo<V>::n == 3 ? 14 : 46));
    EXPECT_EQ(Ops<V>::norm(make<V>(3, 4, 0, 0)), S(5));
    EXPECT_EQ(Ops<V>::norm(V()), S(0));
    // The sum of squares leaves the float range in both precisions.
    EXPECT_EQ(Ops<V>::norm(make<V>(1e20, 0, 0, 0)), std::numeric_limits<S>::infinity());
    // The square, 1e-60, is far below the smallest positive float, so the length is 0 even for
    // double vectors.
    EXPECT_EQ(Ops<V>::norm(make<V>(1e-30, 0, 0, 0)), S(0));
}

TYPED_TEST(VectorReal, NormalizeGivesZeroWhenTheLengthIsNotPositive)
{
    using V = TypeParam;
    // Expects the correctly rounded 3 / 5. In double, multiplying by a reciprocal gives 3 * 0.2 =
    // 0.6000000000000001 and would fail.
    expect_vec(Ops<V>::normalize(make<V>(3, 4, 0, 0)), {0.6, 0.8, 0, 0}, "(3, 4)");
    expect_vec(Ops<V>::normalize(make<V>(0, -2, 0, 0)), {0, -1, 0, 0}, "(0, -2)");
    expect_vec(Ops<V>::normalize(V()), {0, 0, 0, 0}, "zero vector");
    // A NaN length is not greater than 0, so the result is the zero vector and not NaN.
    expect_vec(Ops<V>::normalize(make<V>(qelcuda::nan, 1, 1, 1)), {0, 0, 0, 0}, "NaN component");
    // Float overflow and underflow of the sum of squares, for double vectors too.
    expect_vec(Ops<V>::normalize(make<V>(1e20, 0, 0, 0)), {0, 0, 0, 0}, "1e20");
    // Here the length is 0 and fails the positive test, whereas 1e20 has an infinite length and
    // its finite components divide down to 0.
    expect_vec(Ops<V>::normalize(make<V>(1e-30, 0, 0, 0)), {0, 0, 0, 0}, "1e-30");
    // An infinite component passes the test: inf / inf is NaN, finite / inf is 0.
    const V u = Ops<V>::normalize(make<V>(inf, 1, 0, 0));
    EXPECT_TRUE(std::isnan(u.x));
    EXPECT_EQ(u.y, 0);
}

TYPED_TEST(VectorReal, ProjectionDependsOnlyOnTheDirectionOfB)
{
    using V = TypeParam;
    const V a = make<V>(1, 2, 3, 4);
    expect_vec(Ops<V>::proj(a, make<V>(0, 5, 0, 0)), {0, 2, 0, 0}, "onto +y");
    // The unit vector is (0, -1) and the dot product -2; the two signs cancel, giving (0, 2)
    // again.
    expect_vec(Ops<V>::proj(a, make<V>(0, -5, 0, 0)), {0, 2, 0, 0}, "onto -y");
    expect_vec(Ops<V>::proj(a, make<V>(0.5, 0, 0, 0)), {1, 0, 0, 0}, "onto short x");
    expect_vec(Ops<V>::proj(a, V()), {0, 0, 0, 0}, "onto zero");
    // The direction is lost when b's length overflows float: b normalizes to zero, so the
    // projection is zero too.
    expect_vec(Ops<V>::proj(a, make<V>(0, 1e20, 0, 0)), {0, 0, 0, 0}, "onto a vector too long for float");
}

TEST(VectorDot, SumsLeftToRight)
{
    // 1e16 + 1 rounds back to 1e16 in double, 1e8 + 1 to 1e8 in float.
    EXPECT_EQ(cuvec3_dot(cuvec3(1e16, 1, -1e16), cuvec3(1, 1, 1)), 0.0);
    // Left to right, 1e16 + 1 stays 1e16, subtracting 1e16 leaves 0, and the last 1 gives 1. The
    // exact sum is 2, so reordering or extra precision can show up here.
    cuvec4 a(1e16, 1, -1e16, 1), ones(1, 1, 1, 1);
    EXPECT_EQ(cuvec4_dot(a, ones), 1.0);
    cuvec4f af(1e8f, 1, -1e8f, 1), onesf(1, 1, 1, 1);
    EXPECT_EQ(cuvec4f_dot(af, onesf), 1.0f);
    EXPECT_EQ(cuvec2_dot(cuvec2(1e16, 1), cuvec2(1, 1)), 1e16);
}

TEST(VectorCross, TwoDimensionalIsAScalarThreeDimensionalIsRightHanded)
{
    EXPECT_EQ(cuvec2_cross(cuvec2(1, 0), cuvec2(0, 1)), 1.0);
    EXPECT_EQ(cuvec2_cross(cuvec2(0, 1), cuvec2(1, 0)), -1.0);
    EXPECT_EQ(cuvec2f_cross(cuvec2f(1, 0), cuvec2f(0, 1)), 1.0f);
    // 2 * 5 - 3 * 4 = -2.
    EXPECT_EQ(cuvec2f_cross(cuvec2f(2, 3), cuvec2f(4, 5)), -2.0f);
    expect_vec(cuvec3_cross(cuvec3(1, 0, 0), cuvec3(0, 1, 0)), {0, 0, 1}, "x cross y");
    expect_vec(cuvec3_cross(cuvec3(0, 1, 0), cuvec3(1, 0, 0)), {0, 0, -1}, "y cross x");
    // x = 2*6 - 3*5 = -3, y = 3*4 - 1*6 = 6, z = 1*5 - 2*4 = -3.
    expect_vec(cuvec3_cross(cuvec3(1, 2, 3), cuvec3(4, 5, 6)), {-3, 6, -3}, "(1,2,3) x (4,5,6)");
    expect_vec(cuvec3_cross(cuvec3(1, 2, 3), cuvec3(1, 2, 3)), {0, 0, 0}, "v x v");
}

TEST(VectorDoubleLength, IsASinglePrecisionSquareRootWidened)
{
    // 1 + 1e-8 rounds to 1 in float.
    EXPECT_EQ(cuvec3_norm(cuvec3(1, 1e-4, 0)), 1.0);
    EXPECT_EQ(cuvec2_norm(cuvec2(1, 1e-4)), 1.0);
    cuvec4 w(0, 1e-4, 0, 1);
    EXPECT_EQ(cuvec4_norm(w), 1.0);
    // The float nearest 0.1, not the double 0.1.
    const double f01 = static_cast<double>(0.1f);
    EXPECT_EQ(cuvec3_norm(cuvec3(0.1, 0, 0)), f01);
    EXPECT_EQ(cuvec2_norm(cuvec2(0, 0.1)), f01);
    cuvec4 t(0, 0, 0, 0.1);
    EXPECT_EQ(cuvec4_norm(t), f01);
    // Confirms that the two constants differ; otherwise the checks above could not tell a float
    // root from a double one.
    EXPECT_NE(f01, 0.1);
    // So a double unit vector is a unit only to float accuracy.
    const cuvec3 u = cuvec3_normalize(cuvec3(0.1, 0, 0));
    // The double component is divided by the widened float length, leaving a value just under 1.
    EXPECT_EQ(u.x, 0.1 / f01);
    EXPECT_NE(u.x, 1.0);
    EXPECT_EQ(cuvec2_normalize(cuvec2(0.1, 0)).x, 0.1 / f01);
    // Exactly representable lengths come out exact.
    expect_vec(cuvec3_normalize(cuvec3(3, 0, 4)), {0.6, 0, 0.8}, "(3, 0, 4)");
}

TEST(VectorFour, FunctionsTakeReferencesAndLeaveTheirArgumentsAlone)
{
    // Comparing function pointer types pins the exact signatures: a change to const references or
    // by-value parameters stops compilation.
    static_assert(std::is_same<decltype(&cuvec4_dot), double (*)(cuvec4&, cuvec4&)>::value, "");
    static_assert(std::is_same<decltype(&cuvec4_norm), double (*)(cuvec4&)>::value, "");
    static_assert(std::is_same<decltype(&cuvec4_normalize), cuvec4 (*)(cuvec4&)>::value, "");
    static_assert(std::is_same<decltype(&cuvec4_proj), cuvec4 (*)(cuvec4&, cuvec4&)>::value, "");
    static_assert(std::is_same<decltype(&cuvec4f_dot), float (*)(cuvec4f&, cuvec4f&)>::value, "");
    static_assert(std::is_same<decltype(&cuvec4f_proj), cuvec4f (*)(cuvec4f&, cuvec4f&)>::value, "");
    cuvec4f a(1, 2, 3, 4), b(0, 0, 0, 2);
    expect_vec(cuvec4f_normalize(b), {0, 0, 0, 1}, "(0, 0, 0, 2)");
    // The unit vector of b is (0, 0, 0, 1) and its dot product with a is 4.
    expect_vec(cuvec4f_proj(a, b), {0, 0, 0, 4}, "proj onto w");
    EXPECT_EQ(cuvec4f_dot(a, b), 8.0f);
    EXPECT_EQ(cuvec4f_norm(b), 2.0f);
    // The functions could write through their non-const references, so both arguments are compared
    // with their starting values.
    expect_vec(a, {1, 2, 3, 4}, "a after the calls");
    expect_vec(b, {0, 0, 0, 2}, "b after the calls");
    cuvec4 z;
    expect_vec(cuvec4_normalize(z), {0, 0, 0, 0}, "zero");
    expect_vec(z, {0, 0, 0, 0}, "z after the call");
}

TEST(VectorSelfchecks, PrintNothing)
{
    // Only standard output is captured, so text sent to standard error would not fail this test.
    EXPECT_EQ(qelcu_test::capture_stdout([] {
                  test_cuvec2_1();
                  test_cuvec2f_1();
                  test_cudavect_logic1();
              }),
              "");
}

} // namespace
