// Double-precision 3-vector and the 3x3 matrix of the same precision.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

struct cuvec3 {
    double x;
    double y;
    double z;

    // All components 0.
    __host__ __device__ cuvec3();
    __host__ __device__ cuvec3(const double& x, const double& y, const double& z);

    // Component i (0 is x, 1 is y, 2 is z); every other index gives x.
    __host__ __device__ double& operator[](const int& i);
    __host__ __device__ const double& operator[](const int& i) const;

    // Componentwise: * and / are the componentwise product and quotient.
    __host__ __device__ cuvec3 operator+(const cuvec3& b) const;
    __host__ __device__ cuvec3 operator-(const cuvec3& b) const;
    __host__ __device__ cuvec3 operator*(const cuvec3& b) const;
    __host__ __device__ cuvec3 operator/(const cuvec3& b) const;

    __host__ __device__ cuvec3& operator+=(const cuvec3& b);
    __host__ __device__ cuvec3& operator-=(const cuvec3& b);
    __host__ __device__ cuvec3& operator*=(const double& s);
    __host__ __device__ cuvec3& operator/=(const double& s);
};

__host__ __device__ cuvec3 operator*(const cuvec3& v, const double& s);
__host__ __device__ cuvec3 operator*(const double& s, const cuvec3& v);
__host__ __device__ cuvec3 operator/(const cuvec3& v, const double& s);
// The scalar divided by each component.
__host__ __device__ cuvec3 operator/(const double& s, const cuvec3& v);
__host__ __device__ cuvec3 operator-(const cuvec3& v);

__host__ __device__ double cuvec3_dot(const cuvec3& a, const cuvec3& b);
// Right-handed: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
__host__ __device__ cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b);
// Length with single-precision accuracy: the double sum of squares is rounded to float,
// its float square root widened back to double.
__host__ __device__ double cuvec3_norm(const cuvec3& a);
// a divided by its length, or the zero vector when the length is not greater than 0.
__host__ __device__ cuvec3 cuvec3_normalize(const cuvec3& a);
// The component of a along the direction of b; the zero vector when b cannot be normalized.
__host__ __device__ cuvec3 cuvec3_proj(const cuvec3& a, const cuvec3& b);

// 3x3 matrix, stored column by column: row i, column j is m[i + 3 * j].
struct cumat3 {
    double m[9];

    // All elements 0.
    __host__ __device__ cumat3();
    // The elements in reading order, row by row.
    __host__ __device__ cumat3(const double& a00, const double& a01, const double& a02,
                               const double& a10, const double& a11, const double& a12,
                               const double& a20, const double& a21, const double& a22);
    // 9 values in storage order (p is read as a column-major matrix).
    __host__ __device__ cumat3(const double* p);

    // Storage element k; every k outside 0..8 gives m[0].
    __host__ __device__ double& operator[](const int& k);
    __host__ __device__ const double& operator[](const int& k) const;
    // Row i, column j, through operator[] with k = i + 3 * j.
    __host__ __device__ double& operator()(const int& i, const int& j);
    __host__ __device__ const double& operator()(const int& i, const int& j) const;
    __host__ __device__ double& at(const int& i, const int& j);
    __host__ __device__ const double& at(const int& i, const int& j) const;
    __host__ __device__ double* data();
    __host__ __device__ const double* data() const;

    __host__ __device__ cumat3 operator+(const cumat3& b) const;
    __host__ __device__ cumat3 operator-(const cumat3& b) const;
    // Matrix product.
    __host__ __device__ cumat3 operator*(const cumat3& b) const;

    __host__ __device__ cumat3& operator+=(const cumat3& b);
    __host__ __device__ cumat3& operator-=(const cumat3& b);
    __host__ __device__ cumat3& operator*=(const double& s);
    __host__ __device__ cumat3& operator/=(const double& s);
    // This matrix times b (b on the right).
    __host__ __device__ cumat3& operator*=(const cumat3& b);

    __host__ __device__ cumat3 transpose() const;
    __host__ __device__ double det();
    // The adjugate over the determinant; every element +infinity when the determinant is exactly
    // 0. This matrix is not changed.
    __host__ __device__ cumat3 inverse();
};

__host__ __device__ cumat3 operator*(const cumat3& a, const double& s);
__host__ __device__ cumat3 operator*(const double& s, const cumat3& a);
__host__ __device__ cumat3 operator/(const cumat3& a, const double& s);
// Matrix times column vector.
__host__ __device__ cuvec3 operator*(const cumat3& a, const cuvec3& v);
// Row vector times matrix.
__host__ __device__ cuvec3 operator*(const cuvec3& v, const cumat3& a);
__host__ __device__ cumat3 operator-(const cumat3& a);

// The skew-symmetric matrix H(i, j) = eps(i, j, k) v_k, so that H * w = w x v.
__host__ __device__ cumat3 hodge_dual(const cuvec3& v);
// The vector of the skew part of a; undoes the form above, 0 for a symmetric matrix.
__host__ __device__ cuvec3 hodge_dual(const cumat3& a);
__host__ __device__ cumat3 cumat3_eye();
__host__ __device__ cumat3 cumat3_zeros();
// I + sin(t) H + (1 - cos(t)) H^2 with H the dual of the unit axis. R * w turns w about the
// axis by -t, w * R by +t. A zero axis gives the identity.
// The sine and cosine are taken in single precision.
__host__ __device__ cumat3 rotmat_from_axisangle(const cuvec3& axis, const double& angle);

// Host self-check; it has nothing to check and prints nothing.
void test_cudavect_logic1();

} // namespace qelcuda
