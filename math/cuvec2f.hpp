// Single-precision 2-vector and the 2x2 matrix of the same precision.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

struct cuvec2f {
    float x;
    float y;

    // All components 0.
    __host__ __device__ cuvec2f();
    __host__ __device__ cuvec2f(const float& x, const float& y);

    // Component i (0 is x, 1 is y); every other index gives x.
    __host__ __device__ float& operator[](const int& i);
    __host__ __device__ const float& operator[](const int& i) const;

    // Componentwise: * and / are the componentwise product and quotient.
    __host__ __device__ cuvec2f operator+(const cuvec2f& b) const;
    __host__ __device__ cuvec2f operator-(const cuvec2f& b) const;
    __host__ __device__ cuvec2f operator*(const cuvec2f& b) const;
    __host__ __device__ cuvec2f operator/(const cuvec2f& b) const;

    __host__ __device__ cuvec2f& operator+=(const cuvec2f& b);
    __host__ __device__ cuvec2f& operator-=(const cuvec2f& b);
    __host__ __device__ cuvec2f& operator*=(const float& s);
    __host__ __device__ cuvec2f& operator/=(const float& s);
};

__host__ __device__ cuvec2f operator*(const cuvec2f& v, const float& s);
__host__ __device__ cuvec2f operator*(const float& s, const cuvec2f& v);
__host__ __device__ cuvec2f operator/(const cuvec2f& v, const float& s);
// The scalar divided by each component.
__host__ __device__ cuvec2f operator/(const float& s, const cuvec2f& v);
__host__ __device__ cuvec2f operator-(const cuvec2f& v);

__host__ __device__ float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b);
// The z component of the 3-d cross product of (a.x, a.y, 0) and (b.x, b.y, 0).
__host__ __device__ float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b);
__host__ __device__ float cuvec2f_norm(const cuvec2f& a);
// a divided by its length, or the zero vector when the length is not greater than 0.
__host__ __device__ cuvec2f cuvec2f_normalize(const cuvec2f& a);
// The component of a along the direction of b; the zero vector when b cannot be normalized.
__host__ __device__ cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b);

// 2x2 matrix, stored column by column: row i, column j is m[i + 2 * j].
struct cumat2f {
    float m[4];

    // All elements 0.
    __host__ __device__ cumat2f();
    // The elements in reading order, row by row.
    __host__ __device__ cumat2f(const float& a00, const float& a01,
                                const float& a10, const float& a11);
    // 4 values in storage order (p is read as a column-major matrix).
    __host__ __device__ cumat2f(const float* p);

    // Storage element k; every k outside 0..3 gives m[0].
    __host__ __device__ float& operator[](const int& k);
    __host__ __device__ const float& operator[](const int& k) const;
    // Row i, column j, through operator[] with k = i + 2 * j.
    __host__ __device__ float& operator()(const int& i, const int& j);
    __host__ __device__ const float& operator()(const int& i, const int& j) const;
    __host__ __device__ float& at(const int& i, const int& j);
    __host__ __device__ const float& at(const int& i, const int& j) const;
    __host__ __device__ float* data();
    __host__ __device__ const float* data() const;

    __host__ __device__ cumat2f operator+(const cumat2f& b) const;
    __host__ __device__ cumat2f operator-(const cumat2f& b) const;
    // Matrix product.
    __host__ __device__ cumat2f operator*(const cumat2f& b) const;

    __host__ __device__ cumat2f& operator+=(const cumat2f& b);
    __host__ __device__ cumat2f& operator-=(const cumat2f& b);
    __host__ __device__ cumat2f& operator*=(const float& s);
    __host__ __device__ cumat2f& operator/=(const float& s);
    // This matrix times b (b on the right).
    __host__ __device__ cumat2f& operator*=(const cumat2f& b);

    __host__ __device__ cumat2f transpose() const;
    __host__ __device__ float det();
    // The adjugate over the determinant; every element +infinity when the determinant is exactly
    // 0. This matrix is not changed.
    __host__ __device__ cumat2f inverse();
};

__host__ __device__ cumat2f operator*(const cumat2f& a, const float& s);
__host__ __device__ cumat2f operator*(const float& s, const cumat2f& a);
__host__ __device__ cumat2f operator/(const cumat2f& a, const float& s);
// Matrix times column vector.
__host__ __device__ cuvec2f operator*(const cumat2f& a, const cuvec2f& v);
// Row vector times matrix.
__host__ __device__ cuvec2f operator*(const cuvec2f& v, const cumat2f& a);
__host__ __device__ cumat2f operator-(const cumat2f& a);

// Plane rotation by t: (0,0) = cos t, (1,0) = sin t, (0,1) = -sin t, (1,1) = cos t, so R * (1, 0)
// turns counter-clockwise.
__host__ __device__ cumat2f cumat2f_rot_from_angle(const float& t);

// Host self-check; it has nothing to check and prints nothing.
void test_cuvec2f_1();

} // namespace qelcuda
