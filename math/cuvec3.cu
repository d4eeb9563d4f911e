#include "cuvec3.hpp"

#include <cmath>

namespace qelcuda {

__host__ __device__ cuvec3::cuvec3() : x(0), y(0), z(0)
{
}

__host__ __device__ cuvec3::cuvec3(const double& x_, const double& y_, const double& z_) : x(x_), y(y_), z(z_)
{
}

__host__ __device__ double& cuvec3::operator[](const int& i)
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

__host__ __device__ const double& cuvec3::operator[](const int& i) const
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

__host__ __device__ cuvec3 cuvec3::operator+(const cuvec3& b) const
{
    return cuvec3(x + b.x, y + b.y, z + b.z);
}

__host__ __device__ cuvec3 cuvec3::operator-(const cuvec3& b) const
{
    return cuvec3(x - b.x, y - b.y, z - b.z);
}

__host__ __device__ cuvec3 cuvec3::operator*(const cuvec3& b) const
{
    return cuvec3(x * b.x, y * b.y, z * b.z);
}

__host__ __device__ cuvec3 cuvec3::operator/(const cuvec3& b) const
{
    return cuvec3(x / b.x, y / b.y, z / b.z);
}

__host__ __device__ cuvec3& cuvec3::operator+=(const cuvec3& b)
{
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
}

__host__ __device__ cuvec3& cuvec3::operator-=(const cuvec3& b)
{
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
}

__host__ __device__ cuvec3& cuvec3::operator*=(const double& s)
{
    x *= s;
    y *= s;
    z *= s;
    return *this;
}

__host__ __device__ cuvec3& cuvec3::operator/=(const double& s)
{
    x /= s;
    y /= s;
    z /= s;
    return *this;
}

__host__ __device__ cuvec3 operator*(const cuvec3& v, const double& s)
{
    return cuvec3(v.x * s, v.y * s, v.z * s);
}

__host__ __device__ cuvec3 operator*(const double& s, const cuvec3& v)
{
    return cuvec3(s * v.x, s * v.y, s * v.z);
}

__host__ __device__ cuvec3 operator/(const cuvec3& v, const double& s)
{
    return cuvec3(v.x / s, v.y / s, v.z / s);
}

__host__ __device__ cuvec3 operator/(const double& s, const cuvec3& v)
{
    return cuvec3(s / v.x, s / v.y, s / v.z);
}

__host__ __device__ cuvec3 operator-(const cuvec3& v)
{
    return cuvec3(-v.x, -v.y, -v.z);
}

__host__ __device__ double cuvec3_dot(const cuvec3& a, const cuvec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

__host__ __device__ cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b)
{
    return cuvec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

__host__ __device__ double cuvec3_norm(const cuvec3& a)
{
    const float s = static_cast<float>(a.x * a.x + a.y * a.y + a.z * a.z);
    return static_cast<double>(::sqrtf(s));
}

__host__ __device__ cuvec3 cuvec3_normalize(const cuvec3& a)
{
    const double n = cuvec3_norm(a);
    // NaN fails the test too.
    if (n > 0)
        return cuvec3(a.x / n, a.y / n, a.z / n);
    return cuvec3();
}

__host__ __device__ cuvec3 cuvec3_proj(const cuvec3& a, const cuvec3& b)
{
    const cuvec3 u = cuvec3_normalize(b);
    const double d = cuvec3_dot(a, u);
    return u * d;
}

__host__ __device__ cumat3::cumat3()
{
    for (int k = 0; k < 9; ++k)
        m[k] = 0;
}

__host__ __device__ cumat3::cumat3(const double& a00, const double& a01, const double& a02,
                                   const double& a10, const double& a11, const double& a12,
                                   const double& a20, const double& a21, const double& a22)
{
    m[0] = a00; m[1] = a10; m[2] = a20;
    m[3] = a01; m[4] = a11; m[5] = a21;
    m[6] = a02; m[7] = a12; m[8] = a22;
}

__host__ __device__ cumat3::cumat3(const double* p)
{
    for (int k = 0; k < 9; ++k)
        m[k] = p[k];
}

__host__ __device__ double& cumat3::operator[](const int& k)
{
    if (k >= 0 && k < 9)
        return m[k];
    return m[0];
}

__host__ __device__ const double& cumat3::operator[](const int& k) const
{
    if (k >= 0 && k < 9)
        return m[k];
    return m[0];
}

__host__ __device__ double& cumat3::operator()(const int& i, const int& j)
{
    return (*this)[i + 3 * j];
}

__host__ __device__ double& cumat3::at(const int& i, const int& j)
{
    return (*this)[i + 3 * j];
}

__host__ __device__ const double& cumat3::operator()(const int& i, const int& j) const
{
    return (*this)[i + 3 * j];
}

__host__ __device__ const double& cumat3::at(const int& i, const int& j) const
{
    return (*this)[i + 3 * j];
}

__host__ __device__ double* cumat3::data()
{
    return m;
}

__host__ __device__ const double* cumat3::data() const
{
    return m;
}

__host__ __device__ cumat3 cumat3::operator+(const cumat3& b) const
{
    cumat3 r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = m[k] + b.m[k];
    return r;
}

__host__ __device__ cumat3 cumat3::operator-(const cumat3& b) const
{
    cumat3 r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = m[k] - b.m[k];
    return r;
}

__host__ __device__ cumat3 cumat3::operator*(const cumat3& b) const
{
    cumat3 r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += m[i + 3 * k] * b.m[k + 3 * j];
            r.m[i + 3 * j] = s;
        }
    return r;
}

__host__ __device__ cumat3& cumat3::operator+=(const cumat3& b)
{
    for (int k = 0; k < 9; ++k)
        m[k] += b.m[k];
    return *this;
}

__host__ __device__ cumat3& cumat3::operator-=(const cumat3& b)
{
    for (int k = 0; k < 9; ++k)
        m[k] -= b.m[k];
    return *this;
}

__host__ __device__ cumat3& cumat3::operator*=(const double& s)
{
    for (int k = 0; k < 9; ++k)
        m[k] *= s;
    return *this;
}

__host__ __device__ cumat3& cumat3::operator/=(const double& s)
{
    for (int k = 0; k < 9; ++k)
        m[k] /= s;
    return *this;
}

__host__ __device__ cumat3& cumat3::operator*=(const cumat3& b)
{
    // The product is formed completely before it is stored, so a *= a works.
    *this = *this * b;
    return *this;
}

__host__ __device__ cumat3 cumat3::transpose() const
{
    cumat3 r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            r.m[j + 3 * i] = m[i + 3 * j];
    return r;
}

__host__ __device__ double cumat3::det()
{
    const double a00 = m[0], a01 = m[3], a02 = m[6];
    const double a10 = m[1], a11 = m[4], a12 = m[7];
    const double a20 = m[2], a21 = m[5], a22 = m[8];
    return 0 + a00 * a11 * a22 + a01 * a12 * a20 + a02 * a10 * a21 - a11 * a20 * a02 - a12 * a21 * a00 -
           a22 * a10 * a01;
}

__host__ __device__ cumat3 cumat3::inverse()
{
    cumat3 r;
    const double d = det();
    // A NaN determinant counts as regular.
    if (d == 0) {
        for (int k = 0; k < 9; ++k)
            r.m[k] = inf;
        return r;
    }
    const double a00 = m[0], a01 = m[3], a02 = m[6];
    const double a10 = m[1], a11 = m[4], a12 = m[7];
    const double a20 = m[2], a21 = m[5], a22 = m[8];
    const double q = 1.0 / d;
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

__host__ __device__ cumat3 operator*(const cumat3& a, const double& s)
{
    cumat3 r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = a.m[k] * s;
    return r;
}

__host__ __device__ cumat3 operator*(const double& s, const cumat3& a)
{
    cumat3 r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = s * a.m[k];
    return r;
}

__host__ __device__ cumat3 operator/(const cumat3& a, const double& s)
{
    cumat3 r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = a.m[k] / s;
    return r;
}

__host__ __device__ cumat3 operator-(const cumat3& a)
{
    cumat3 r;
    for (int k = 0; k < 9; ++k)
        r.m[k] = -a.m[k];
    return r;
}

__host__ __device__ cuvec3 operator*(const cumat3& a, const cuvec3& v)
{
    cuvec3 r;
    for (int i = 0; i < 3; ++i) {
        double s = 0;
        for (int j = 0; j < 3; ++j)
            s += a.m[i + 3 * j] * v[j];
        r[i] = s;
    }
    return r;
}

__host__ __device__ cuvec3 operator*(const cuvec3& v, const cumat3& a)
{
    cuvec3 r;
    for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int i = 0; i < 3; ++i)
            s += v[i] * a.m[i + 3 * j];
        r[j] = s;
    }
    return r;
}

