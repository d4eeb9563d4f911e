// Double-precision 4-vector and the 4x4 matrix of the same precision.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

struct cuvec4 {
    double x;
    double y;
    double z;
    double w;

    // All components 0.
    __host__ __device__ cuvec4();
    __host__ __device__ cuvec4(const double& x, const double& y, const double& z, const double& w);

    // Component i (0 is x, 1 is y, 2 is z, 3 is w); every other index gives x.
    __host__ __device__ double& operator[](const int& i);
    __host__ __device__ const double& operator[](const int& i) const;

    // Componentwise: * and / are the componentwise product and quotient.
    __host__ __device__ cuvec4 operator+(const cuvec4& b) const;
    __host__ __device__ cuvec4 operator-(const cuvec4& b) const;
    __host__ __device__ cuvec4 operator*(const cuvec4& b) const;
    __host__ __device__ cuvec4 operator/(const cuvec4& b) const;

    __host__ __device__ cuvec4& operator+=(const cuvec4& b);
    __host__ __device__ cuvec4& operator-=(const cuvec4& b);
    __host__ __device__ cuvec4& operator*=(const double& s);
    __host__ __device__ cuvec4& operator/=(const double& s);
};

__host__ __device__ cuvec4 operator*(const cuvec4& v, const double& s);
__host__ __device__ cuvec4 operator*(const double& s, const cuvec4& v);
__host__ __device__ cuvec4 operator/(const cuvec4& v, const double& s);
// The scalar divided by each component.
__host__ __device__ cuvec4 operator/(const double& s, const cuvec4& v);
__host__ __device__ cuvec4 operator-(const cuvec4& v);

// These take their vectors by non-const reference; none of them modifies its arguments.
__host__ __device__ double cuvec4_dot(cuvec4& a, cuvec4& b);
// Length with single-precision accuracy: the double sum of squares is rounded to float,
// its float square root widened back to double.
__host__ __device__ double cuvec4_norm(cuvec4& a);
// a divided by its length, or the zero vector when the length is not greater than 0.
__host__ __device__ cuvec4 cuvec4_normalize(cuvec4& a);
// The component of a along the direction of b; the zero vector when b cannot be normalized.
__host__ __device__ cuvec4 cuvec4_proj(cuvec4& a, cuvec4& b);

// 4x4 matrix, stored column by column: row i, column j is m[i + 4 * j].
struct cumat4 {
    double m[16];

    // All elements 0.
    __host__ __device__ cumat4();
    // The elements in reading order, row by row.
    __host__ __device__ cumat4(const double& a00, const double& a01, const double& a02, const double& a03,
                               const double& a10, const double& a11, const double& a12, const double& a13,
                               const double& a20, const double& a21, const double& a22, const double& a23,
                               const double& a30, const double& a31, const double& a32, const double& a33);
    // 16 values in storage order (p is read as a column-major matrix).
    __host__ __device__ cumat4(const double* p);

    // Storage element k; every k outside 0..15 gives m[0].
    __host__ __device__ double& operator[](const int& k);
    __host__ __device__ const double& operator[](const int& k) const;
    // Row i, column j, through operator[] with k = i + 4 * j.
    __host__ __device__ double& operator()(const int& i, const int& j);
    __host__ __device__ const double& operator()(const int& i, const int& j) const;
    __host__ __device__ double& at(const int& i, const int& j);
    __host__ __device__ const double& at(const int& i, const int& j) const;
    __host__ __device__ double* data();
    __host__ __device__ const double* data() const;

    __host__ __device__ cumat4 operator+(const cumat4& b) const;
    __host__ __device__ cumat4 operator-(const cumat4& b) const;
    // Matrix product.
    __host__ __device__ cumat4 operator*(const cumat4& b) const;

    __host__ __device__ cumat4& operator+=(const cumat4& b);
    __host__ __device__ cumat4& operator-=(const cumat4& b);
    __host__ __device__ cumat4& operator*=(const double& s);
    __host__ __device__ cumat4& operator/=(const double& s);
    // This matrix times b (b on the right).
    __host__ __device__ cumat4& operator*=(const cumat4& b);

    __host__ __device__ cumat4 transpose() const;
    __host__ __device__ double det();
    // The adjugate over the determinant; every element +infinity when the determinant is NaN or
    // within the absolute bound 1e-7 of zero. This matrix is not changed.
    __host__ __device__ cumat4 inverse();
};

__host__ __device__ cumat4 operator*(const cumat4& a, const double& s);
__host__ __device__ cumat4 operator*(const double& s, const cumat4& a);
__host__ __device__ cumat4 operator/(const cumat4& a, const double& s);
// Matrix times column vector.
__host__ __device__ cuvec4 operator*(const cumat4& a, const cuvec4& v);
// Row vector times matrix.
__host__ __device__ cuvec4 operator*(const cuvec4& v, const cumat4& a);
__host__ __device__ cumat4 operator-(const cumat4& a);

} // namespace qelcuda
