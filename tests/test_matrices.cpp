// The matrix family: storage and element access, arithmetic, products with vectors, determinant,
// inverse with each size's singularity rule, transpose, rotations, Hodge dual.
#include "test_support.hpp"

#include <climits>
#include <cmath>
#include <initializer_list>
#include <type_traits>

#include "math/cuvec2.hpp"
#include "math/cuvec2f.hpp"
#include "math/cuvec3.hpp"
#include "math/cuvec3f.hpp"
#include "math/cuvec4.hpp"
#include "math/cuvec4f.hpp"

namespace {

using namespace qelcuda;

// Ties a matrix type to its scalar S, its vector V and its side n, so that one helper or typed
// test serves both precisions and all three sizes. The primary template has no definition: using a
// matrix type without a specialization below fails at compile time.
template <typename M>
struct MatInfo;
template <>
struct MatInfo<cumat2> {
    using S = double;
    using V = cuvec2;
    static constexpr int n = 2;
};
template <>
struct MatInfo<cumat2f> {
    using S = float;
    using V = cuvec2f;
    static constexpr int n = 2;
};
template <>
struct MatInfo<cumat3> {
    using S = double;
    using V = cuvec3;
    static constexpr int n = 3;
};
template <>
struct MatInfo<cumat3f> {
    using S = float;
    using V = cuvec3f;
    static constexpr int n = 3;
};
template <>
struct MatInfo<cumat4> {
    using S = double;
    using V = cuvec4;
    static constexpr int n = 4;
};
template <>
struct MatInfo<cumat4f> {
    using S = float;
    using V = cuvec4f;
    static constexpr int n = 4;
};

// A matrix through the element-list constructor, from n*n values row by row.
template <typename M>
M from_rows(std::initializer_list<double> list)
{
    using S = typename MatInfo<M>::S;
    // The list needs at least n*n values, which nothing checks. Extra values are ignored, so the
    // tests pass 1 to 16 for every size and a 2x2 matrix takes 1, 2, 3, 4.
    const double* r = list.begin();
    auto e = [r](int k) { return static_cast<S>(r[k]); };
    // The choice has to be made at compile time: with a plain if, the 16-argument call would also
    // have to compile for the 2x2 type.
    if constexpr (MatInfo<M>::n == 2)
        return M(e(0), e(1), e(2), e(3));
    else if constexpr (MatInfo<M>::n == 3)
        return M(e(0), e(1), e(2), e(3), e(4), e(5), e(6), e(7), e(8));
    else
        return M(e(0), e(1), e(2), e(3), e(4), e(5), e(6), e(7), e(8), e(9), e(10), e(11), e(12), e(13), e(14),
                 e(15));
}

// Row i, column j read straight from the storage.
template <typename M>
typename MatInfo<M>::S el(const M& a, int i, int j)
{
    // Columns lie one after another, so a step of 1 goes down a row and a step of n goes one
    // column right. In a 3x3 matrix element (1, 2) is m[1 + 3 * 2] = m[7].
    return a.m[i + MatInfo<M>::n * j];
}

// The matrix whose element (i, j) is f(i, j).
template <typename M, typename F>
M generate(F f)
{
    // Written through m and not through a constructor or operator(), so the expected layout does
    // not depend on the accessors under test.
    M a;
    for (int i = 0; i < MatInfo<M>::n; ++i)
        for (int j = 0; j < MatInfo<M>::n; ++j)
            a.m[i + MatInfo<M>::n * j] = static_cast<typename MatInfo<M>::S>(f(i, j));
    return a;
}

// Compares with want(i, j) for each element. A tolerance of 0 means exact equality, under which 0
// and -0 are equal and a NaN never matches; any other value is an absolute bound, not a relative
// one.
template <typename M, typename F>
void expect_mat(const M& a, F want, const char* what, double tol = 0)
{
    for (int i = 0; i < MatInfo<M>::n; ++i)
        for (int j = 0; j < MatInfo<M>::n; ++j) {
            // The expected value is rounded to the matrix's own scalar first. Without this a float
            // element holding 0.6f would be compared with the double 0.6 and fail.
            const auto w = static_cast<typename MatInfo<M>::S>(want(i, j));
            if (tol == 0)
                EXPECT_EQ(el(a, i, j), w) << what << " (" << i << ", " << j << ")";
            else
                EXPECT_NEAR(el(a, i, j), w, tol) << what << " (" << i << ", " << j << ")";
        }
}

// The result expected for a singular matrix: plus infinity in all n*n elements. A NaN or a minus
// infinity fails.
template <typename M>
void expect_all_inf(const M& a, const char* what)
{
    for (int k = 0; k < MatInfo<M>::n * MatInfo<M>::n; ++k)
        EXPECT_EQ(a.m[k], std::numeric_limits<typename MatInfo<M>::S>::infinity()) << what << " element " << k;
}

template <typename M>
M identity()
{
    return generate<M>([](int i, int j) { return i == j ? 1 : 0; });
}

// The matrix numbered 1, 2, 3, ... in reading order, plus squares so that it is invertible.
template <typename M>
M dense()
{
    // For n = 2 this gives rows (5, 2) and (3, 13), determinant 59. The squares added on the
    // diagonal are 4, 9, 16, 25. Being constexpr, n can be read in the lambda without a capture.
    constexpr int n = MatInfo<M>::n;
    return generate<M>([](int i, int j) { return 1 + i * n + j + (i == j ? (i + 2) * (i + 2) : 0); });
}

// Carries no state; it exists so that each TYPED_TEST below is instantiated once for each type in
// AllMatrices.
template <typename M>
class MatrixCommon : public testing::Test {};
using AllMatrices = testing::Types<cumat2, cumat2f, cumat3, cumat3f, cumat4, cumat4f>;
TYPED_TEST_SUITE(MatrixCommon, AllMatrices);

TYPED_TEST(MatrixCommon, ListIsReadRowByRowAndStoredColumnByColumn)
{
    using M = TypeParam;
    using S = typename MatInfo<M>::S;
    constexpr int n = MatInfo<M>::n;
    // Equality of sizes rules out padding and further members, so the matrix can be treated as a
    // plain run of n*n scalars.
    static_assert(sizeof(M) == n * n * sizeof(S), "the element array only");
    static_assert(std::is_trivially_copyable<M>::value, "member-wise copies");
    for (int k = 0; k < n * n; ++k)
        EXPECT_EQ(M().m[k], S(0));
    const M a = from_rows<M>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            EXPECT_EQ(a.m[i + n * j], S(1 + i * n + j)) << i << ", " << j;
    // The pointer constructor copies in storage order.
    S p[16];
    // Both constructors see the values 1, 2, 3, ..., but place them differently: element (0, 1) is
    // 2 from the list and n + 1 from the pointer, because storage index n is the top of column 1.
    for (int k = 0; k < n * n; ++k)
        p[k] = S(k + 1);
    const M b(p);
    for (int k = 0; k < n * n; ++k)
        EXPECT_EQ(b.m[k], p[k]);
    EXPECT_EQ(el(b, 0, 1), S(n + 1));
}

TYPED_TEST(MatrixCommon, OutOfRangeAccessLandsOnTheFirstElementOrAnotherElement)
{
    using M = TypeParam;
    constexpr int n = MatInfo<M>::n;
    // The values are distinct, but the checks below compare addresses, which also shows that the
    // accessors return references into the storage and not copies.
    M a = from_rows<M>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const M& c = a;
    EXPECT_EQ(a.data(), &a.m[0]);
    EXPECT_EQ(c.data(), &a.m[0]);
    for (int k = 0; k < n * n; ++k) {
        EXPECT_EQ(&a[k], &a.m[k]);
        EXPECT_EQ(&c[k], &a.m[k]);
    }
    // One step outside on both ends, a little further, and the extremes of int. All of them must
    // fall back to element 0, for the const and the non-const operator alike.
    for (const int k : {-1, n * n, n * n + 5, INT_MIN, INT_MAX}) {
        EXPECT_EQ(&a[k], &a.m[0]) << k;
        EXPECT_EQ(&c[k], &a.m[0]) << k;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(&a(i, j), &a.m[i + n * j]);
            EXPECT_EQ(&a.at(i, j), &a.m[i + n * j]);
            EXPECT_EQ(&c(i, j), &a.m[i + n * j]);
            EXPECT_EQ(&c.at(i, j), &a.m[i + n * j]);
        }
    // Only the combined index is checked: row n of column 0 is row 0 of column 1.
    EXPECT_EQ(&a(n, 0), &a.m[n]);
    // The index is -1 + n * 1 = n - 1, which is in range and names the last row of column 0.
    EXPECT_EQ(&a.at(-1, 1), &a.m[n - 1]);
    // Here the combined index is n * n, one past the end, so the access falls back to element 0;
    // (-1, 0) below gives -1 and does the same.
    EXPECT_EQ(&a(0, n), &a.m[0]);
    EXPECT_EQ(&c.at(-1, 0), &a.m[0]);
    // The fallback is a real reference, so a write with a bad index overwrites element 0.
    a[n * n] = 99;
    EXPECT_EQ(a.m[0], 99);
}

TYPED_TEST(MatrixCommon, ElementwiseArithmetic)
{
    using M = TypeParam;
    using S = typename MatInfo<M>::S;
    // Odd integers, from -5 to 13 in the 4x4 case. Their sums, small multiples and quarters are
    // exact in float too, which lets every comparison here use zero tolerance.
    const M a = generate<M>([](int i, int j) { return 4 * i - 2 * j + 1; });
    const M b = generate<M>([](int i, int j) { return i + j; });
    expect_mat(a + b, [](int i, int j) { return 5 * i - j + 1; }, "a + b");
    expect_mat(a - b, [](int i, int j) { return 3 * i - 3 * j + 1; }, "a - b");
    expect_mat(-a, [](int i, int j) { return -(4 * i - 2 * j + 1); }, "-a");
    expect_mat(a * S(3), [](int i, int j) { return 3 * (4 * i - 2 * j + 1); }, "a * s");
    expect_mat(S(3) * a, [](int i, int j) { return 3 * (4 * i - 2 * j + 1); }, "s * a");
    expect_mat(a / S(4), [](int i, int j) { return (4 * i - 2 * j + 1) / 4.0; }, "a / s");
    M c = a;
    // Compares addresses: a compound assignment must return its left operand, not a copy. The
    // steps then build on each other, since c carries its value from one operator to the next.
    EXPECT_EQ(&(c += b), &c);
    expect_mat(c, [](int i, int j) { return 5 * i - j + 1; }, "+=");
    EXPECT_EQ(&(c -= b), &c);
    expect_mat(c, [](int i, int j) { return 4 * i - 2 * j + 1; }, "-=");
    EXPECT_EQ(&(c *= S(2)), &c);
    expect_mat(c, [](int i, int j) { return 2 * (4 * i - 2 * j + 1); }, "*= s");
    // At this point c is 2a, so dividing by 8 leaves a / 4.
    EXPECT_EQ(&(c /= S(8)), &c);
    expect_mat(c, [](int i, int j) { return (4 * i - 2 * j + 1) / 4.0; }, "/= s");
    // Element (0, 0) of a is 1, so the quotient is infinite. A zero there would have given NaN
    // instead.
    const M z = a / S(0);
    EXPECT_TRUE(std::isinf(el(z, 0, 0)));
}

TYPED_TEST(MatrixCommon, ProductsWithMatricesAndVectors)
{
    using M = TypeParam;
    using S = typename MatInfo<M>::S;
    using V = typename MatInfo<M>::V;
    constexpr int n = MatInfo<M>::n;
    const M a = generate<M>([](int i, int j) { return 1 + i * n + j; });
    // Swapping columns 0 and 1 on the right, rows 0 and 1 on the left.
    const M p = generate<M>([](int i, int j) { return (i < 2 && j < 2) ? (i != j) : (i == j); });
    // The index map that p stands for. Swapping is its own inverse, so the same function describes
    // the moved columns of a * p and the moved rows of p * a; indices 2 and 3 stay in place.
    auto swap01 = [](int k) { return k == 0 ? 1 : k == 1 ? 0 : k; };
    expect_mat(a * p, [&](int i, int j) { return 1 + i * n + swap01(j); }, "a * p");
    expect_mat(p * a, [&](int i, int j) { return 1 + swap01(i) * n + j; }, "p * a");
    // Ones on and above the diagonal on the right: running sums along each row.
    const M u = generate<M>([](int i, int j) { return i <= j; });
    expect_mat(a * u, [&](int i, int j) {
        // For n = 3, i = 1, j = 2 the sum is 4 + 5 + 6 = 15, the first three entries of row 1.
        double s = 0;
        for (int k = 0; k <= j; ++k)
            s += 1 + i * n + k;
        return s;
    }, "a * u");
    M c = a;
    EXPECT_EQ(&(c *= p), &c);
    expect_mat(c, [&](int i, int j) { return 1 + i * n + swap01(j); }, "a *= p is a * p");
    M sq = p;
    // The operand is also the target, so the product must be formed from the old elements.
    // Overwriting them during the computation would spoil the result, which has to be the
    // identity.
    sq *= sq;
    expect_mat(sq, [](int i, int j) { return i == j; }, "p *= p");

    // A * e_j is column j, e_i * A is row i; all-ones vectors give row and column sums.
    for (int k = 0; k < n; ++k) {
        // Relies on a default-constructed vector being zero, so that setting one component gives
        // the unit vector e_k.
        V e;
        e[k] = 1;
        const V col = a * e;
        const V row = e * a;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(col[i], el(a, i, k));
            EXPECT_EQ(row[i], el(a, k, i));
        }
    }
    V ones;
    for (int k = 0; k < n; ++k)
        ones[k] = 1;
    const V rs = a * ones;
    const V cs = ones * a;
    for (int i = 0; i < n; ++i) {
        // With n = 3 and i = 1 the row is 4, 5, 6 and the formula gives 3 * 4 + 3 = 15.
        EXPECT_EQ(rs[i], S(n * (1 + i * n) + n * (n - 1) / 2)) << "row sum " << i;
        // With n = 3 and i = 0 the column is 1, 4, 7 and the formula gives 3 + 0 + 9 = 12. The
        // division by 2 is exact, as n * (n - 1) is even.
        EXPECT_EQ(cs[i], S(n + i * n + n * n * (n - 1) / 2)) << "column sum " << i;
    }
}

