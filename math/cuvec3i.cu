#include "cuvec3i.hpp"

namespace qelcuda {

__host__ __device__ cuvec3i::cuvec3i() : x(0), y(0), z(0)
{
}

__host__ __device__ cuvec3i::cuvec3i(const int& x_, const int& y_, const int& z_) : x(x_), y(y_), z(z_)
{
}

__host__ __device__ int& cuvec3i::operator[](const int& i)
{
    switch (i) {
    case 1:
        return y;
    case 2:
        return z;
    default:
        return x;
    }
}

__host__ __device__ const int& cuvec3i::operator[](const int& i) const
{
    switch (i) {
    case 1:
        return y;
    case 2:
        return z;
    default:
        return x;
    }
}

__host__ __device__ cuvec3i cuvec3i::operator+(const cuvec3i& b) const
{
    return cuvec3i(x + b.x, y + b.y, z + b.z);
}

__host__ __device__ cuvec3i cuvec3i::operator-(const cuvec3i& b) const
{
    return cuvec3i(x - b.x, y - b.y, z - b.z);
}

__host__ __device__ cuvec3i cuvec3i::operator*(const cuvec3i& b) const
{
    return cuvec3i(x * b.x, y * b.y, z * b.z);
}

__host__ __device__ cuvec3i cuvec3i::operator/(const cuvec3i& b) const
{
    return cuvec3i(x / b.x, y / b.y, z / b.z);
}

__host__ __device__ cuvec3i& cuvec3i::operator+=(const cuvec3i& b)
{
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
}

__host__ __device__ cuvec3i& cuvec3i::operator-=(const cuvec3i& b)
{
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
}

__host__ __device__ cuvec3i& cuvec3i::operator*=(const int& s)
{
    x *= s;
    y *= s;
    z *= s;
    return *this;
}

__host__ __device__ cuvec3i& cuvec3i::operator/=(const int& s)
{
    x /= s;
    y /= s;
    z /= s;
    return *this;
}

__host__ __device__ cuvec3i operator*(const cuvec3i& v, const int& s)
{
    return cuvec3i(v.x * s, v.y * s, v.z * s);
}

__host__ __device__ cuvec3i operator*(const int& s, const cuvec3i& v)
{
    return cuvec3i(s * v.x, s * v.y, s * v.z);
}

__host__ __device__ cuvec3i operator/(const cuvec3i& v, const int& s)
{
    return cuvec3i(v.x / s, v.y / s, v.z / s);
}

__host__ __device__ cuvec3i operator/(const int& s, const cuvec3i& v)
{
    return cuvec3i(s / v.x, s / v.y, s / v.z);
}

__host__ __device__ cuvec3i operator-(const cuvec3i& v)
{
    return cuvec3i(-v.x, -v.y, -v.z);
}

} // namespace qelcuda
