// Double-precision 2-vector and the 2x2 matrix of the same precision.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

struct cuvec2 {
    double x;
    double y;

    // All components 0.
    __host__ __device__ cuvec2();
    __host__ __device__ cuvec2(const double& x, const double& y);

    // Component i (0 is x, 1 is y); every other index gives x.
    __host__ __device__ double& operator[](const int& i);
    __host__ __device__ const double& operator[](const int& i) const;

    // Componentwise: * and / are the componentwise product and quotient.
    __host__ __device__ cuvec2 operator+(const cuvec2& b) const;
    __host__ __device__ cuvec2 operator-(const cuvec2& b) const;
    __host__ __device__ cuvec2 operator*(const cuvec2& b) const;
    __host__ __device__ cuvec2 operator/(const cuvec2& b) const;

    __host__ __device__ cuvec2& operator+=(const cuvec2& b);
    __host__ __device__ cuvec2& operator-=(const cuvec2& b);
    __host__ __device__ cuvec2& operator*=(const double& s);
    __host__ __device__ cuvec2& operator/=(const double& s);
};

__host__ __device__ cuvec2 operator*(const cuvec2& v, const double& s);
__host__ __device__ cuvec2 operator*(const double& s, const cuvec2& v);
__host__ __device__ cuvec2 operator/(const cuvec2& v, const double& s);
// The scalar divided by each component.
__host__ __device__ cuvec2 operator/(const double& s, const cuvec2& v);
__host__ __device__ cuvec2 operator-(const cuvec2& v);

__host__ __device__ double cuvec2_dot(const cuvec2& a, const cuvec2& b);
// The z component of the 3-d cross product of (a.x, a.y, 0) and (b.x, b.y, 0).
__host__ __device__ double cuvec2_cross(const cuvec2& a, const cuvec2& b);
// Length with single-precision accuracy: the double sum of squares is rounded to float,
// its float square root widened back to double.
__host__ __device__ double cuvec2_norm(const cuvec2& a);
// a divided by its length, or the zero vector when the length is not greater than 0.
__host__ __device__ cuvec2 cuvec2_normalize(const cuvec2& a);
// The component of a along the direction of b; the zero vector when b cannot be normalized.
__host__ __device__ cuvec2 cuvec2_proj(const cuvec2& a, const cuvec2& b);

// 2x2 matrix, stored column by column: row i, column j is m[i + 2 * j].
struct cumat2 {
    double m[4];

    // All elements 0.
    __host__ __device__ cumat2();
    // The elements in reading order, row by row.
    __host__ __device__ cumat2(const double& a00, const double& a01,
                               const double& a10, const double& a11);
    // 4 values in storage order (p is read as a column-major matrix).
    __host__ __device__ cumat2(const double* p);

    // Storage element k; every k outside 0..3 gives m[0].
    __host__ __device__ double& operator[](const int& k);
    __host__ __device__ const double& operator[](const int& k) const;
    // Row i, column j, through operator[] with k = i + 2 * j.
    __host__ __device__ double& operator()(const int& i, const int& j);
    __host__ __device__ const double& operator()(const int& i, const int& j) const;
    __host__ __device__ double& at(const int& i, const int& j);
    __host__ __device__ const double& at(const int& i, const int& j) const;
    __host__ __device__ double* data();
    __host__ __device__ const double* data() const;

    __host__ __device__ cumat2 operator+(const cumat2& b) const;
    __host__ __device__ cumat2 operator-(const cumat2& b) const;
    // Matrix product.
    __host__ __device__ cumat2 operator*(const cumat2& b) const;

    __host__ __device__ cumat2& operator+=(const cumat2& b);
    __host__ __device__ cumat2& operator-=(const cumat2& b);
    __host__ __device__ cumat2& operator*=(const double& s);
    __host__ __device__ cumat2& operator/=(const double& s);
    // This matrix times b (b on the right).
    __host__ __device__ cumat2& operator*=(const cumat2& b);

    __host__ __device__ cumat2 transpose() const;
    __host__ __device__ double det();
    // The adjugate over the determinant; every element +infinity when the determinant is exactly
    // 0. This matrix is not changed.
    __host__ __device__ cumat2 inverse();
};

__host__ __device__ cumat2 operator*(const cumat2& a, const double& s);
__host__ __device__ cumat2 operator*(const double& s, const cumat2& a);
__host__ __device__ cumat2 operator/(const cumat2& a, const double& s);
// Matrix times column vector.
__host__ __device__ cuvec2 operator*(const cumat2& a, const cuvec2& v);
// Row vector times matrix.
__host__ __device__ cuvec2 operator*(const cuvec2& v, const cumat2& a);
__host__ __device__ cumat2 operator-(const cumat2& a);

// Plane rotation by t: (0,0) = cos t, (1,0) = sin t, (0,1) = -sin t, (1,1) = cos t, so R * (1, 0)
// turns counter-clockwise. The sine and cosine are taken in single precision.
__host__ __device__ cumat2 cumat2_rot_from_angle(const double& t);

// Host self-check; it has nothing to check and prints nothing.
void test_cuvec2_1();

} // namespace qelcuda
