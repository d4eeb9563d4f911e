// cucomp128 and cucomp64: construction and access, arithmetic, exact comparisons, classification,
// the elementary functions against std::complex, and the self-check output.
#include "test_support.hpp"

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <type_traits>

#include "math/qelcu_comp128.hpp"
#include "math/qelcu_comp64.hpp"

namespace {

using qelcuda::cmp::cucomp128;
using qelcuda::cmp::cucomp64;

// Maps each complex type to its scalar S and its relative tolerance. The primary template has no
// definition, so a type without a specialisation fails to compile.
template <typename Z>
struct CompInfo;
template <>
struct CompInfo<cucomp128> {
    using S = double;
    // Around 450 times the double epsilon, which leaves room for the error of several chained
    // library calls.
    static constexpr double tol = 1e-13;
};
template <>
struct CompInfo<cucomp64> {
    using S = float;
    // Around 17 times the float epsilon, a much tighter margin in units of rounding than the
    // double one.
    static constexpr double tol = 2e-6;
};

// An empty fixture: it exists so that each typed test below is instantiated once per type in
// ComplexTypes.
template <typename Z>
class Complex : public testing::Test {};
using ComplexTypes = testing::Types<cucomp128, cucomp64>;
TYPED_TEST_SUITE(Complex, ComplexTypes);

// Exact check of both parts. The expected values arrive as double and are rounded to S first, so
// 0.2 means the float nearest to 0.2 for cucomp64. EXPECT_EQ compares by value: -0 passes for 0,
// and a NaN part can never pass.
template <typename Z>
void expect_z(const Z& z, double re, double im, const char* what)
{
    using S = typename CompInfo<Z>::S;
    EXPECT_EQ(z.re, static_cast<S>(re)) << what;
    EXPECT_EQ(z.im, static_cast<S>(im)) << what;
}

// The allowance grows with the size of the expected value and is shared by both parts. For 0 + pi
// i in double it is 1e-13 * (1 + 0 + 3.14), about 4.1e-13, so the zero part is not held to a
// relative error of its own.
template <typename Z>
void expect_near_z(const Z& z, double re, double im, const char* what)
{
    const double tol = CompInfo<Z>::tol * (1 + std::fabs(re) + std::fabs(im));
    EXPECT_NEAR(z.re, re, tol) << what;
    EXPECT_NEAR(z.im, im, tol) << what;
}

TYPED_TEST(Complex, ConstructionAssignmentAndAccess)
{
    using Z = TypeParam;
    using S = typename CompInfo<Z>::S;
    // Also what makes the memcpy below fit: it copies sizeof z bytes into an array of exactly two
    // scalars.
    static_assert(sizeof(Z) == 2 * sizeof(S), "two parts only");
    S parts[2];
    const Z z(S(3), S(-4));
    std::memcpy(parts, &z, sizeof z);
    EXPECT_EQ(parts[0], S(3)) << "re first";
    EXPECT_EQ(parts[1], S(-4));
    expect_z(Z(), 0, 0, "default");
    expect_z(Z(S(2.5)), 2.5, 0, "from a real");
    expect_z(Z(z), 3, -4, "copy");
    Z a(S(1), S(1));
    // Comparing addresses shows that assignment returns the object itself and not a copy.
    EXPECT_EQ(&(a = z), &a);
    expect_z(a, 3, -4, "assigned");
    // Assigning a real must also clear the imaginary part, which is -4 at this point.
    EXPECT_EQ(&(a = S(7)), &a);
    expect_z(a, 7, 0, "assigned a real");
    // Index 0 is re, every other index im.
    for (int k : {0, 1, 5, -1}) {
        // The addresses are compared because equal values would not prove that indexing refers to
        // the stored part. The const object z takes the same check on the next lines.
        S& part = a[k];
        EXPECT_EQ(&part, k == 0 ? &a.re : &a.im) << k;
        EXPECT_EQ(&z[k], k == 0 ? &z.re : &z.im) << k;
    }
    int k = 5;
    a[k] = S(9);
    expect_z(a, 7, 9, "written through index 5");
}

TYPED_TEST(Complex, Arithmetic)
{
    using Z = TypeParam;
    using S = typename CompInfo<Z>::S;
    const Z a(S(1), S(2)), b(S(3), S(-1));
    expect_z(a + b, 4, 1, "a + b");
    expect_z(a - b, -2, 3, "a - b");
    expect_z(a * b, 5, 5, "a * b");
    // (3 - i)(1 - 2i) / 5 = (1 - 7i) / 5. The check is exact, so a division that rounds
    // differently in the last bit would fail here.
    expect_z(b / a, 0.2, -1.4, "b / a");
    expect_z(Z(S(1), S(1)) / Z(S(1), S(-1)), 0, 1, "(1 + i) / (1 - i)");
    expect_z(S(2) / Z(S(0), S(1)), 0, -2, "2 / i");
    expect_z(a + S(5), 6, 2, "z + s");
    expect_z(a - S(5), -4, 2, "z - s");
    expect_z(a * S(3), 3, 6, "z * s");
    expect_z(a / S(4), 0.25, 0.5, "z / s");
    expect_z(S(5) + a, 6, 2, "s + z");
    expect_z(S(5) - a, 4, -2, "s - z");
    expect_z(S(3) * a, 3, 6, "s * z");
    expect_z(S(5) / a, 1, -2, "s / z");
    expect_z(-a, -1, -2, "-z");
    expect_z(a.conj(), 1, -2, "conj");
    expect_z(qelcuda::cmp::conj(a), 1, -2, "free conj");

    // The compound operators run as a chain in which each step starts from the previous result:
    // 1+2i, 4+i, back to 1+2i, 5+5i, back to 1+2i. Moving or removing a step changes the expected
    // values after it.
    Z c = a;
    EXPECT_EQ(&(c += b), &c);
    expect_z(c, 4, 1, "+= z");
    EXPECT_EQ(&(c -= b), &c);
    expect_z(c, 1, 2, "-= z");
    EXPECT_EQ(&(c *= b), &c);
    expect_z(c, 5, 5, "*= z");
    EXPECT_EQ(&(c /= b), &c);
    expect_z(c, 1, 2, "/= z");
    // Here the operand is the object being written. (1 + 2i) squared is -3 + 4i; if the new real
    // part were stored before the imaginary part was computed, the latter would come out as -3 * 2
    // + 2 * -3 = -12.
    c *= c;
    expect_z(c, -3, 4, "z *= z squares");
    c /= c;
    expect_z(c, 1, 0, "z /= z");
    // Starts a second chain, with real operands: 3+2i, 1+2i, 2+4i, 0.5+i.
    c = a;
    EXPECT_EQ(&(c += S(2)), &c);
    expect_z(c, 3, 2, "+= s");
    EXPECT_EQ(&(c -= S(2)), &c);
    expect_z(c, 1, 2, "-= s");
    EXPECT_EQ(&(c *= S(2)), &c);
    expect_z(c, 2, 4, "*= s");
    EXPECT_EQ(&(c /= S(4)), &c);
    expect_z(c, 0.5, 1, "/= s");

    // Division by zero follows IEEE; the divisor is not scaled.
    const Z q = a / Z();
    EXPECT_TRUE(std::isnan(q.re));
    // A real divisor is applied to each part on its own, so 1 / 0 gives infinity where the complex
    // zero above gives NaN.
    const Z r = a / S(0);
    EXPECT_EQ(r.re, std::numeric_limits<S>::infinity());
    // Large enough that its square leaves the range of S: 1e400 for double, 1e60 for float. The
    // true quotient is 1, so the NaN expected below pins the unscaled formula.
    const S big = std::is_same<S, double>::value ? S(1e200) : S(1e30);
    const Z o = Z(big, S(0)) / Z(big, S(0));
    EXPECT_TRUE(std::isnan(o.re)) << "d overflows to infinity: inf / inf";
}

// Real parts decide the order and imaginary parts break ties. Equality allows no tolerance.
TYPED_TEST(Complex, ComparisonsAreExactAndLexicographic)
{
    using Z = TypeParam;
    using S = typename CompInfo<Z>::S;
    auto z = [](double re, double im) { return Z(static_cast<S>(re), static_cast<S>(im)); };
    EXPECT_TRUE(z(1, 2) < z(1, 3));
    EXPECT_TRUE(z(1, 5) < z(2, 0));
    EXPECT_FALSE(z(2, 0) < z(1, 5));
    EXPECT_TRUE(z(1, 2) <= z(1, 2));
    EXPECT_FALSE(z(1, 2) < z(1, 2));
    EXPECT_TRUE(z(1, 3) > z(1, 2));
    EXPECT_TRUE(z(2, -9) > z(1, 9));
    EXPECT_TRUE(z(1, 2) >= z(1, 2));
    EXPECT_FALSE(z(1, 2) >= z(1, 3));
    EXPECT_TRUE(z(1, 2) == z(1, 2));
    // The difference of 1e-6 survives in single precision as well, where neighbouring values just
    // above 2 are about 2.4e-7 apart.
    EXPECT_FALSE(z(1, 2) == z(1, 2 + 1e-6));
    EXPECT_TRUE(z(1, 2) != z(1, 2 + 1e-6));
    EXPECT_TRUE(z(0.0, 0) == z(-0.0, 0));

    const Z n = z(std::nan(""), 0), one = z(1, 0);
    EXPECT_TRUE(n.isnan());
    EXPECT_FALSE(n == n);
    EXPECT_TRUE(n != n);
    // All four orderings must be false with a NaN on either side or on both. So <= cannot be
    // written as the negation of >, nor >= as the negation of <.
    for (const auto& [l, r] : {std::pair<Z, Z>{n, one}, std::pair<Z, Z>{one, n}, std::pair<Z, Z>{n, n}}) {
        EXPECT_FALSE(l < r);
        EXPECT_FALSE(l > r);
        EXPECT_FALSE(l <= r);
        EXPECT_FALSE(l >= r);
    }
    // A NaN imaginary part only matters on equal real parts.
    const Z ni = z(1, std::nan(""));
    EXPECT_TRUE(ni.isnan());
    // The real parts 1 and 2 already settle this one, so the NaN is not consulted. In the next two
    // checks the real parts tie and the NaN makes both answers false.
    EXPECT_TRUE(ni < z(2, 0));
    EXPECT_FALSE(ni < z(1, 0));
    EXPECT_FALSE(ni >= z(1, 0));
}

TYPED_TEST(Complex, Classification)
{
    using Z = TypeParam;
    using S = typename CompInfo<Z>::S;
    const S inf = std::numeric_limits<S>::infinity(), big = std::numeric_limits<S>::max();
    // The smallest positive value of S shows that isreal, isimag and iszero test for exact zero,
    // with no threshold.
    const S tiny = std::numeric_limits<S>::denorm_min();
    EXPECT_FALSE(Z(S(1), S(2)).isnan());
    EXPECT_TRUE(Z(S(1), std::numeric_limits<S>::quiet_NaN()).isnan());
    EXPECT_TRUE(Z(inf, S(0)).isinf());
    EXPECT_TRUE(Z(S(0), -inf).isinf());
    // The largest finite values must not count as infinite, which rules out a test that adds or
    // squares the parts.
    EXPECT_FALSE(Z(big, -big).isinf());
    EXPECT_FALSE(Z(std::numeric_limits<S>::quiet_NaN(), S(0)).isinf());
    EXPECT_TRUE(Z(S(5), S(0)).isreal());
    EXPECT_FALSE(Z(S(1), tiny).isreal());
    EXPECT_TRUE(Z(S(0), S(5)).isimag());
    EXPECT_FALSE(Z(tiny, S(1)).isimag());
    EXPECT_TRUE(Z(-S(0), S(0)).iszero());
    EXPECT_FALSE(Z(S(0), tiny).iszero());
    // Zero lies on both axes, so it counts as real and as imaginary at once.
    EXPECT_TRUE(Z().isreal() && Z().isimag());
}

TYPED_TEST(Complex, ArgumentIsInZeroToTwoPiAndMagnitude)
{
    using Z = TypeParam;
    using S = typename CompInfo<Z>::S;
    const double p = 3.141592653589793;
    struct Case {
        double re, im, arg;
    };
    // Points below the real axis come out shifted by a full turn: for -i the arctangent gives
    // -pi/2, and adding 2 pi gives 3 pi/2. The origin has argument 0 by convention.
    const Case cases[] = {
        {1, 0, 0}, {0, 1, p / 2}, {-1, 0, p}, {0, -1, 3 * p / 2}, {0, 0, 0}, {-1, -1, 5 * p / 4}, {1, -1, 7 * p / 4},
    };
    for (const Case& c : cases) {
        const Z z(static_cast<S>(c.re), static_cast<S>(c.im));
        const S a = z.arg();
        EXPECT_NEAR(a, c.arg, 8 * CompInfo<Z>::tol) << c.re << " + " << c.im << "i";
        EXPECT_EQ(qelcuda::cmp::arg(z), a);
        EXPECT_GE(a, S(0));
    }
    // A NaN part yields argument 0 here and does not propagate.
    EXPECT_EQ(Z(std::numeric_limits<S>::quiet_NaN(), S(1)).arg(), S(0));
    const Z z(S(3), S(-4));
    EXPECT_EQ(z.mag(), S(5));
    EXPECT_EQ(z.abs(), S(5));
    EXPECT_EQ(qelcuda::cmp::abs(z), S(5));
    EXPECT_EQ(qelcuda::cmp::real(z), S(3));
    EXPECT_EQ(qelcuda::cmp::imag(z), S(-4));
}

TYPED_TEST(Complex, LogExpPowCsgn)
{
    using Z = TypeParam;
    using S = typename CompInfo<Z>::S;
    namespace c = qelcuda::cmp;
    const double p = 3.141592653589793;
    expect_z(c::log(Z(S(1))), 0, 0, "log 1");
    expect_near_z(c::log(Z(S(-1))), 0, p, "log -1");
    expect_near_z(c::log(Z(S(0), S(-1))), 0, 3 * p / 2, "log -i (argument in [0, 2pi))");
    // The logarithm of zero has real part minus infinity, while its imaginary part stays 0, the
    // argument of the origin.
    const Z l0 = c::log(Z());
    EXPECT_EQ(l0.re, -std::numeric_limits<S>::infinity());
    EXPECT_EQ(l0.im, S(0));
    expect_z(c::exp(Z()), 1, 0, "exp 0");
    expect_near_z(c::exp(Z(S(0), S(p))), -1, 0, "exp(i pi)");
    expect_z(c::pow(Z(S(1)), Z(S(2))), 1, 0, "1^2");
    expect_near_z(c::pow(Z(S(4)), Z(S(0.5))), 2, 0, "4^0.5");
    // Through the logarithm: log i is i pi/2, twice that is i pi, and its exponential is -1 up to
    // rounding, hence the tolerant check.
    expect_near_z(c::pow(Z(S(0), S(1)), Z(S(2))), -1, 0, "i^2");
    // A zero base gives 0 whatever the exponent in these two checks, including 0^0, where std::pow
    // on reals gives 1. A NaN base is treated the same way below.
    expect_z(c::pow(Z(), Z()), 0, 0, "0^0 is 0");
    expect_z(c::pow(Z(), Z(S(-1))), 0, 0, "0^-1 is 0");
    expect_z(c::pow(Z(std::numeric_limits<S>::quiet_NaN()), Z(S(1))), 0, 0, "NaN magnitude");
    // csgn divides by the magnitude: 3/5 and 4/5. Zero has no direction and maps to 0, avoiding
    // 0/0.
    expect_z(c::csgn(Z(S(3), S(4))), 0.6, 0.8, "csgn(3 + 4i)");
    expect_z(c::csgn(Z()), 0, 0, "csgn 0");
    expect_z(c::csgn(Z(S(0), S(-2))), 0, -1, "csgn -2i");
}

TYPED_TEST(Complex, ElementaryFunctionsAgreeWithStdComplex)
{
    using Z = TypeParam;
    using S = typename CompInfo<Z>::S;
    using C = std::complex<S>;
    namespace c = qelcuda::cmp;
    const double points[][2] = {{0.5, 0.25}, {-1.5, 0.75}, {2, -1}, {-0.3, -2.2}, {1, 0}, {0, 1}};
    for (const auto& pt : points) {
        const Z z(static_cast<S>(pt[0]), static_cast<S>(pt[1]));
        // Built from the parts already rounded to S, so that both libraries start from the same
        // input.
        const C s(z.re, z.im);
        auto check = [&](const Z& got, const C& want, const char* what) {
            expect_near_z(got, want.real(), want.imag(), what);
        };
        // This library's logarithm takes the argument in [0, 2pi), not in (-pi, pi].
        const S principal = std::arg(s);
        // Of the points above, (2, -1) and (-0.3, -2.2) have a negative principal argument and get
        // the extra 2 pi.
        const C l(std::log(std::abs(s)), principal < 0 ? principal + S(2 * 3.141592653589793) : principal);
        check(c::exp(z), std::exp(s), "exp");
        check(c::log(z), l, "log");
        check(c::sin(z), std::sin(s), "sin");
        check(c::cos(z), std::cos(s), "cos");
        check(c::tan(z), std::tan(s), "tan");
        check(c::sinh(z), std::sinh(s), "sinh");
        check(c::cosh(z), std::cosh(s), "cosh");
        check(c::tanh(z), std::tanh(s), "tanh");
        // std::pow would not do as the reference, because it uses the principal logarithm. With
        // the exponent 0.5 - i, a shift of the logarithm by 2 pi i multiplies the result by -e^(2
        // pi), a factor of about 535 in size.
        check(c::pow(z, Z(S(0.5), S(-1))), std::exp(l * C(S(0.5), S(-1))), "pow");
    }
}

TEST(Complex64, LogTakesTheArgumentInDoubleAndArgInSinglePrecision)
{
    // For this value the C library's float arctangent and the rounded double one differ. The
    // volatile keeps the compiler from folding either at build time, with other rounding.
    volatile float opaque = 0x1.5e354p-3f;
    const float im = opaque;
    const cucomp64 z(1.0f, im);
    const float in_double = static_cast<float>(std::atan2(static_cast<double>(z.im), 1.0));
    const float in_float = std::atan2(z.im, 1.0f);
    // A precondition for the rest: if the two arctangents agreed on this platform, the checks
    // below could not tell which precision log and arg use. The test then stops here and needs
    // another input.
    ASSERT_NE(in_double, in_float);
    EXPECT_EQ(qelcuda::cmp::log(z).im, in_double);
    EXPECT_EQ(z.arg(), in_float);
    // Exact equality again: the real part is computed in single precision throughout, unlike the
    // imaginary one.
    EXPECT_EQ(qelcuda::cmp::log(z).re, std::log(std::sqrt(1.0f + z.im * z.im)));
}

// Matched character by character, so any change to the printed format has to be made here too. A
// negative imaginary part keeps its own sign after the plus.
const std::string common_output = "a=1.0000 + 1.0000i\n"
                                  "b=1.0000 + -1.0000i\n"
                                  "c=a+b: c=2.0000 + 0.0000i\n"
                                  "c=a-b: c=0.0000 + 2.0000i\n"
                                  "c=a*b: c=2.0000 + 0.0000i\n"
                                  "c=a/b: c=0.0000 + 1.0000i\n"
                                  "abs(a)=1.4142\n"
                                  "abs(a)=0.2500 pi\n";
// Built from common_output during initialisation, which runs in order of definition within a file,
// so common_output has to stay above both strings. Sizes are in bits: a 4-byte float prints as 32.
const std::string comp128_output = "sizeof float=32\n"
                                   "sizeof double=64\n"
                                   "sizeof complex=128\n"
                                   "sizeof cucomp128=128\n" +
                                   common_output;
const std::string comp64_output = "sizeof float=32\n"
                                  "sizeof double=64\n"
                                  "sizeof complex64=64\n" +
                                  common_output;

TEST(ComplexSelfcheck, PrintTheirResults)
{
    // Each check is called in-process with its standard output captured. The next test runs the
    // same checks through the separate executable.
    EXPECT_EQ(qelcu_test::capture_stdout(qelcuda::cmp::test_cucomp128_1), comp128_output);
    EXPECT_EQ(qelcu_test::capture_stdout(qelcuda::cmp::test_cucomp64_1), comp64_output);
}

TEST(ComplexSelfcheck, RunnerKnowsTheScalarComplexAndVectorChecks)
{
    const auto r = qelcu_test::run_command(std::string(QELCU_SELFCHECK_EXE) +
                                           " test_cucomp128_1 test_cucomp64_1 test_qelcumath1"
                                           " test_cuvec2_1 test_cuvec2f_1 test_cudavect_logic1");
    EXPECT_EQ(r.status, 0);
    // The output follows the order of the arguments. Only the first three checks contribute text;
    // the vector and logic checks are expected to add nothing and show their success through the
    // exit status.
    EXPECT_EQ(r.output, comp128_output + comp64_output + "pi = 3.1415926535897936\n");
}

} // namespace