TYPED_TEST(MatrixCommon, TransposeExchangesRowsAndColumns)
{
    using M = TypeParam;
    // The matrix must not be symmetric, or a transpose that does nothing would pass. Here (0, 1)
    // is 2 and (1, 0) is n + 1.
    const M a = dense<M>();
    expect_mat(a.transpose(), [&](int i, int j) { return el(a, j, i); }, "transpose");
    expect_mat(a.transpose().transpose(), [&](int i, int j) { return el(a, i, j); }, "twice");
}

TYPED_TEST(MatrixCommon, DeterminantOfStructuredMatrices)
{
    using M = TypeParam;
    using S = typename MatInfo<M>::S;
    constexpr int n = MatInfo<M>::n;
    EXPECT_EQ(identity<M>().det(), S(1));
    EXPECT_EQ(M().det(), S(0));
    // The diagonal is 2, 3, 4, 5 as far as the size goes, hence the products 6, 24 and 120.
    M d = generate<M>([](int i, int j) { return i == j ? i + 2 : 0; });
    EXPECT_EQ(d.det(), S(n == 2 ? 6 : n == 3 ? 24 : 120));
    // The entries above the diagonal are nonzero, 7, 14 and 13 for n = 3, so the test notices when
    // one of them wrongly enters the determinant.
    M t = generate<M>([](int i, int j) { return i <= j ? (i == j ? i + 2 : 7 * j - i) : 0; });
    EXPECT_EQ(t.det(), d.det()) << "triangular: the diagonal product";
    M tl = t.transpose();
    EXPECT_EQ(tl.det(), d.det());
    // The identity with its first two rows exchanged. One exchange flips the sign, which catches a
    // cofactor expansion with wrong signs.
    M swap = generate<M>([](int i, int j) { return (i < 2 && j < 2) ? (i != j) : (i == j); });
    EXPECT_EQ(swap.det(), S(-1));
    M ones = generate<M>([](int, int) { return 1; });
    EXPECT_EQ(ones.det(), S(0));
}

