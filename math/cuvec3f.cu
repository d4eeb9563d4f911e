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

// cumat3f, the single-precision 3x3 matrix.
namespace qelcuda {

__host__ __device__ cumat3f::cumat3f()
{
    for (int k = 0; k < 9; ++k)
        m[k] = 0;
}

__host__ __device__ cumat3f::cumat3f(const float& a00, const float& a01, const float& a02,
                                     const float& a10, const float& a11, const float& a12,
                                     const float& a20, const float& a21, const float& a22)
{
    m[0] = a00; m[1] = a10; m[2] = a20;
    m[3] = a01; m[4] = a11; m[5] = a21;
    m[6] = a02; m[7] = a12; m[8] = a22;
}

__host__ __device__ cumat3f::cumat3f(const float* p)
{
    for (int k = 0; k < 9; ++k)
        m[k] = p[k];
}

__host__ __device__ float& cumat3f::operator[](const int& k)
{
    if (k >= 0 && k < 9)
        return m[k];
    return m[0];
}

__host__ __device__ const float& cumat3f::operator[](const int& k) const
{
    if (k >= 0 && k < 9)
        return m[k];
    return m[0];
}

__host__ __device__ float& cumat3f::operator()(const int& i, const int& j)
{
    return (*this)[i + 3 * j];
}

__host__ __device__ float& cumat3f::at(const int& i, const int& j)
{
    return (*this)[i + 3 * j];
}

__host__ __device__ const float& cumat3f::operator()(const int& i, const int& j) const
{
    return (*this)[i + 3 * j];
}

__host__ __device__ const float& cumat3f::at(const int& i, const int& j) const
{
    return (*this)[i + 3 * j];
}

__host__ __device__ float* cumat3f::data()
{
    return m;
}

__host__ __device__ const float* cumat3f::data() const
{
    return m;
}

__host__ __device__ cumat3f cumat3f::operator+(const cumat3f& b) const
{
    cumat3f r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = m[k] + b.m[k];
    return r;
}

__host__ __device__ cumat3f cumat3f::operator-(const cumat3f& b) const
{
    cumat3f r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = m[k] - b.m[k];
    return r;
}

__host__ __device__ cumat3f cumat3f::operator*(const cumat3f& b) const
{
    cumat3f r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            float s = 0;
            for (int k = 0; k < 3; ++k)
                s += m[i + 3 * k] * b.m[k + 3 * j];
            r.m[i + 3 * j] = s;
        }
    return r;
}

__host__ __device__ cumat3f& cumat3f::operator+=(const cumat3f& b)
{
    for (int k = 0; k < 9; ++k)
        m[k] += b.m[k];
    return *this;
}

__host__ __device__ cumat3f& cumat3f::operator-=(const cumat3f& b)
{
    for (int k = 0; k < 9; ++k)
        m[k] -= b.m[k];
    return *this;
}

__host__ __device__ cumat3f& cumat3f::operator*=(const float& s)
{
    for (int k = 0; k < 9; ++k)
        m[k] *= s;
    return *this;
}

__host__ __device__ cumat3f& cumat3f::operator/=(const float& s)
{
    for (int k = 0; k < 9; ++k)
        m[k] /= s;
    return *this;
}

__host__ __device__ cumat3f& cumat3f::operator*=(const cumat3f& b)
{
    // The product is formed completely before it is stored, so a *= a works.
    *this = *this * b;
    return *this;
}

__host__ __device__ cumat3f cumat3f::transpose() const
{
    cumat3f r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            r.m[j + 3 * i] = m[i + 3 * j];
    return r;
}

__host__ __device__ float cumat3f::det()
{
    const float a00 = m[0], a01 = m[3], a02 = m[6];
    const float a10 = m[1], a11 = m[4], a12 = m[7];
    const float a20 = m[2], a21 = m[5], a22 = m[8];
    return 0 + a00 * a11 * a22 + a01 * a12 * a20 + a02 * a10 * a21 - a11 * a20 * a02 - a12 * a21 * a00 -
           a22 * a10 * a01;
}

