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
