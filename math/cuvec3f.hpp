// cuvec3f: single-precision three-component vector, usable on the host and in kernels.
// Operations are defined out of line in cuvec3f.cu; every argument is taken by const reference.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

class cuvec3f {
public:
    float x;
    float y;
    float z;

    __host__ __device__ cuvec3f();
    __host__ __device__ cuvec3f(const float& x, const float& y, const float& z);

    // Component i: 0 is x, 1 is y, 2 is z; any other index addresses x.
    __host__ __device__ float& operator[](const int& i);
    __host__ __device__ const float& operator[](const int& i) const;

    // Componentwise arithmetic (no dot or cross products here).
    __host__ __device__ cuvec3f operator+(const cuvec3f& rhs) const;
    __host__ __device__ cuvec3f operator-(const cuvec3f& rhs) const;
    __host__ __device__ cuvec3f operator*(const cuvec3f& rhs) const;
    __host__ __device__ cuvec3f operator/(const cuvec3f& rhs) const;

    __host__ __device__ cuvec3f& operator+=(const cuvec3f& rhs);
    __host__ __device__ cuvec3f& operator-=(const cuvec3f& rhs);
    __host__ __device__ cuvec3f& operator*=(const float& rhs);
    __host__ __device__ cuvec3f& operator/=(const float& rhs);
};

__host__ __device__ cuvec3f operator*(const cuvec3f& lhs, const float& rhs);
__host__ __device__ cuvec3f operator*(const float& lhs, const cuvec3f& rhs);
__host__ __device__ cuvec3f operator/(const cuvec3f& lhs, const float& rhs);
__host__ __device__ cuvec3f operator/(const float& lhs, const cuvec3f& rhs);
__host__ __device__ cuvec3f operator-(const cuvec3f& rhs);

// ((a.x*b.x + a.y*b.y) + a.z*b.z)
__host__ __device__ float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b);
// Right-handed: (1,0,0) x (0,1,0) = (0,0,1).
__host__ __device__ cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b);
// sqrt((x*x + y*y) + z*z), without scaling.
__host__ __device__ float cuvec3f_norm(const cuvec3f& a);
// a / |a|; the zero vector when |a| is not greater than 0 (zero or NaN length).
__host__ __device__ cuvec3f cuvec3f_normalize(const cuvec3f& a);
// Component of a along the direction of b; the zero vector when b has zero or NaN length.
__host__ __device__ cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b);

// Self-check routine of the vector; it checks nothing yet.
void test_cudavectf_logic1();

} // namespace qelcuda

// cumat3f: the single-precision 3x3 matrix, kept beside its vector.
namespace qelcuda {

// 3x3 matrix, stored column by column: row i, column j is m[i + 3 * j].
struct cumat3f {
    float m[9];

    // All elements 0.
    __host__ __device__ cumat3f();
    // The elements in reading order, row by row.
    __host__ __device__ cumat3f(const float& a00, const float& a01, const float& a02,
                                const float& a10, const float& a11, const float& a12,
                                const float& a20, const float& a21, const float& a22);
    // 9 values in storage order (p is read as a column-major matrix).
    __host__ __device__ cumat3f(const float* p);

    // Storage element k; every k outside 0..8 gives m[0].
    __host__ __device__ float& operator[](const int& k);
    __host__ __device__ const float& operator[](const int& k) const;
    // Row i, column j, through operator[] with k = i + 3 * j.
    __host__ __device__ float& operator()(const int& i, const int& j);
    __host__ __device__ const float& operator()(const int& i, const int& j) const;
    __host__ __device__ float& at(const int& i, const int& j);
    __host__ __device__ const float& at(const int& i, const int& j) const;
    __host__ __device__ float* data();
    __host__ __device__ const float* data() const;

    __host__ __device__ cumat3f operator+(const cumat3f& b) const;
    __host__ __device__ cumat3f operator-(const cumat3f& b) const;
    // Matrix product.
    __host__ __device__ cumat3f operator*(const cumat3f& b) const;

    __host__ __device__ cumat3f& operator+=(const cumat3f& b);
    __host__ __device__ cumat3f& operator-=(const cumat3f& b);
    __host__ __device__ cumat3f& operator*=(const float& s);
    __host__ __device__ cumat3f& operator/=(const float& s);
    // This matrix times b (b on the right).
    __host__ __device__ cumat3f& operator*=(const cumat3f& b);

    __host__ __device__ cumat3f transpose() const;
    __host__ __device__ float det();
    // The adjugate over the determinant; every element +infinity when the determinant is exactly
    // 0. This matrix is not changed.
    __host__ __device__ cumat3f inverse();
};

__host__ __device__ cumat3f operator*(const cumat3f& a, const float& s);
__host__ __device__ cumat3f operator*(const float& s, const cumat3f& a);
__host__ __device__ cumat3f operator/(const cumat3f& a, const float& s);
// Matrix times column vector.
__host__ __device__ cuvec3f operator*(const cumat3f& a, const cuvec3f& v);
// Row vector times matrix.
__host__ __device__ cuvec3f operator*(const cuvec3f& v, const cumat3f& a);
__host__ __device__ cumat3f operator-(const cumat3f& a);

// The skew-symmetric matrix H(i, j) = eps(i, j, k) v_k, so that H * w = w x v.
__host__ __device__ cumat3f hodge_dual(const cuvec3f& v);
// The vector of the skew part of a; undoes the form above, 0 for a symmetric matrix.
__host__ __device__ cuvec3f hodge_dual(const cumat3f& a);
__host__ __device__ cumat3f cumat3f_eye();
__host__ __device__ cumat3f cumat3f_zeros();
// I + sin(t) H + (1 - cos(t)) H^2 with H the dual of the unit axis. R * w turns w about the
// axis by -t, w * R by +t. A zero axis gives the identity.
__host__ __device__ cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle);

} // namespace qelcuda
