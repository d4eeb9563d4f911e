// cucomp64: complex number of two floats, usable on the host and in kernels.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {
namespace cmp {

class cucomp64 {
public:
    float re;
    float im;

    // 0 + 0i.
    __host__ __device__ cucomp64();
    __host__ __device__ cucomp64(const cucomp64& z);
    // r + 0i.
    __host__ __device__ cucomp64(const float& r);
    __host__ __device__ cucomp64(const float& r, const float& m);

    __host__ __device__ cucomp64& operator=(const cucomp64& z);
    // Sets re to r and im to 0.
    __host__ __device__ cucomp64& operator=(const float& r);

    // re for k == 0, im for every other k.
    __host__ __device__ float& operator[](int& k);
    __host__ __device__ const float& operator[](const int& k) const;

    __host__ __device__ cucomp64 operator+(const cucomp64& w) const;
    __host__ __device__ cucomp64 operator-(const cucomp64& w) const;
    __host__ __device__ cucomp64 operator*(const cucomp64& w) const;
    // Divides by |w|^2 without scaling: overflows for parts beyond about 1e19.
    __host__ __device__ cucomp64 operator/(const cucomp64& w) const;

    __host__ __device__ cucomp64& operator+=(const cucomp64& w);
    __host__ __device__ cucomp64& operator-=(const cucomp64& w);
    __host__ __device__ cucomp64& operator*=(const cucomp64& w);
    __host__ __device__ cucomp64& operator/=(const cucomp64& w);
    // With a real s: += and -= change re only, *= and /= both parts.
    __host__ __device__ cucomp64& operator+=(const float& s);
    __host__ __device__ cucomp64& operator-=(const float& s);
    __host__ __device__ cucomp64& operator*=(const float& s);
    __host__ __device__ cucomp64& operator/=(const float& s);

    // Exact comparisons. The order is lexicographic, real part first; a NaN real part makes
    // every ordering false.
    __host__ __device__ bool operator==(const cucomp64& w) const;
    __host__ __device__ bool operator!=(const cucomp64& w) const;
    __host__ __device__ bool operator<(const cucomp64& w) const;
    __host__ __device__ bool operator>(const cucomp64& w) const;
    __host__ __device__ bool operator<=(const cucomp64& w) const;
    __host__ __device__ bool operator>=(const cucomp64& w) const;

    __host__ __device__ bool isnan() const;
    __host__ __device__ bool isinf() const;
    // Exact tests against 0.
    __host__ __device__ bool isreal() const;
    __host__ __device__ bool isimag() const;
    __host__ __device__ bool iszero() const;

    // The argument in [0, 2pi), computed in single precision; 0 for 0 + 0i and NaN parts.
    __host__ __device__ float arg() const;
    __host__ __device__ float mag() const;
    __host__ __device__ float abs() const;
    __host__ __device__ cucomp64 conj() const;
};

// A real s on the left or right: + and - act on re only, * and / on both parts.
__host__ __device__ cucomp64 operator+(const cucomp64& z, const float& s);
__host__ __device__ cucomp64 operator-(const cucomp64& z, const float& s);
__host__ __device__ cucomp64 operator*(const cucomp64& z, const float& s);
__host__ __device__ cucomp64 operator/(const cucomp64& z, const float& s);
__host__ __device__ cucomp64 operator+(const float& s, const cucomp64& z);
__host__ __device__ cucomp64 operator-(const float& s, const cucomp64& z);
__host__ __device__ cucomp64 operator*(const float& s, const cucomp64& z);
__host__ __device__ cucomp64 operator/(const float& s, const cucomp64& z);
__host__ __device__ cucomp64 operator-(const cucomp64& z);

__host__ __device__ float arg(const cucomp64& z);
__host__ __device__ float abs(const cucomp64& z);
__host__ __device__ float real(const cucomp64& z);
__host__ __device__ float imag(const cucomp64& z);
__host__ __device__ cucomp64 conj(const cucomp64& z);
__host__ __device__ cucomp64 exp(const cucomp64& z);
// ln|z| + arg(z) i, the argument computed in double and rounded; log of 0 is -infinity + 0i.
__host__ __device__ cucomp64 log(const cucomp64& z);
// exp(log(z) * w); 0 + 0i when |z| is 0 or NaN, whatever w is.
__host__ __device__ cucomp64 pow(const cucomp64& z, const cucomp64& w);
// z / |z|; 0 + 0i when |z| is 0 or NaN.
__host__ __device__ cucomp64 csgn(const cucomp64& z);
__host__ __device__ cucomp64 sin(const cucomp64& z);
__host__ __device__ cucomp64 cos(const cucomp64& z);
__host__ __device__ cucomp64 tan(const cucomp64& z);
__host__ __device__ cucomp64 sinh(const cucomp64& z);
__host__ __device__ cucomp64 cosh(const cucomp64& z);
__host__ __device__ cucomp64 tanh(const cucomp64& z);

// Host self-check: prints type sizes and a few results.
void test_cucomp64_1();

} // namespace cmp
} // namespace qelcuda
