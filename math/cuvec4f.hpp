// Single-precision 4-vector and the 4x4 matrix of the same precision.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

struct cuvec4f {
    float x;
    float y;
    float z;
    float w;

    // All components 0.
    __host__ __device__ cuvec4f();
    __host__ __device__ cuvec4f(const float& x, const float& y, const float& z, const float& w);

    // Component i (0 is x, 1 is y, 2 is z, 3 is w); every other index gives x.
    __host__ __device__ float& operator[](const int& i);
    __host__ __device__ const float& operator[](const int& i) const;

    // Componentwise: * and / are the componentwise product and quotient.
    __host__ __device__ cuvec4f operator+(const cuvec4f& b) const;
    __host__ __device__ cuvec4f operator-(const cuvec4f& b) const;
    __host__ __device__ cuvec4f operator*(const cuvec4f& b) const;
    __host__ __device__ cuvec4f operator/(const cuvec4f& b) const;

    __host__ __device__ cuvec4f& operator+=(const cuvec4f& b);
    __host__ __device__ cuvec4f& operator-=(const cuvec4f& b);
    __host__ __device__ cuvec4f& operator*=(const float& s);
    __host__ __device__ cuvec4f& operator/=(const float& s);
};

__host__ __device__ cuvec4f operator*(const cuvec4f& v, const float& s);
__host__ __device__ cuvec4f operator*(const float& s, const cuvec4f& v);
__host__ __device__ cuvec4f operator/(const cuvec4f& v, const float& s);
// The scalar divided by each component.
__host__ __device__ cuvec4f operator/(const float& s, const cuvec4f& v);
__host__ __device__ cuvec4f operator-(const cuvec4f& v);

// These take their vectors by non-const reference; none of them modifies its arguments.
__host__ __device__ float cuvec4f_dot(cuvec4f& a, cuvec4f& b);
__host__ __device__ float cuvec4f_norm(cuvec4f& a);
// a divided by its length, or the zero vector when the length is not greater than 0.
__host__ __device__ cuvec4f cuvec4f_normalize(cuvec4f& a);
// The component of a along the direction of b; the zero vector when b cannot be normalized.
__host__ __device__ cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b);

// 4x4 matrix, stored column by column: row i, column j is m[i + 4 * j].
struct cumat4f {
    float m[16];

    // All elements 0.
    __host__ __device__ cumat4f();
    // The elements in reading order, row by row.
    __host__ __device__ cumat4f(const float& a00, const float& a01, const float& a02, const float& a03,
                                const float& a10, const float& a11, const float& a12, const float& a13,
                                const float& a20, const float& a21, const float& a22, const float& a23,
                                const float& a30, const float& a31, const float& a32, const float& a33);
    // 16 values in storage order (p is read as a column-major matrix).
    __host__ __device__ cumat4f(const float* p);

    // Storage element k; every k outside 0..15 gives m[0].
    __host__ __device__ float& operator[](const int& k);
    __host__ __device__ const float& operator[](const int& k) const;
    // Row i, column j, through operator[] with k = i + 4 * j.
    __host__ __device__ float& operator()(const int& i, const int& j);
    __host__ __device__ const float& operator()(const int& i, const int& j) const;
    __host__ __device__ float& at(const int& i, const int& j);
    __host__ __device__ const float& at(const int& i, const int& j) const;
    __host__ __device__ float* data();
    __host__ __device__ const float* data() const;

    __host__ __device__ cumat4f operator+(const cumat4f& b) const;
    __host__ __device__ cumat4f operator-(const cumat4f& b) const;
    // Matrix product.
    __host__ __device__ cumat4f operator*(const cumat4f& b) const;

    __host__ __device__ cumat4f& operator+=(const cumat4f& b);
    __host__ __device__ cumat4f& operator-=(const cumat4f& b);
    __host__ __device__ cumat4f& operator*=(const float& s);
    __host__ __device__ cumat4f& operator/=(const float& s);
    // This matrix times b (b on the right).
    __host__ __device__ cumat4f& operator*=(const cumat4f& b);

    __host__ __device__ cumat4f transpose() const;
    __host__ __device__ float det();
    // The adjugate over the determinant; every element +infinity when the determinant is NaN or
    // within the absolute bound 1e-7 of zero. This matrix is not changed.
    __host__ __device__ cumat4f inverse();
};

__host__ __device__ cumat4f operator*(const cumat4f& a, const float& s);
__host__ __device__ cumat4f operator*(const float& s, const cumat4f& a);
__host__ __device__ cumat4f operator/(const cumat4f& a, const float& s);
// Matrix times column vector.
__host__ __device__ cuvec4f operator*(const cumat4f& a, const cuvec4f& v);
// Row vector times matrix.
__host__ __device__ cuvec4f operator*(const cuvec4f& v, const cumat4f& a);
__host__ __device__ cumat4f operator-(const cumat4f& a);

} // namespace qelcuda