TYPED_TEST(MatrixCommon, InverseIsTheAdjugateOverTheDeterminant)
{
    using M = TypeParam;
    // Unit upper bidiagonal with 2, 3, 4 above the diagonal: the inverse has the products of the
    // negated superdiagonal above it, exactly.
    M b = generate<M>([](int i, int j) { return i == j ? 1 : j == i + 1 ? i + 2 : 0; });
    expect_mat(b.inverse(), [](int i, int j) {
        // Element (i, j) is the product of -(k + 2) for k from i to j - 1. For (0, 2) that is (-2)
        // * (-3) = 6, for (0, 1) it is -2; on the diagonal the loop is empty and leaves 1.
        double p = i <= j ? 1 : 0;
        for (int k = i; k < j; ++k)
            p *= -(k + 2);
        return p;
    }, "bidiagonal");
    // Taking the inverse must not alter the matrix it is called on.
    expect_mat(b, [](int i, int j) { return i == j ? 1 : j == i + 1 ? i + 2 : 0; }, "unchanged");
    M a = dense<M>();
    // Here the elements are fractions and round, hence the tolerances. Multiplying from both sides
    // checks the inverse as a right and as a left one.
    const M ai = a.inverse();
    expect_mat(a * ai, [](int i, int j) { return i == j; }, "a * inverse(a)", 1e-5);
    expect_mat(ai * a, [](int i, int j) { return i == j; }, "inverse(a) * a", 1e-5);
    M twice = a * 2;
    expect_mat(twice.inverse(), [&](int i, int j) { return el(ai, i, j) / 2; }, "inverse(2a)", 1e-6);
}

