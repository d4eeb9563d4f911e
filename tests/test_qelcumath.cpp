// Scalar helpers: absolute values, remainders, floor division, NaN-ignoring min/max, angles,
// azimuth/elevation, and their coexistence with the C and standard library functions.
#include "test_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "math/qelcumath.hpp"

namespace {

using qelcuda::inf;
using qelcuda::nan;

std::uint64_t bits(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

std::uint32_t bits(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(ScalarAbs, NegatesOnlyWhenBelowZero)
{
    // -0 is not below 0, so it comes back as -0; NaN comes back as NaN.
    const double cases[][2] = {{-2.5, 2.5}, {2.5, 2.5}, {0.0, 0.0}, {-0.0, -0.0}, {-inf, inf}};
    for (const auto& c : cases) {
        EXPECT_EQ(bits(qelcuda::dabs(c[0])), bits(c[1])) << c[0];
        const float f = static_cast<float>(c[0]);
        EXPECT_EQ(bits(qelcuda::fabs(f)), bits(static_cast<float>(c[1]))) << f;
    }
    EXPECT_TRUE(std::isnan(qelcuda::dabs(nan)));
    EXPECT_TRUE(std::isnan(qelcuda::fabs(qelcuda::fnan)));
}

TEST(ScalarMod, FloatingRemainderIsShiftedByTheModulusWhenNegative)
{
    struct Case {
        double x, m, expect;
    };
    const Case cases[] = {
        {-1.0, 3.0, 2.0}, {7.5, 2.0, 1.5}, {-7.5, 2.0, 0.5}, {6.0, 3.0, 0.0}, {1.0, 3.0, 1.0},
        // A negative modulus goes through the same formula: fmod keeps the sign of x.
        {1.0, -3.0, 1.0}, {-1.0, -3.0, -4.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qelcuda::mod(c.x, c.m), c.expect) << c.x << " mod " << c.m;
        const float xf = static_cast<float>(c.x), mf = static_cast<float>(c.m);
        EXPECT_EQ(qelcuda::mod(xf, mf), static_cast<float>(c.expect)) << c.x << " mod " << c.m;
    }
    // fmod(-6, 3) is -0, which is not below 0.
    EXPECT_TRUE(std::signbit(qelcuda::mod(-6.0, 3.0)));
}

TEST(ScalarMod, IntegerRemainderIsInZeroToModulusForPositiveModulus)
{
    struct Case {
        long a, b, expect;
    };
    const Case cases[] = {
        {-7, 3, 2}, {7, 3, 1}, {6, 3, 0}, {-6, 3, 0}, {0, 5, 0}, {-1, 5, 4},
        {7, -3, 1}, {-7, -3, -4}, // negative modulus: the same formula
    };
    for (const Case& c : cases) {
        const int a = static_cast<int>(c.a), b = static_cast<int>(c.b);
        EXPECT_EQ(qelcuda::mod(a, b), static_cast<int>(c.expect)) << c.a << " mod " << c.b;
        EXPECT_EQ(qelcuda::mod(c.a, c.b), c.expect) << c.a << " mod " << c.b;
    }
    // The long overload works in 64 bits.
    EXPECT_EQ(qelcuda::mod(4000000000L, 3000000000L), 1000000000L);
    EXPECT_EQ(qelcuda::mod(-4000000000L, 3000000000L), 2000000000L);
}

TEST(ScalarTruediv, RoundsTowardNegativeInfinityAndGivesZeroForZeroDivisor)
{
    struct Case {
        long a, b, expect;
    };
    const Case cases[] = {
        {7, 2, 3},   {-7, 2, -4}, {7, -2, -4}, {-7, -2, 3}, {-6, 3, -2}, {6, -3, -2},
        {0, -3, 0},  {0, -5, 0},  {5, 0, 0},   {-5, 0, 0},  {1, 7, 0},   {-1, 7, -1},
    };
    for (const Case& c : cases) {
        const int a = static_cast<int>(c.a), b = static_cast<int>(c.b);
        EXPECT_EQ(qelcuda::truediv(a, b), static_cast<int>(c.expect)) << c.a << " / " << c.b;
        EXPECT_EQ(qelcuda::truediv(c.a, c.b), c.expect) << c.a << " / " << c.b;
    }
    EXPECT_EQ(qelcuda::truediv(-4000000001L, 2L), -2000000001L);
    EXPECT_EQ(qelcuda::truediv(4000000000L, -3L), -1333333334L);
}

template <typename T>
class ScalarMinMax : public testing::Test {};
using FloatTypes = testing::Types<double, float>;
TYPED_TEST_SUITE(ScalarMinMax, FloatTypes);

TYPED_TEST(ScalarMinMax, IgnoreNanAndBreakSignedZeroTiesByPosition)
{
    using T = TypeParam;
    const T n = std::numeric_limits<T>::quiet_NaN();
    const T one = 1, two = 2, pz = 0, nz = -pz;
    EXPECT_EQ(qelcuda::min(n, one), one);
    EXPECT_EQ(qelcuda::min(one, n), one);
    EXPECT_EQ(qelcuda::max(n, two), two);
    EXPECT_EQ(qelcuda::max(two, n), two);
    EXPECT_TRUE(std::isnan(qelcuda::min(n, n)));
    EXPECT_EQ(qelcuda::min(one, two), one);
    EXPECT_EQ(qelcuda::min(two, one), one);
    EXPECT_EQ(qelcuda::max(one, two), two);
    EXPECT_EQ(qelcuda::max(two, one), two);
    // Equal operands: min returns the first, max the second.
    EXPECT_FALSE(std::signbit(qelcuda::min(pz, nz)));
    EXPECT_TRUE(std::signbit(qelcuda::min(nz, pz)));
    EXPECT_TRUE(std::signbit(qelcuda::max(pz, nz)));
    EXPECT_FALSE(std::signbit(qelcuda::max(nz, pz)));
    EXPECT_EQ(qelcuda::min(-std::numeric_limits<T>::infinity(), one), -std::numeric_limits<T>::infinity());
}

TEST(ScalarArg, AngleOfThePointBAIsInZeroToTwoPi)
{
    const double half_pi = std::atan2(1.0, 0.0);
    struct Case {
        double a, b, expect, tol;
    };
    const Case cases[] = {
        {0, 1, 0, 0},
        {1, 0, half_pi, 0},
        {0, -1, std::atan2(0.0, -1.0), 0},
        {-1, 0, 4.71238898038469, 1e-15},
        {1, 1, std::atan(1.0), 0},
        {-1, 1, 7 * std::atan(1.0), 1e-15},
        {0, 0, 0, 0},
        {nan, 1, 0, 0},
        {1, nan, 0, 0},
        // The squares underflow: the length is 0 and so is the result.
        {1e-200, 1e-200, 0, 0},
    };
    for (const Case& c : cases) {
        const double r = qelcuda::arg(c.a, c.b);
        EXPECT_NEAR(r, c.expect, c.tol) << "arg(" << c.a << ", " << c.b << ")";
        EXPECT_GE(r, 0.0);
    }
    // A negative angle is moved up by twice the library pi.
    EXPECT_EQ(qelcuda::arg(-1.0, 0.0), -half_pi + 2.0 * qelcuda::pi);
}

TEST(ScalarArg, SinglePrecisionVersionReturnsTheWidenedFloatAngle)
{
    const float half_pi_f = std::atan2(1.0f, 0.0f);
    EXPECT_EQ(qelcuda::argf(1.0f, 0.0f), static_cast<double>(half_pi_f));
    EXPECT_NE(qelcuda::argf(1.0f, 0.0f), qelcuda::arg(1.0, 0.0));
    EXPECT_EQ(qelcuda::argf(0.0f, 1.0f), 0.0);
    EXPECT_EQ(qelcuda::argf(0.0f, 0.0f), 0.0);
    EXPECT_EQ(qelcuda::argf(qelcuda::fnan, 1.0f), 0.0);
    // The float square sum underflows where the double one would not.
    EXPECT_EQ(qelcuda::argf(1e-30f, 1e-30f), 0.0);
    EXPECT_GT(qelcuda::arg(1e-30, 1e-30), 0.0);
    // The shift by 2 pi happens in double.
    EXPECT_EQ(qelcuda::argf(-1.0f, 0.0f), -static_cast<double>(half_pi_f) + 2.0 * qelcuda::pi);
}

TEST(ScalarAzel, AzimuthFromPlusYTowardPlusXAndElevationAboveThePlane)
{
    const double half_pi_lib = 1.5707963267948968; // the library pi halved
    const double quarter = std::atan(1.0);
    struct Case {
        double x, y, z, az, el, tol;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 0, 0},
        {1, 0, 0, std::atan2(1.0, 0.0), 0, 0},
        {0, -1, 0, std::atan2(0.0, -1.0), 0, 0},
        {-1, 0, 0, 4.71238898038469, 0, 1e-15},
        {1, 1, std::sqrt(2.0), quarter, quarter, 0},
        {0, 3, -3, 0, -quarter, 0},
        {0, 0, 2, 0, half_pi_lib, 0},
        {0, 0, -2, 0, -half_pi_lib, 0},
        {0, 0, 0, 0, 0, 0},
        {nan, 0, 0, 0, 0, 0},
        {0, 0, nan, 0, 0, 0},
    };
    for (const Case& c : cases) {
        double az = -9, el = -9;
        qelcuda::get_azel(c.x, c.y, c.z, &az, &el);
        EXPECT_NEAR(az, c.az, c.tol) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(el, c.el, c.tol) << c.x << " " << c.y << " " << c.z;
        double raz = -9, rel = -9;
        qelcuda::get_azel(c.x, c.y, c.z, raz, rel);
        EXPECT_EQ(bits(raz), bits(az));
        EXPECT_EQ(bits(rel), bits(el));
        float faz = -9, fel = -9;
        qelcuda::get_azelf(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z), faz, fel);
        EXPECT_NEAR(faz, c.az, 1e-6) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(fel, c.el, 1e-6) << c.x << " " << c.y << " " << c.z;
    }
    float faz, fel;
    qelcuda::get_azelf(0.0f, 0.0f, 2.0f, faz, fel);
    EXPECT_EQ(fel, 1.5707964f);
    qelcuda::get_azelf(1.0f, 0.0f, 0.0f, faz, fel);
    EXPECT_EQ(faz, std::atan2(1.0f, 0.0f));
}

TEST(ScalarAzel, PointerOverloadSkipsNullOutputsInEveryBranch)
{
    const double points[][3] = {{1, 2, 3}, {0, 0, 4}, {0, 0, 0}};
    for (const auto& p : points) {
        double az_all, el_all;
        qelcuda::get_azel(p[0], p[1], p[2], &az_all, &el_all);
        double el = -9;
        qelcuda::get_azel(p[0], p[1], p[2], nullptr, &el);
        EXPECT_EQ(bits(el), bits(el_all));
        double az = -9;
        qelcuda::get_azel(p[0], p[1], p[2], &az, nullptr);
        EXPECT_EQ(bits(az), bits(az_all));
        qelcuda::get_azel(p[0], p[1], p[2], nullptr, nullptr);
    }
}

TEST(ScalarSelfcheck, PrintsTheLibraryPi)
{
    EXPECT_EQ(qelcu_test::capture_stdout(qelcuda::test_qelcumath1), "pi = 3.1415926535897936\n");
}

// The library's fabs, mod, min and max next to the C and standard functions of the same names,
// telling them apart by results that differ.
TEST(ScalarNames, LibraryAndStandardFunctionsAreReachedUnambiguously)
{
    using namespace qelcuda;
    EXPECT_EQ(qelcuda::fabs(-2.5f), 2.5f);
    EXPECT_EQ(std::fabs(-2.5f), 2.5f);
    EXPECT_EQ(std::fabs(-2.5), 2.5);
    EXPECT_EQ(::fabs(-2.5), 2.5);
    EXPECT_EQ(::fabsf(-2.5f), 2.5f);

    EXPECT_EQ(qelcuda::mod(-1.0, 3.0), 2.0);
    EXPECT_EQ(std::fmod(-1.0, 3.0), -1.0);
    EXPECT_EQ(::fmod(-1.0, 3.0), -1.0);
    EXPECT_EQ(qelcuda::mod(-7, 3), 2);
    EXPECT_EQ(-7 % 3, -1);

    // std::min keeps its first operand when the comparison with NaN fails; ours skips the NaN.
    EXPECT_TRUE(std::isnan(std::min(nan, 1.0)));
    EXPECT_EQ(qelcuda::min(nan, 1.0), 1.0);
    EXPECT_TRUE(std::isnan(std::max(qelcuda::fnan, 1.0f)));
    EXPECT_EQ(qelcuda::max(qelcuda::fnan, 1.0f), 1.0f);
    EXPECT_FALSE(std::signbit(std::max(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(qelcuda::max(0.0, -0.0)));
    EXPECT_EQ(std::min(3, 4), 3);
    EXPECT_EQ(std::max<long>(3, 4), 4);
    EXPECT_EQ(::fmin(nan, 1.0), 1.0);
}

} // namespace

namespace qelcuda {
namespace {

// Inside the library's namespace its own functions hide the global ones for unqualified calls,
// so the C and standard functions need their qualified names.
TEST(ScalarNames, InsideTheLibraryNamespaceQualifiedCallsReachTheCLibrary)
{
    EXPECT_EQ(fabs(-2.5f), 2.5f);
    EXPECT_EQ(::fabs(-1e300), 1e300);
    EXPECT_EQ(std::fabs(-1e300), 1e300);
    EXPECT_EQ(mod(-1.0f, 3.0f), 2.0f);
    EXPECT_EQ(std::fmod(-1.0f, 3.0f), -1.0f);
    EXPECT_EQ(min(nan, 1.0), 1.0);
    EXPECT_TRUE(std::isnan(std::min(nan, 1.0)));
    EXPECT_EQ(max(1.0f, 2.0f), 2.0f);
    EXPECT_EQ(std::max(1.0f, 2.0f), 2.0f);
}

} // namespace
} // namespace qelcuda
