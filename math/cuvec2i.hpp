// 2-vector of 32-bit signed ints; all arithmetic is integer arithmetic.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

struct cuvec2i {
    int x;
    int y;

    // All components 0.
    __host__ __device__ cuvec2i();
    __host__ __device__ cuvec2i(const int& x, const int& y);

    // Component i (0 is x, 1 is y); every other index gives x.
    __host__ __device__ int& operator[](const int& i);
    __host__ __device__ const int& operator[](const int& i) const;

    // Componentwise; / truncates toward zero.
    __host__ __device__ cuvec2i operator+(const cuvec2i& b) const;
    __host__ __device__ cuvec2i operator-(const cuvec2i& b) const;
    __host__ __device__ cuvec2i operator*(const cuvec2i& b) const;
    __host__ __device__ cuvec2i operator/(const cuvec2i& b) const;

    __host__ __device__ cuvec2i& operator+=(const cuvec2i& b);
    __host__ __device__ cuvec2i& operator-=(const cuvec2i& b);
    __host__ __device__ cuvec2i& operator*=(const int& s);
    __host__ __device__ cuvec2i& operator/=(const int& s);
};

__host__ __device__ cuvec2i operator*(const cuvec2i& v, const int& s);
__host__ __device__ cuvec2i operator*(const int& s, const cuvec2i& v);
__host__ __device__ cuvec2i operator/(const cuvec2i& v, const int& s);
// The scalar divided by each component.
__host__ __device__ cuvec2i operator/(const int& s, const cuvec2i& v);
__host__ __device__ cuvec2i operator-(const cuvec2i& v);

} // namespace qelcuda
