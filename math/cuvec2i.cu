#include "cuvec2i.hpp"

namespace qelcuda {

__host__ __device__ cuvec2i::cuvec2i() : x(0), y(0)
{
}

__host__ __device__ cuvec2i::cuvec2i(const int& x_, const int& y_) : x(x_), y(y_)
{
}

__host__ __device__ int& cuvec2i::operator[](const int& i)
{
    switch (i) {
    case 1:
        return y;
    default:
        return x;
    }
}

__host__ __device__ const int& cuvec2i::operator[](const int& i) const
{
    switch (i) {
    case 1:
        return y;
    default:
        return x;
    }
}

__host__ __device__ cuvec2i cuvec2i::operator+(const cuvec2i& b) const
{
    return cuvec2i(x + b.x, y + b.y);
}

__host__ __device__ cuvec2i cuvec2i::operator-(const cuvec2i& b) const
{
    return cuvec2i(x - b.x, y - b.y);
}

__host__ __device__ cuvec2i cuvec2i::operator*(const cuvec2i& b) const
{
    return cuvec2i(x * b.x, y * b.y);
}

__host__ __device__ cuvec2i cuvec2i::operator/(const cuvec2i& b) const
{
    return cuvec2i(x / b.x, y / b.y);
}

__host__ __device__ cuvec2i& cuvec2i::operator+=(const cuvec2i& b)
{
    x += b.x;
    y += b.y;
    return *this;
}

__host__ __device__ cuvec2i& cuvec2i::operator-=(const cuvec2i& b)
{
    x -= b.x;
    y -= b.y;
    return *this;
}

__host__ __device__ cuvec2i& cuvec2i::operator*=(const int& s)
{
    x *= s;
    y *= s;
    return *this;
}

__host__ __device__ cuvec2i& cuvec2i::operator/=(const int& s)
{
    x /= s;
    y /= s;
    return *this;
}

__host__ __device__ cuvec2i operator*(const cuvec2i& v, const int& s)
{
    return cuvec2i(v.x * s, v.y * s);
}

__host__ __device__ cuvec2i operator*(const int& s, const cuvec2i& v)
{
    return cuvec2i(s * v.x, s * v.y);
}

__host__ __device__ cuvec2i operator/(const cuvec2i& v, const int& s)
{
    return cuvec2i(v.x / s, v.y / s);
}

__host__ __device__ cuvec2i operator/(const int& s, const cuvec2i& v)
{
    return cuvec2i(s / v.x, s / v.y);
}

__host__ __device__ cuvec2i operator-(const cuvec2i& v)
{
    return cuvec2i(-v.x, -v.y);
}

} // namespace qelcuda
