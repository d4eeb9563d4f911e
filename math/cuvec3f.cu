#include "cuvec3f.hpp"

#include <cmath>

namespace qelcuda {

__host__ __device__ cuvec3f::cuvec3f() : x(0.0f), y(0.0f), z(0.0f)
{
}

__host__ __device__ cuvec3f::cuvec3f(const float& x_, const float& y_, const float& z_) : x(x_), y(y_), z(z_)
{
}

__host__ __device__ float& cuvec3f::operator[](const int& i)
{
    if (i == 1)
        return y;
    if (i == 2)
        return z;
    return x;
}

__host__ __device__ const float& cuvec3f::operator[](const int& i) const
{
    if (i == 1)
        return y;
    if (i == 2)
        return z;
    return x;
}

__host__ __device__ cuvec3f cuvec3f::operator+(const cuvec3f& rhs) const
{
    return cuvec3f(x + rhs.x, y + rhs.y, z + rhs.z);
}

__host__ __device__ cuvec3f cuvec3f::operator-(const cuvec3f& rhs) const
{
    return cuvec3f(x - rhs.x, y - rhs.y, z - rhs.z);
}

__host__ __device__ cuvec3f cuvec3f::operator*(const cuvec3f& rhs) const
{
    return cuvec3f(x * rhs.x, y * rhs.y, z * rhs.z);
}

__host__ __device__ cuvec3f cuvec3f::operator/(const cuvec3f& rhs) const
{
    return cuvec3f(x / rhs.x, y / rhs.y, z / rhs.z);
}

__host__ __device__ cuvec3f& cuvec3f::operator+=(const cuvec3f& rhs)
{
    x += rhs.x;
    y += rhs.y;
    z += rhs.z;
    return *this;
}

__host__ __device__ cuvec3f& cuvec3f::operator-=(const cuvec3f& rhs)
{
    x -= rhs.x;
    y -= rhs.y;
    z -= rhs.z;
    return *this;
}

__host__ __device__ cuvec3f& cuvec3f::operator*=(const float& rhs)
{
    x *= rhs;
    y *= rhs;
    z *= rhs;
    return *this;
}

__host__ __device__ cuvec3f& cuvec3f::operator/=(const float& rhs)
{
    x /= rhs;
    y /= rhs;
    z /= rhs;
    return *this;
}

__host__ __device__ cuvec3f operator*(const cuvec3f& lhs, const float& rhs)
{
    return cuvec3f(lhs.x * rhs, lhs.y * rhs, lhs.z * rhs);
}

__host__ __device__ cuvec3f operator*(const float& lhs, const cuvec3f& rhs)
{
    return cuvec3f(lhs * rhs.x, lhs * rhs.y, lhs * rhs.z);
}

__host__ __device__ cuvec3f operator/(const cuvec3f& lhs, const float& rhs)
{
    // Three divisions, not one reciprocal: each quotient is correctly rounded.
    return cuvec3f(lhs.x / rhs, lhs.y / rhs, lhs.z / rhs);
}

__host__ __device__ cuvec3f operator/(const float& lhs, const cuvec3f& rhs)
{
    return cuvec3f(lhs / rhs.x, lhs / rhs.y, lhs / rhs.z);
}

__host__ __device__ cuvec3f operator-(const cuvec3f& rhs)
{
    return cuvec3f(-rhs.x, -rhs.y, -rhs.z);
}

__host__ __device__ float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b)
{
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

__host__ __device__ cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b)
{
    return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

__host__ __device__ float cuvec3f_norm(const cuvec3f& a)
{
    return sqrtf((a.x * a.x + a.y * a.y) + a.z * a.z);
}

__host__ __device__ cuvec3f cuvec3f_normalize(const cuvec3f& a)
{
    const float n = sqrtf((a.x * a.x + a.y * a.y) + a.z * a.z);
    // NaN fails the test too, so a NaN length gives the zero vector.
    if (n > 0.0f)
        return cuvec3f(a.x / n, a.y / n, a.z / n);
    return cuvec3f();
}

__host__ __device__ cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b)
{
    const cuvec3f u = cuvec3f_normalize(b);
    const float d = cuvec3f_dot(a, u);
    return u * d;
}

void test_cudavectf_logic1()
{
}

} // namespace qelcuda
