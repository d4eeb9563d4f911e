// cucomp128: complex number of two doubles, usable on the host and in kernels.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {
namespace cmp {

class cucomp128 {
public:
    double re;
    double im;

    // 0 + 0i.
    __host__ __device__ cucomp128();
    __host__ __device__ cucomp128(const cucomp128& z);
    // r + 0i.
    __host__ __device__ cucomp128(const double& r);
    __host__ __device__ cucomp128(const double& r, const double& m);

    __host__ __device__ cucomp128& operator=(const cucomp128& z);
    // Sets re to r and im to 0.
    __host__ __device__ cucomp128& operator=(const double& r);

    // re for k == 0, im for every other k.
    __host__ __device__ double& operator[](int& k);
    __host__ __device__ const double& operator[](const int& k) const;

    __host__ __device__ cucomp128 operator+(const cucomp128& w) const;
    __host__ __device__ cucomp128 operator-(const cucomp128& w) const;
    __host__ __device__ cucomp128 operator*(const cucomp128& w) const;
    // Divides by |w|^2 without scaling: overflows for parts beyond about 1e154.
    __host__ __device__ cucomp128 operator/(const cucomp128& w) const;

    __host__ __device__ cucomp128& operator+=(const cucomp128& w);
    __host__ __device__ cucomp128& operator-=(const cucomp128& w);
    __host__ __device__ cucomp128& operator*=(const cucomp128& w);
    __host__ __device__ cucomp128& operator/=(const cucomp128& w);
    // With a real s: += and -= change re only, *= and /= both parts.
    __host__ __device__ cucomp128& operator+=(const double& s);
    __host__ __device__ cucomp128& operator-=(const double& s);
    __host__ __device__ cucomp128& operator*=(const double& s);
    __host__ __device__ cucomp128& operator/=(const double& s);

    // Exact comparisons. The order is lexicographic, real part first; a NaN real part makes
    // every ordering false.
    __host__ __device__ bool operator==(const cucomp128& w) const;
    __host__ __device__ bool operator!=(const cucomp128& w) const;
    __host__ __device__ bool operator<(const cucomp128& w) const;
    __host__ __device__ bool operator>(const cucomp128& w) const;
    __host__ __device__ bool operator<=(const cucomp128& w) const;
    __host__ __device__ bool operator>=(const cucomp128& w) const;

    __host__ __device__ bool isnan() const;
    __host__ __device__ bool isinf() const;
    // Exact tests against 0.
    __host__ __device__ bool isreal() const;
    __host__ __device__ bool isimag() const;
    __host__ __device__ bool iszero() const;

    // The argument in [0, 2pi); 0 for 0 + 0i and NaN parts.
    __host__ __device__ double arg() const;
    __host__ __device__ double mag() const;
    __host__ __device__ double abs() const;
    __host__ __device__ cucomp128 conj() const;
};

// A real s on the left or right: + and - act on re only, * and / on both parts.
__host__ __device__ cucomp128 operator+(const cucomp128& z, const double& s);
__host__ __device__ cucomp128 operator-(const cucomp128& z, const double& s);
__host__ __device__ cucomp128 operator*(const cucomp128& z, const double& s);
__host__ __device__ cucomp128 operator/(const cucomp128& z, const double& s);
__host__ __device__ cucomp128 operator+(const double& s, const cucomp128& z);
__host__ __device__ cucomp128 operator-(const double& s, const cucomp128& z);
__host__ __device__ cucomp128 operator*(const double& s, const cucomp128& z);
__host__ __device__ cucomp128 operator/(const double& s, const cucomp128& z);
__host__ __device__ cucomp128 operator-(const cucomp128& z);

__host__ __device__ double arg(const cucomp128& z);
__host__ __device__ double abs(const cucomp128& z);
__host__ __device__ double real(const cucomp128& z);
__host__ __device__ double imag(const cucomp128& z);
__host__ __device__ cucomp128 conj(const cucomp128& z);
__host__ __device__ cucomp128 exp(const cucomp128& z);
// ln|z| + arg(z) i; log of 0 is -infinity + 0i.
__host__ __device__ cucomp128 log(const cucomp128& z);
// exp(log(z) * w); 0 + 0i when |z| is 0 or NaN, whatever w is.
__host__ __device__ cucomp128 pow(const cucomp128& z, const cucomp128& w);
// z / |z|; 0 + 0i when |z| is 0 or NaN.
__host__ __device__ cucomp128 csgn(const cucomp128& z);
__host__ __device__ cucomp128 sin(const cucomp128& z);
__host__ __device__ cucomp128 cos(const cucomp128& z);
__host__ __device__ cucomp128 tan(const cucomp128& z);
__host__ __device__ cucomp128 sinh(const cucomp128& z);
__host__ __device__ cucomp128 cosh(const cucomp128& z);
__host__ __device__ cucomp128 tanh(const cucomp128& z);

// Host self-check: prints type sizes and a few results.
void test_cucomp128_1();

} // namespace cmp
} // namespace qelcuda
