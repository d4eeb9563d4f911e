// 3-vector of 32-bit signed ints; all arithmetic is integer arithmetic.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

struct cuvec3i {
    int x;
    int y;
    int z;

    // All components 0.
    __host__ __device__ cuvec3i();
    __host__ __device__ cuvec3i(const int& x, const int& y, const int& z);

    // Component i (0 is x, 1 is y, 2 is z); every other index gives x.
    __host__ __device__ int& operator[](const int& i);
    __host__ __device__ const int& operator[](const int& i) const;

    // Componentwise; / truncates toward zero.
    __host__ __device__ cuvec3i operator+(const cuvec3i& b) const;
    __host__ __device__ cuvec3i operator-(const cuvec3i& b) const;
    __host__ __device__ cuvec3i operator*(const cuvec3i& b) const;
    __host__ __device__ cuvec3i operator/(const cuvec3i& b) const;

    __host__ __device__ cuvec3i& operator+=(const cuvec3i& b);
    __host__ __device__ cuvec3i& operator-=(const cuvec3i& b);
    __host__ __device__ cuvec3i& operator*=(const int& s);
    __host__ __device__ cuvec3i& operator/=(const int& s);
};

__host__ __device__ cuvec3i operator*(const cuvec3i& v, const int& s);
__host__ __device__ cuvec3i operator*(const int& s, const cuvec3i& v);
__host__ __device__ cuvec3i operator/(const cuvec3i& v, const int& s);
// The scalar divided by each component.
__host__ __device__ cuvec3i operator/(const int& s, const cuvec3i& v);
__host__ __device__ cuvec3i operator-(const cuvec3i& v);

} // namespace qelcuda
