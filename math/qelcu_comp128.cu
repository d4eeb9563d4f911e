#include "qelcu_comp128.hpp"

#include "qelcumath.hpp"

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>

namespace qelcuda {
namespace cmp {

__host__ __device__ cucomp128::cucomp128() : re(0), im(0)
{
}

__host__ __device__ cucomp128::cucomp128(const cucomp128& z) : re(z.re), im(z.im)
{
}

__host__ __device__ cucomp128::cucomp128(const double& r) : re(r), im(0)
{
}

__host__ __device__ cucomp128::cucomp128(const double& r, const double& m) : re(r), im(m)
{
}

__host__ __device__ cucomp128& cucomp128::operator=(const cucomp128& z)
{
    re = z.re;
    im = z.im;
    return *this;
}

__host__ __device__ cucomp128& cucomp128::operator=(const double& r)
{
    re = r;
    im = 0;
    return *this;
}

__host__ __device__ double& cucomp128::operator[](int& k)
{
    return k == 0 ? re : im;
}

__host__ __device__ const double& cucomp128::operator[](const int& k) const
{
    return k == 0 ? re : im;
}

__host__ __device__ cucomp128 cucomp128::operator+(const cucomp128& w) const
{
    return cucomp128(re + w.re, im + w.im);
}

__host__ __device__ cucomp128 cucomp128::operator-(const cucomp128& w) const
{
    return cucomp128(re - w.re, im - w.im);
}

__host__ __device__ cucomp128 cucomp128::operator*(const cucomp128& w) const
{
    return cucomp128(re * w.re - im * w.im, im * w.re + w.im * re);
}

__host__ __device__ cucomp128 cucomp128::operator/(const cucomp128& w) const
{
    const double d = w.re * w.re + w.im * w.im;
    return cucomp128((w.re * re + w.im * im) / d, (im * w.re - w.im * re) / d);
}

__host__ __device__ cucomp128& cucomp128::operator+=(const cucomp128& w)
{
    re += w.re;
    im += w.im;
    return *this;
}

__host__ __device__ cucomp128& cucomp128::operator-=(const cucomp128& w)
{
    re -= w.re;
    im -= w.im;
    return *this;
}

// The result is formed from a copy before it is stored, so z *= z and z /= z work.
__host__ __device__ cucomp128& cucomp128::operator*=(const cucomp128& w)
{
    const cucomp128 z(*this);
    *this = z * w;
    return *this;
}

__host__ __device__ cucomp128& cucomp128::operator/=(const cucomp128& w)
{
    const cucomp128 z(*this);
    *this = z / w;
    return *this;
}

__host__ __device__ cucomp128& cucomp128::operator+=(const double& s)
{
    re += s;
    return *this;
}

__host__ __device__ cucomp128& cucomp128::operator-=(const double& s)
{
    re -= s;
    return *this;
}

__host__ __device__ cucomp128& cucomp128::operator*=(const double& s)
{
    re *= s;
    im *= s;
    return *this;
}

__host__ __device__ cucomp128& cucomp128::operator/=(const double& s)
{
    re /= s;
    im /= s;
    return *this;
}

__host__ __device__ bool cucomp128::operator==(const cucomp128& w) const
{
    return re == w.re && im == w.im;
}

__host__ __device__ bool cucomp128::operator!=(const cucomp128& w) const
{
    return !(*this == w);
}

__host__ __device__ bool cucomp128::operator<(const cucomp128& w) const
{
    return re < w.re || (re == w.re && im < w.im);
}

__host__ __device__ bool cucomp128::operator>(const cucomp128& w) const
{
    return re > w.re || (re == w.re && im > w.im);
}

__host__ __device__ bool cucomp128::operator<=(const cucomp128& w) const
{
    return *this == w || *this < w;
}

__host__ __device__ bool cucomp128::operator>=(const cucomp128& w) const
{
    return *this == w || *this > w;
}

__host__ __device__ bool cucomp128::isnan() const
{
    return re != re || im != im;
}

__host__ __device__ bool cucomp128::isinf() const
{
    return ::fabs(re) > DBL_MAX || ::fabs(im) > DBL_MAX;
}

__host__ __device__ bool cucomp128::isreal() const
{
    return im == 0;
}

__host__ __device__ bool cucomp128::isimag() const
{
    return re == 0;
}

__host__ __device__ bool cucomp128::iszero() const
{
    return re == 0 && im == 0;
}

__host__ __device__ double cucomp128::arg() const
{
    return qelcuda::arg(im, re);
}

__host__ __device__ double cucomp128::mag() const
{
    return ::sqrt(re * re + im * im);
}

__host__ __device__ double cucomp128::abs() const
{
    return ::sqrt(re * re + im * im);
}

__host__ __device__ cucomp128 cucomp128::conj() const
{
    return cucomp128(re, -im);
}

__host__ __device__ cucomp128 operator+(const cucomp128& z, const double& s)
{
    return cucomp128(z.re + s, z.im);
}

__host__ __device__ cucomp128 operator-(const cucomp128& z, const double& s)
{
    return cucomp128(z.re - s, z.im);
}

__host__ __device__ cucomp128 operator*(const cucomp128& z, const double& s)
{
    return cucomp128(z.re * s, z.im * s);
}

__host__ __device__ cucomp128 operator/(const cucomp128& z, const double& s)
{
    return cucomp128(z.re / s, z.im / s);
}

__host__ __device__ cucomp128 operator+(const double& s, const cucomp128& z)
{
    return cucomp128(s + z.re, z.im);
}

__host__ __device__ cucomp128 operator-(const double& s, const cucomp128& z)
{
    return cucomp128(s - z.re, -z.im);
}

__host__ __device__ cucomp128 operator*(const double& s, const cucomp128& z)
{
    return cucomp128(s * z.re, s * z.im);
}

__host__ __device__ cucomp128 operator/(const double& s, const cucomp128& z)
{
    const double d = z.re * z.re + z.im * z.im;
    return cucomp128((z.re * s) / d, (-s * z.im) / d);
}

__host__ __device__ cucomp128 operator-(const cucomp128& z)
{
    return cucomp128(-z.re, -z.im);
}

__host__ __device__ double arg(const cucomp128& z)
{
    return z.arg();
}

__host__ __device__ double abs(const cucomp128& z)
{
    return z.mag();
}

__host__ __device__ double real(const cucomp128& z)
{
    return z.re;
}

__host__ __device__ double imag(const cucomp128& z)
{
    return z.im;
}

__host__ __device__ cucomp128 conj(const cucomp128& z)
{
    return z.conj();
}

__host__ __device__ cucomp128 exp(const cucomp128& z)
{
    return cucomp128(::exp(z.re) * ::cos(z.im), ::exp(z.re) * ::sin(z.im));
}

__host__ __device__ cucomp128 log(const cucomp128& z)
{
    return cucomp128(::log(z.mag()), z.arg());
}

__host__ __device__ cucomp128 pow(const cucomp128& z, const cucomp128& w)
{
    if (z.mag() > 0)
        return exp(log(z) * w);
    return cucomp128();
}

__host__ __device__ cucomp128 csgn(const cucomp128& z)
{
    const double m = z.mag();
    if (m > 0)
        return z / m;
    return cucomp128();
}

__host__ __device__ cucomp128 sin(const cucomp128& z)
{
    const cucomp128 i(0, 1);
    return (exp(i * z) - exp(-(i * z))) / cucomp128(0, 2);
}

__host__ __device__ cucomp128 cos(const cucomp128& z)
{
    const cucomp128 i(0, 1);
    return (exp(i * z) + exp(-(i * z))) / cucomp128(2, 0);
}

__host__ __device__ cucomp128 tan(const cucomp128& z)
{
    return sin(z) / cos(z);
}

__host__ __device__ cucomp128 sinh(const cucomp128& z)
{
    return (exp(z) - exp(-z)) / cucomp128(2, 0);
}

__host__ __device__ cucomp128 cosh(const cucomp128& z)
{
    return (exp(z) + exp(-z)) / cucomp128(2, 0);
}

__host__ __device__ cucomp128 tanh(const cucomp128& z)
{
    return sinh(z) / cosh(z);
}

void test_cucomp128_1()
{
    std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
    std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
    std::printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(std::complex<double>)));
    std::printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));

    const cucomp128 a(1, 1);
    const cucomp128 b(1, -1);
    std::printf("a=%1.4f + %1.4fi\n", a[0], a[1]);
    std::printf("b=%1.4f + %1.4fi\n", b[0], b[1]);
    cucomp128 c = a + b;
    std::printf("c=a+b: c=%1.4f + %1.4fi\n", c[0], c[1]);
    c = a - b;
    std::printf("c=a-b: c=%1.4f + %1.4fi\n", c[0], c[1]);
    c = a * b;
    std::printf("c=a*b: c=%1.4f + %1.4fi\n", c[0], c[1]);
    c = a / b;
    std::printf("c=a/b: c=%1.4f + %1.4fi\n", c[0], c[1]);
    const float m = static_cast<float>(abs(a));
    const float t = static_cast<float>(arg(a) / pi);
    std::printf("abs(a)=%1.4f\n", m);
    std::printf("abs(a)=%1.4f pi\n", t);
}

} // namespace cmp
} // namespace qelcuda