// x, hidden from the optimiser: a reference sine must come from the C library at run time, like
// the library's own, not from the compiler's constant folding, which rounds differently.
float opaque(float x)
{
    // A volatile read has to happen at run time, so the compiler cannot treat v as a known
    // constant, even after inlining.
    volatile float v = x;
    return v;
}

// Element (i, j) of a table of rows.
template <int N>
auto table(const double (&w)[N][N])
{
    // The lambda keeps a reference to the caller's array, so the array must outlive it. The
    // callers pass named local arrays and use the lambda within the same test.
    return [&w](int i, int j) { return w[i][j]; };
}

TEST(MatrixKnown, SmallProductsAndInverses)
{
    // b exchanges two columns from the right and two rows from the left, so the two products
    // differ and a reversed operand order shows.
    const cumat2 a(1, 2, 3, 4), b(0, 1, 1, 0);
    const double ab[2][2] = {{2, 1}, {4, 3}}, ba[2][2] = {{3, 4}, {1, 2}};
    expect_mat(a * b, table(ab), "A * B");
    expect_mat(b * a, table(ba), "B * A");
    cumat2 c = a;
    c *= b;
    expect_mat(c, table(ab), "A *= B multiplies on the right");
    // With all-ones vectors, a on the left gives the row sums 3 and 7, a on the right the column
    // sums 4 and 6.
    const cuvec2 av = a * cuvec2(1, 1), va = cuvec2(1, 1) * a;
    EXPECT_EQ(av.x, 3);
    EXPECT_EQ(av.y, 7);
    EXPECT_EQ(va.x, 4);
    EXPECT_EQ(va.y, 6);

    // The determinant is 24 - 14 = 10 and the adjugate is (6, -7), (-2, 4). The comparison is
    // exact, so 6 / 10 must round as the literal 0.6 does; in double, 6 * 0.1 would already miss
    // the last bit.
    const double inv2[2][2] = {{0.6, -0.7}, {-0.2, 0.4}};
    cumat2 m(4, 7, 2, 6);
    expect_mat(m.inverse(), table(inv2), "2x2 inverse");
    cumat2f mf(4, 7, 2, 6);
    expect_mat(mf.inverse(), table(inv2), "2x2 float inverse");

    // det 24; the inverse is the adjugate / 24.
    cumat3 t(2, -1, 0, 1, 3, 2, 0, 1, 4);
    EXPECT_EQ(t.det(), 24.0);
    // Already transposed: entry (0, 1) is the cofactor of element (1, 0). Row 0 of t times column
    // 0 is 2 * 10 + 4 = 24, the determinant.
    const double adj[3][3] = {{10, 4, -2}, {-4, 8, -4}, {1, -2, 7}};
    expect_mat(t.inverse(), [&](int i, int j) { return adj[i][j] / 24; }, "3x3 inverse", 1e-15);

    // A dense 4x4 with determinant -1 and an integer inverse, so every step is exact.
    cumat4 q(2, 0, 1, 3, 1, 1, 0, 2, 0, 3, 1, 1, 1, 0, 2, 1);
    cumat4f qf(2, 0, 1, 3, 1, 1, 0, 2, 0, 3, 1, 1, 1, 0, 2, 1);
    // Row 0 of q times column 0 of this table is -22 + 0 + 2 + 21 = 1, as an inverse requires.
    const double qi[4][4] = {{-11, 15, -5, 8}, {-3, 4, -1, 2}, {2, -3, 1, -1}, {7, -9, 3, -5}};
    EXPECT_EQ(q.det(), -1.0);
    EXPECT_EQ(qf.det(), -1.0f);
    expect_mat(q.inverse(), table(qi), "4x4 inverse");
    expect_mat(qf.inverse(), table(qi), "4x4 float inverse");
    // The 2x2 determinant adds 0 to its first product, so -0 does not survive.
    cumat2 nz(-1, 0, 0, 0);
    // The sign bit is read because 0 and -0 compare equal. The first product is -1 * 0 = -0, and
    // -0 - 0 would stay -0.
    EXPECT_FALSE(std::signbit(nz.det()));
}

