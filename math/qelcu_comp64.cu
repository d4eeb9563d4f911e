#include "qelcu_comp64.hpp"

#include "qelcumath.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace qelcuda {
namespace cmp {

__host__ __device__ cucomp64::cucomp64() : re(0), im(0)
{
}

__host__ __device__ cucomp64::cucomp64(const cucomp64& z) : re(z.re), im(z.im)
{
}

__host__ __device__ cucomp64::cucomp64(const float& r) : re(r), im(0)
{
}

__host__ __device__ cucomp64::cucomp64(const float& r, const float& m) : re(r), im(m)
{
}

__host__ __device__ cucomp64& cucomp64::operator=(const cucomp64& z)
{
    re = z.re;
    im = z.im;
    return *this;
}

__host__ __device__ cucomp64& cucomp64::operator=(const float& r)
{
    re = r;
    im = 0;
    return *this;
}

__host__ __device__ float& cucomp64::operator[](int& k)
{
    return k == 0 ? re : im;
}

__host__ __device__ const float& cucomp64::operator[](const int& k) const
{
    return k == 0 ? re : im;
}

__host__ __device__ cucomp64 cucomp64::operator+(const cucomp64& w) const
{
    return cucomp64(re + w.re, im + w.im);
}

__host__ __device__ cucomp64 cucomp64::operator-(const cucomp64& w) const
{
    return cucomp64(re - w.re, im - w.im);
}

__host__ __device__ cucomp64 cucomp64::operator*(const cucomp64& w) const
{
    return cucomp64(re * w.re - im * w.im, im * w.re + w.im * re);
}

__host__ __device__ cucomp64 cucomp64::operator/(const cucomp64& w) const
{
    const float d = w.re * w.re + w.im * w.im;
    return cucomp64((w.re * re + w.im * im) / d, (im * w.re - w.im * re) / d);
}

__host__ __device__ cucomp64& cucomp64::operator+=(const cucomp64& w)
{
    re += w.re;
    im += w.im;
    return *this;
}

__host__ __device__ cucomp64& cucomp64::operator-=(const cucomp64& w)
{
    re -= w.re;
    im -= w.im;
    return *this;
}

// The result is formed from a copy before it is stored, so z *= z and z /= z work.
__host__ __device__ cucomp64& cucomp64::operator*=(const cucomp64& w)
{
    const cucomp64 z(*this);
    *this = z * w;
    return *this;
}

__host__ __device__ cucomp64& cucomp64::operator/=(const cucomp64& w)
{
    const cucomp64 z(*this);
    *this = z / w;
    return *this;
}

__host__ __device__ cucomp64& cucomp64::operator+=(const float& s)
{
    re += s;
    return *this;
}

__host__ __device__ cucomp64& cucomp64::operator-=(const float& s)
{
    re -= s;
    return *this;
}

__host__ __device__ cucomp64& cucomp64::operator*=(const float& s)
{
    re *= s;
    im *= s;
    return *this;
}

__host__ __device__ cucomp64& cucomp64::operator/=(const float& s)
{
    re /= s;
    im /= s;
    return *this;
}

__host__ __device__ bool cucomp64::operator==(const cucomp64& w) const
{
    return re == w.re && im == w.im;
}

__host__ __device__ bool cucomp64::operator!=(const cucomp64& w) const
{
    return !(*this == w);
}

__host__ __device__ bool cucomp64::operator<(const cucomp64& w) const
{
    return re < w.re || (re == w.re && im < w.im);
}

__host__ __device__ bool cucomp64::operator>(const cucomp64& w) const
{
    return re > w.re || (re == w.re && im > w.im);
}

__host__ __device__ bool cucomp64::operator<=(const cucomp64& w) const
{
    return *this == w || *this < w;
}

__host__ __device__ bool cucomp64::operator>=(const cucomp64& w) const
{
    return *this == w || *this > w;
}

__host__ __device__ bool cucomp64::isnan() const
{
    return re != re || im != im;
}

__host__ __device__ bool cucomp64::isinf() const
{
    return ::fabsf(re) > FLT_MAX || ::fabsf(im) > FLT_MAX;
}

__host__ __device__ bool cucomp64::isreal() const
{
    return im == 0;
}

__host__ __device__ bool cucomp64::isimag() const
{
    return re == 0;
}

__host__ __device__ bool cucomp64::iszero() const
{
    return re == 0 && im == 0;
}

__host__ __device__ float cucomp64::arg() const
{
    return static_cast<float>(qelcuda::argf(im, re));
}

__host__ __device__ float cucomp64::mag() const
{
    return ::sqrtf(re * re + im * im);
}

__host__ __device__ float cucomp64::abs() const
{
    return ::sqrtf(re * re + im * im);
}

__host__ __device__ cucomp64 cucomp64::conj() const
{
    return cucomp64(re, -im);
}

__host__ __device__ cucomp64 operator+(const cucomp64& z, const float& s)
{
    return cucomp64(z.re + s, z.im);
}

__host__ __device__ cucomp64 operator-(const cucomp64& z, const float& s)
{
    return cucomp64(z.re - s, z.im);
}

__host__ __device__ cucomp64 operator*(const cucomp64& z, const float& s)
{
    return cucomp64(z.re * s, z.im * s);
}

__host__ __device__ cucomp64 operator/(const cucomp64& z, const float& s)
{
    return cucomp64(z.re / s, z.im / s);
}

__host__ __device__ cucomp64 operator+(const float& s, const cucomp64& z)
{
    return cucomp64(s + z.re, z.im);
}

__host__ __device__ cucomp64 operator-(const float& s, const cucomp64& z)
{
    return cucomp64(s - z.re, -z.im);
}

__host__ __device__ cucomp64 operator*(const float& s, const cucomp64& z)
{
    return cucomp64(s * z.re, s * z.im);
}

__host__ __device__ cucomp64 operator/(const float& s, const cucomp64& z)
{
    const float d = z.re * z.re + z.im * z.im;
    return cucomp64((z.re * s) / d, (-s * z.im) / d);
}

__host__ __device__ cucomp64 operator-(const cucomp64& z)
{
    return cucomp64(-z.re, -z.im);
}

__host__ __device__ float arg(const cucomp64& z)
{
    return z.arg();
}

__host__ __device__ float abs(const cucomp64& z)
{
    return z.mag();
}

__host__ __device__ float real(const cucomp64& z)
{
    return z.re;
}

__host__ __device__ float imag(const cucomp64& z)
{
    return z.im;
}

__host__ __device__ cucomp64 conj(const cucomp64& z)
{
    return z.conj();
}

__host__ __device__ cucomp64 exp(const cucomp64& z)
{
    return cucomp64(::expf(z.re) * ::cosf(z.im), ::expf(z.re) * ::sinf(z.im));
}

__host__ __device__ cucomp64 log(const cucomp64& z)
{
    const double t = qelcuda::arg(static_cast<double>(z.im), static_cast<double>(z.re));
    return cucomp64(::logf(z.mag()), static_cast<float>(t));
}

__host__ __device__ cucomp64 pow(const cucomp64& z, const cucomp64& w)
{
    if (z.mag() > 0)
        return exp(log(z) * w);
    return cucomp64();
}

__host__ __device__ cucomp64 csgn(const cucomp64& z)
{
    const float m = z.mag();
    if (m > 0)
        return z / m;
    return cucomp64();
}

__host__ __device__ cucomp64 sin(const cucomp64& z)
{
    const cucomp64 i(0, 1);
    return (exp(i * z) - exp(-(i * z))) / cucomp64(0, 2);
}

__host__ __device__ cucomp64 cos(const cucomp64& z)
{
    const cucomp64 i(0, 1);
    return (exp(i * z) + exp(-(i * z))) / cucomp64(2, 0);
}

__host__ __device__ cucomp64 tan(const cucomp64& z)
{
    return sin(z) / cos(z);
}

__host__ __device__ cucomp64 sinh(const cucomp64& z)
{
    return (exp(z) - exp(-z)) / cucomp64(2, 0);
}

__host__ __device__ cucomp64 cosh(const cucomp64& z)
{
    return (exp(z) + exp(-z)) / cucomp64(2, 0);
}

__host__ __device__ cucomp64 tanh(const cucomp64& z)
{
    return sinh(z) / cosh(z);
}

void test_cucomp64_1()
{
    std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
    std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
    std::printf("sizeof complex64=%ld\n", static_cast<long>(8 * sizeof(cucomp64)));

    const cucomp64 a(1, 1);
    const cucomp64 b(1, -1);
    std::printf("a=%1.4f + %1.4fi\n", a[0], a[1]);
    std::printf("b=%1.4f + %1.4fi\n", b[0], b[1]);
    cucomp64 c = a + b;
    std::printf("c=a+b: c=%1.4f + %1.4fi\n", c[0], c[1]);
    c = a - b;
    std::printf("c=a-b: c=%1.4f + %1.4fi\n", c[0], c[1]);
    c = a * b;
    std::printf("c=a*b: c=%1.4f + %1.4fi\n", c[0], c[1]);
    c = a / b;
    std::printf("c=a/b: c=%1.4f + %1.4fi\n", c[0], c[1]);
    const float m = static_cast<float>(abs(a));
    // The single-precision argument over the double pi.
    const float t = static_cast<float>(arg(a) / pi);
    std::printf("abs(a)=%1.4f\n", m);
    std::printf("abs(a)=%1.4f pi\n", t);
}

} // namespace cmp
} // namespace qelcuda