__host__ __device__ cumat3f cumat3f::inverse()
{
    cumat3f r;
    const float d = det();
    // A NaN determinant counts as regular.
    if (d == 0) {
        for (int k = 0; k < 9; ++k)
            r.m[k] = finf;
        return r;
    }
    const float a00 = m[0], a01 = m[3], a02 = m[6];
    const float a10 = m[1], a11 = m[4], a12 = m[7];
    const float a20 = m[2], a21 = m[5], a22 = m[8];
    const float q = 1.0f / d;
    // Element (i, j) is the cofactor (j, i) times 1/d.
    r.m[0] = (a11 * a22 - a12 * a21) * q;
    r.m[1] = -(a10 * a22 - a12 * a20) * q;
    r.m[2] = (a10 * a21 - a11 * a20) * q;
    r.m[3] = -(a01 * a22 - a02 * a21) * q;
    r.m[4] = (a00 * a22 - a02 * a20) * q;
    r.m[5] = -(a00 * a21 - a01 * a20) * q;
    r.m[6] = (a01 * a12 - a02 * a11) * q;
    r.m[7] = -(a00 * a12 - a02 * a10) * q;
    r.m[8] = (a00 * a11 - a01 * a10) * q;
    return r;
}

__host__ __device__ cumat3f operator*(const cumat3f& a, const float& s)
{
    cumat3f r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = a.m[k] * s;
    return r;
}

__host__ __device__ cumat3f operator*(const float& s, const cumat3f& a)
{
    cumat3f r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = s * a.m[k];
    return r;
}

__host__ __device__ cumat3f operator/(const cumat3f& a, const float& s)
{
    cumat3f r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = a.m[k] / s;
    return r;
}

__host__ __device__ cumat3f operator-(const cumat3f& a)
{
    cumat3f r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = -a.m[k];
    return r;
}

__host__ __device__ cuvec3f operator*(const cumat3f& a, const cuvec3f& v)
{
    cuvec3f r;
    for (int i = 0; i < 3; ++i) {
        float s = 0;
        for (int j = 0; j < 3; ++j)
            s += a.m[i + 3 * j] * v[j];
        r[i] = s;
    }
    return r;
}

__host__ __device__ cuvec3f operator*(const cuvec3f& v, const cumat3f& a)
{
    cuvec3f r;
    for (int j = 0; j < 3; ++j) {
        float s = 0;
        for (int i = 0; i < 3; ++i)
            s += v[i] * a.m[i + 3 * j];
        r[j] = s;
    }
    return r;
}

__host__ __device__ cumat3f hodge_dual(const cuvec3f& v)
{
    return cumat3f(0, v.z, -v.y,
                   -v.z, 0, v.x,
                   v.y, -v.x, 0);
}

__host__ __device__ cuvec3f hodge_dual(const cumat3f& a)
{
    return cuvec3f((a(1, 2) - a(2, 1)) * 0.5f,
                   (a(2, 0) - a(0, 2)) * 0.5f,
                   (a(0, 1) - a(1, 0)) * 0.5f);
}

__host__ __device__ cumat3f cumat3f_eye()
{
    cumat3f r;
    r.m[0] = 1;
    r.m[4] = 1;
    r.m[8] = 1;
    return r;
}

__host__ __device__ cumat3f cumat3f_zeros()
{
    return cumat3f();
}

__host__ __device__ cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle)
{
    const float s = ::sinf(angle);
    const float c = ::cosf(angle);
    cumat3f r;
    const cuvec3f u = cuvec3f_normalize(axis);
    cumat3f h = hodge_dual(u);
    r += h * s;
    h = h * h;
    r -= h * c;
    r += h + cumat3f_eye();
    return r;
}

} // namespace qelcuda