TEST(MatrixKnown, StorageOfTheSingle3x3)
{
    const cumat3f a(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(a(0, 1), 2);
    EXPECT_EQ(a[1], 4);
    // Storage index 3 is the top of column 1, while a[1] above is one step down column 0.
    EXPECT_EQ(a.data()[3], 2);
    EXPECT_EQ(a[9], 1);
    EXPECT_EQ(a[-1], 1);
    EXPECT_EQ(a(3, 0), 2);
    const float p[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(cumat3f(p)(0, 1), 4);
}

TEST(MatrixInverse, EachSizeHasItsOwnSingularityRule)
{
    // Exactly zero determinants, all sizes.
    cumat2 s2(1, 2, 2, 4);
    expect_all_inf(s2.inverse(), "2x2 rank 1");
    cumat2f s2f(1, 2, 2, 4);
    expect_all_inf(s2f.inverse(), "2x2 float rank 1");
    cumat3 s3 = generate<cumat3>([](int, int) { return 1; });
    expect_all_inf(s3.inverse(), "3x3 ones");
    cumat3f s3f = generate<cumat3f>([](int, int) { return 1; });
    expect_all_inf(s3f.inverse(), "3x3 float ones");
    cumat4 s4 = generate<cumat4>([](int, int) { return 1; });
    expect_all_inf(s4.inverse(), "4x4 ones");

    // Tiny but nonzero: 2x2 and 3x3 invert to large finite values, 4x4 stops at |d| <= 1e-7.
    cumat2 t2(1e-20, 0, 0, 1e-20);
    expect_mat(t2.inverse(), [](int i, int j) { return i == j ? 1e20 : 0; }, "2x2 tiny", 1e6);
    cumat3 t3 = generate<cumat3>([](int i, int j) { return i == j ? 1e-30 : 0; });
    EXPECT_TRUE(std::isfinite(t3.inverse().m[0]));
    // 1e-12 is chosen for float: the determinant 1e-36 is still a normal float, whereas the 1e-30
    // of the double case would underflow to 0 and count as singular.
    cumat3f t3f = generate<cumat3f>([](int i, int j) { return i == j ? 1e-12 : 0; });
    EXPECT_FLOAT_EQ(t3f.inverse().m[8], 1e12f);
    // Four factors of 0.01 give 1e-8, under the bound, though the matrix is a plain multiple of
    // the identity. With 0.1 below, the determinant is 1e-4 and the inverse is computed.
    cumat4 d8 = generate<cumat4>([](int i, int j) { return i == j ? 0.01 : 0; });
    expect_all_inf(d8.inverse(), "4x4 det 1e-8");
    cumat4f d8f = generate<cumat4f>([](int i, int j) { return i == j ? 0.01 : 0; });
    expect_all_inf(d8f.inverse(), "4x4 float det 1e-8");
    cumat4 d4 = generate<cumat4>([](int i, int j) { return i == j ? 0.1 : 0; });
    expect_mat(d4.inverse(), [](int i, int j) { return i == j ? 10 : 0; }, "4x4 det 1e-4", 1e-12);
    cumat4f d4f = generate<cumat4f>([](int i, int j) { return i == j ? 0.1 : 0; });
    expect_mat(d4f.inverse(), [](int i, int j) { return i == j ? 10 : 0; }, "4x4 float det 1e-4", 1e-5);

    // The 4x4 bound is inclusive on both sides and is the double 1e-7 for both precisions.
    auto diag4 = [](double first) {
        return generate<cumat4>([first](int i, int j) { return i != j ? 0 : i == 0 ? first : 1; });
    };
    // nextafter gives the very next double above 1e-7, so at and above lie on either side of the
    // bound with nothing between them.
    cumat4 at = diag4(1e-7), neg = diag4(-1e-7), above = diag4(std::nextafter(1e-7, 1.0));
    cumat4 below = diag4(-std::nextafter(1e-7, 1.0));
    EXPECT_EQ(at.det(), 1e-7);
    expect_all_inf(at.inverse(), "det 1e-7");
    expect_all_inf(neg.inverse(), "det -1e-7");
    EXPECT_TRUE(std::isfinite(above.inverse().m[0]));
    EXPECT_TRUE(std::isfinite(below.inverse().m[0]));
    // The float nearest 1e-7 lies above the double 1e-7.
    cumat4f atf = generate<cumat4f>([](int i, int j) { return i != j ? 0 : i == 0 ? 1e-7 : 1; });
    // A precondition of the next check: the matrix counts as regular just because rounding to
    // float lifted its determinant over the bound. ASSERT stops the test if that does not hold.
    ASSERT_GT(static_cast<double>(atf.det()), 1e-7);
    EXPECT_FLOAT_EQ(atf.inverse().m[0], 1e7f);

    // A NaN determinant is regular for 2x2 and 3x3 (NaN elements) and singular for 4x4.
    cumat2 n2(qelcuda::nan, 1, 1, 1);
    EXPECT_TRUE(std::isnan(n2.inverse().m[0]));
    cumat3 n3 = identity<cumat3>();
    n3.m[0] = qelcuda::nan;
    EXPECT_TRUE(std::isnan(n3.inverse().m[0]));
    cumat3f n3f = identity<cumat3f>();
    n3f.m[4] = qelcuda::fnan;
    EXPECT_TRUE(std::isnan(n3f.inverse().m[0]));
    cumat4 n4 = identity<cumat4>();
    n4.m[0] = qelcuda::nan;
    expect_all_inf(n4.inverse(), "4x4 NaN");
    cumat4f n4f = identity<cumat4f>();
    n4f.m[0] = qelcuda::fnan;
    expect_all_inf(n4f.inverse(), "4x4 float NaN");
}

TEST(MatrixRotation, PlaneRotationTurnsColumnVectorsCounterClockwise)
{
    const cumat2 r = cumat2_rot_from_angle(pi / 2);
    const cuvec2 v = r * cuvec2(1, 0);
    // The single-precision cosine of pi / 2 is about -4e-8 rather than 0, so x needs a tolerance;
    // the sine rounds to exactly 1.
    EXPECT_NEAR(v.x, 0, 1e-7);
    EXPECT_EQ(v.y, 1);
    const cuvec2f vf = cumat2f_rot_from_angle(pif / 2) * cuvec2f(1, 0);
    EXPECT_NEAR(vf.x, 0, 1e-7);
    EXPECT_EQ(vf.y, 1);
    // Elements (0,0) = cos, (1,0) = sin, (0,1) = -sin, (1,1) = cos; the double overload takes
    // them in single precision.
    const double t = 0.3;
    const float s = std::sin(opaque(0.3f)), c = std::cos(opaque(0.3f));
    // The angle is rounded to float and widened again, so both overloads start from the same value
    // as the reference s and c and can be compared exactly.
    const cumat2 rd = cumat2_rot_from_angle(static_cast<double>(opaque(static_cast<float>(t))));
    const double want[2][2] = {{c, -s}, {s, c}};
    expect_mat(rd, table(want), "double");
    // A sine computed in double would differ from the widened float one, so this would fail if the
    // overload began to work in full precision.
    EXPECT_NE(el(rd, 1, 0), std::sin(t));
    expect_mat(cumat2f_rot_from_angle(opaque(0.3f)), table(want), "float");
}

TEST(MatrixRotation, AxisAngleTurnsColumnVectorsClockwiseAboutTheAxis)
{
    const cumat3 r = rotmat_from_axisangle(cuvec3(0, 0, 1), pi / 2);
    // The transpose of the usual counter-clockwise matrix: column 0 is (0, -1, 0), so x goes to
    // -y.
    const double want[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    expect_mat(r, table(want), "z, pi/2", 1e-7);
    const cuvec3 rx = r * cuvec3(1, 0, 0);
    EXPECT_NEAR(rx.x, 0, 1e-7);
    EXPECT_NEAR(rx.y, -1, 1e-7);
    // A vector on the left multiplies by the transpose, which turns the other way: here x goes to
    // +y.
    const cuvec3 xr = cuvec3(1, 0, 0) * r;
    EXPECT_NEAR(xr.y, 1, 1e-7);
    // The axis length does not matter; a zero axis gives the identity for every angle.
    const cumat3 r5 = rotmat_from_axisangle(cuvec3(0, 0, 5), pi / 2);
    expect_mat(r5, [&](int i, int j) { return el(r, i, j); }, "axis (0, 0, 5)");
    // The square of the second axis's length, 1e-60, is below the smallest float, so it becomes 0
    // and must be treated like the zero axis instead of being divided by.
    expect_mat(rotmat_from_axisangle(cuvec3(), 1.0), [](int i, int j) { return i == j; }, "zero axis");
    expect_mat(rotmat_from_axisangle(cuvec3(1e-30, 0, 0), 1.0), [](int i, int j) { return i == j; },
               "axis too short for the float length");

    // Turning by 2pi/3 about (1, 1, 1) cycles the axes: +t sends x to y, so R * x is z.
    const cumat3 c = rotmat_from_axisangle(cuvec3(1, 1, 1), 2 * pi / 3);
    const cuvec3 cx = c * cuvec3(1, 0, 0), xc = cuvec3(1, 0, 0) * c;
    EXPECT_NEAR(cx.x, 0, 1e-6);
    EXPECT_NEAR(cx.y, 0, 1e-6);
    EXPECT_NEAR(cx.z, 1, 1e-6);
    EXPECT_NEAR(xc.x, 0, 1e-6);
    EXPECT_NEAR(xc.y, 1, 1e-6);
    EXPECT_NEAR(xc.z, 0, 1e-6);
    // For a rotation the transpose is the inverse, whichever way it turns.
    expect_mat(c * c.transpose(), [](int i, int j) { return i == j; }, "orthogonal", 1e-6);

    // The double overload takes sine and cosine in single precision.
    const cumat3 z3 = rotmat_from_axisangle(cuvec3(0, 0, 1), static_cast<double>(opaque(0.3f)));
    // Element (0, 1) is plus sine, which fixes the clockwise sense as well as the precision.
    EXPECT_EQ(el(z3, 0, 1), static_cast<double>(std::sin(opaque(0.3f))));
    EXPECT_EQ(el(z3, 0, 0), static_cast<double>(std::cos(opaque(0.3f))));
    EXPECT_EQ(el(z3, 2, 2), 1.0);
}

TEST(MatrixRotation, SinglePrecisionAxisAngle)
{
    const cumat3f r = rotmat_from_axisangle(cuvec3f(0, 0, 1), pif / 2);
    const double want[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    expect_mat(r, table(want), "z, pi/2", 1e-7);
    const cuvec3f rx = r * cuvec3f(1, 0, 0), xr = cuvec3f(1, 0, 0) * r;
    EXPECT_NEAR(rx.y, -1, 1e-7);
    EXPECT_NEAR(xr.y, 1, 1e-7);
    // Normalising (0, 0, 5) gives exactly (0, 0, 1), so the two matrices can be compared without a
    // tolerance.
    expect_mat(rotmat_from_axisangle(cuvec3f(0, 0, 5), pif / 2), [&](int i, int j) { return el(r, i, j); },
               "axis (0, 0, 5)");
    expect_mat(rotmat_from_axisangle(cuvec3f(), 2.0f), [](int i, int j) { return i == j; }, "zero axis");
    const cumat3f c = rotmat_from_axisangle(cuvec3f(1, 1, 1), 2 * pif / 3);
    const cuvec3f cx = c * cuvec3f(1, 0, 0);
    EXPECT_NEAR(cx.z, 1, 1e-6);
    EXPECT_NEAR(cx.x, 0, 1e-6);
    const cumat3f z3 = rotmat_from_axisangle(cuvec3f(0, 0, 1), opaque(0.3f));
    EXPECT_EQ(el(z3, 0, 1), std::sin(opaque(0.3f)));
    EXPECT_EQ(el(z3, 0, 0), std::cos(opaque(0.3f)));
}

TEST(MatrixHodge, SinglePrecisionDualOfAVectorAndBack)
{
    const cumat3f h = hodge_dual(cuvec3f(1, 2, 3));
    // Row by row (0, z, -y), (-z, 0, x), (y, -x, 0) for the vector (x, y, z).
    const double want[3][3] = {{0, 3, -2}, {-3, 0, 1}, {2, -1, 0}};
    expect_mat(h, table(want), "dual of (1, 2, 3)");
    const cuvec3f v = hodge_dual(h);
    EXPECT_EQ(v.x, 1);
    EXPECT_EQ(v.y, 2);
    EXPECT_EQ(v.z, 3);
    // Components are small and 0.5 is a power of two, so both sides are exact: the first is 3 * 5
    // - 2 * 0.5 = 14 on either path.
    const cuvec3f w(-4, 5, 0.5f);
    const cuvec3f hw = h * w, wxv = cuvec3f_cross(w, cuvec3f(1, 2, 3));
    EXPECT_EQ(hw.x, wxv.x);
    EXPECT_EQ(hw.y, wxv.y);
    EXPECT_EQ(hw.z, wxv.z);
    // A symmetric matrix has no skew part, so its dual is the zero vector whatever its elements
    // are.
    const cuvec3f s = hodge_dual(cumat3f(1, 2, 3, 2, 5, 6, 3, 6, 9));
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(s.z, 0);
}

TEST(MatrixHodge, DualOfAVectorAndBack)
{
    const cumat3 h = hodge_dual(cuvec3(1, 2, 3));
    const double want[3][3] = {{0, 3, -2}, {-3, 0, 1}, {2, -1, 0}};
    expect_mat(h, table(want), "dual of (1, 2, 3)");
    const cuvec3 v = hodge_dual(h);
    EXPECT_EQ(v.x, 1);
    EXPECT_EQ(v.y, 2);
    EXPECT_EQ(v.z, 3);
    // H * w = w x v.
    const cuvec3 w(-4, 5, 0.5);
    const cuvec3 hw = h * w, wxv = cuvec3_cross(w, cuvec3(1, 2, 3));
    EXPECT_EQ(hw.x, wxv.x);
    EXPECT_EQ(hw.y, wxv.y);
    EXPECT_EQ(hw.z, wxv.z);
    // Only the skew part counts.
    const cuvec3 s = hodge_dual(cumat3(1, 2, 3, 2, 5, 6, 3, 6, 9));
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(s.z, 0);
    // Neither symmetric nor skew: the halved differences (3 - 1) / 2, (5 - 1) / 2 and (4 - 0) / 2
    // must come out, not single elements.
    const cuvec3 g = hodge_dual(cumat3(0, 4, 1, 0, 0, 3, 5, 1, 0));
    EXPECT_EQ(g.x, 1);  // (a12 - a21) / 2
    EXPECT_EQ(g.y, 2);  // (a20 - a02) / 2
    EXPECT_EQ(g.z, 2);  // (a01 - a10) / 2
}

TEST(MatrixConstructors, EyeAndZeros)
{
    expect_mat(cumat3_eye(), [](int i, int j) { return i == j; }, "eye");
    expect_mat(cumat3_zeros(), [](int, int) { return 0; }, "zeros");
    expect_mat(cumat3f_eye(), [](int i, int j) { return i == j; }, "float eye");
    expect_mat(cumat3f_zeros(), [](int, int) { return 0; }, "float zeros");
}

} // namespace
