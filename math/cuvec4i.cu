#include "cuvec4i.hpp"

namespace qelcuda {

__host__ __device__ cuvec4i::cuvec4i() : x(0), y(0), z(0), w(0)
{
}

__host__ __device__ cuvec4i::cuvec4i(const int& x_, const int& y_, const int& z_, const int& w_) : x(x_), y(y_), z(z_), w(w_)
{
}

__host__ __device__ int& cuvec4i::operator[](const int& i)
{
    switch (i) {
    case 1:
        return y;
    case 2:
        return z;
    case 3:
        return w;
    default:
        return x;
    }
}

__host__ __device__ const int& cuvec4i::operator[](const int& i) const
{
    switch (i) {
    case 1:
        return y;
    case 2:
        return z;
    case 3:
        return w;
    default:
        return x;
    }
}

__host__ __device__ cuvec4i cuvec4i::operator+(const cuvec4i& b) const
{
    return cuvec4i(x + b.x, y + b.y, z + b.z, w + b.w);
}

__host__ __device__ cuvec4i cuvec4i::operator-(const cuvec4i& b) const
{
    return cuvec4i(x - b.x, y - b.y, z - b.z, w - b.w);
}

__host__ __device__ cuvec4i cuvec4i::operator*(const cuvec4i& b) const
{
    return cuvec4i(x * b.x, y * b.y, z * b.z, w * b.w);
}

__host__ __device__ cuvec4i cuvec4i::operator/(const cuvec4i& b) const
{
    return cuvec4i(x / b.x, y / b.y, z / b.z, w / b.w);
}

__host__ __device__ cuvec4i& cuvec4i::operator+=(const cuvec4i& b)
{
    x += b.x;
    y += b.y;
    z += b.z;
    w += b.w;
    return *this;
}

__host__ __device__ cuvec4i& cuvec4i::operator-=(const cuvec4i& b)
{
    x -= b.x;
    y -= b.y;
    z -= b.z;
    w -= b.w;
    return *this;
}

__host__ __device__ cuvec4i& cuvec4i::operator*=(const int& s)
{
    x *= s;
    y *= s;
    z *= s;
    w *= s;
    return *this;
}

__host__ __device__ cuvec4i& cuvec4i::operator/=(const int& s)
{
    x /= s;
    y /= s;
    z /= s;
    w /= s;
    return *this;
}

__host__ __device__ cuvec4i operator*(const cuvec4i& v, const int& s)
{
    return cuvec4i(v.x * s, v.y * s, v.z * s, v.w * s);
}

__host__ __device__ cuvec4i operator*(const int& s, const cuvec4i& v)
{
    return cuvec4i(s * v.x, s * v.y, s * v.z, s * v.w);
}

__host__ __device__ cuvec4i operator/(const cuvec4i& v, const int& s)
{
    return cuvec4i(v.x / s, v.y / s, v.z / s, v.w / s);
}

__host__ __device__ cuvec4i operator/(const int& s, const cuvec4i& v)
{
    return cuvec4i(s / v.x, s / v.y, s / v.z, s / v.w);
}

__host__ __device__ cuvec4i operator-(const cuvec4i& v)
{
    return cuvec4i(-v.x, -v.y, -v.z, -v.w);
}

} // namespace qelcuda