__host__ __device__ cumat3 hodge_dual(const cuvec3& v)
{
    return cumat3(0, v.z, -v.y,
                  -v.z, 0, v.x,
                  v.y, -v.x, 0);
}

__host__ __device__ cuvec3 hodge_dual(const cumat3& a)
{
    return cuvec3((a(1, 2) - a(2, 1)) * 0.5,
                  (a(2, 0) - a(0, 2)) * 0.5,
                  (a(0, 1) - a(1, 0)) * 0.5);
}

__host__ __device__ cumat3 cumat3_eye()
{
    cumat3 r;
    r.m[0] = 1;
    r.m[4] = 1;
    r.m[8] = 1;
    return r;
}

__host__ __device__ cumat3 cumat3_zeros()
{
    return cumat3();
}

__host__ __device__ cumat3 rotmat_from_axisangle(const cuvec3& axis, const double& angle)
{
    const float t = static_cast<float>(angle);
    const double s = static_cast<double>(::sinf(t));
    const double c = static_cast<double>(::cosf(t));
    cumat3 r;
    const cuvec3 u = cuvec3_normalize(axis);
    cumat3 h = hodge_dual(u);
    r += h * s;
    h = h * h;
    r -= h * c;
    r += h + cumat3_eye();
    return r;
}

void test_cudavect_logic1()
{
}

} // namespace qelcuda
