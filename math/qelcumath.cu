#include "qelcumath.hpp"

#include <cmath>
#include <cstdio>

namespace qelcuda {

__host__ __device__ double dabs(const double& x)
{
    return x < 0 ? -x : x;
}

__host__ __device__ float fabs(const float& x)
{
    return x < 0 ? -x : x;
}

__host__ __device__ double mod(const double& x, const double& m)
{
    const double r = ::fmod(x, m);
    return r < 0 ? r + m : r;
}

__host__ __device__ float mod(const float& x, const float& m)
{
    const float r = ::fmodf(x, m);
    return r < 0 ? r + m : r;
}

__host__ __device__ int mod(const int& a, const int& b)
{
    const int r = a - b * (a / b);
    return r < 0 ? r + b : r;
}

__host__ __device__ long mod(const long& a, const long& b)
{
    const long r = a - b * (a / b);
    return r < 0 ? r + b : r;
}

__host__ __device__ int truediv(const int& a, const int& b)
{
    if (b == 0)
        return 0;
    const int q = a / b;
    if (((a < 0 && b > 0) || (a > 0 && b < 0)) && q * b != a)
        return q - 1;
    return q;
}

__host__ __device__ long truediv(const long& a, const long& b)
{
    if (b == 0)
        return 0;
    const long q = a / b;
    if (((a < 0 && b > 0) || (a > 0 && b < 0)) && q * b != a)
        return q - 1;
    return q;
}

template <typename T>
__host__ __device__ T min(const T& a, const T& b)
{
    if (a != a)
        return b;
    if (b != b)
        return a;
    return b < a ? b : a;
}

template <typename T>
__host__ __device__ T max(const T& a, const T& b)
{
    if (a != a)
        return b;
    if (b != b)
        return a;
    return a > b ? a : b;
}

template double min<double>(const double&, const double&);
template float min<float>(const float&, const float&);
template double max<double>(const double&, const double&);
template float max<float>(const float&, const float&);

__host__ __device__ double arg(const double& a, const double& b)
{
    const double m = ::sqrt(a * a + b * b);
    if (!(m > 0))
        return 0;
    const double t = ::atan2(a, b);
    return t < 0 ? t + 2.0 * pi : t;
}

__host__ __device__ double argf(const float& a, const float& b)
{
    const float m = ::sqrtf(a * a + b * b);
    if (!(m > 0))
        return 0;
    const double t = static_cast<double>(::atan2f(a, b));
    return t < 0 ? t + 2.0 * pi : t;
}

__host__ __device__ void get_azel(const double& x, const double& y, const double& z, double* az, double* el)
{
    const double s = y * y + x * x;
    const double r = ::sqrt(z * z + s);
    double a = 0;
    double e = 0;
    if (r > 0) {
        const double h = ::sqrt(s);
        if (h > 0) {
            a = arg(x, y);
            e = ::atan(z / h);
        } else {
            e = z > 0 ? pi / 2.0 : -pi / 2.0;
        }
    }
    if (az != nullptr)
        *az = a;
    if (el != nullptr)
        *el = e;
}

__host__ __device__ void get_azel(const double& x, const double& y, const double& z, double& az, double& el)
{
    get_azel(x, y, z, &az, &el);
}

__host__ __device__ void get_azelf(const float& x, const float& y, const float& z, float& az, float& el)
{
    const float s = y * y + x * x;
    const float r = ::sqrtf(z * z + s);
    float a = 0;
    float e = 0;
    if (r > 0) {
        const float h = ::sqrtf(s);
        if (h > 0) {
            a = static_cast<float>(argf(x, y));
            e = ::atanf(z / h);
        } else {
            e = z > 0 ? pif / 2.0f : -pif / 2.0f;
        }
    }
    az = a;
    el = e;
}

void test_qelcumath1()
{
    std::printf("pi = %1.16f\n", pi);
}

} // namespace qelcuda
