#include "cuvec4.hpp"

#include <cmath>

namespace qelcuda {

__host__ __device__ cuvec4::cuvec4() : x(0), y(0), z(0), w(0)
{
}

__host__ __device__ cuvec4::cuvec4(const double& x_, const double& y_, const double& z_, const double& w_) : x(x_), y(y_), z(z_), w(w_)
{
}

__host__ __device__ double& cuvec4::operator[](const int& i)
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

__host__ __device__ const double& cuvec4::operator[](const int& i) const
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

__host__ __device__ cuvec4 cuvec4::operator+(const cuvec4& b) const
{
    return cuvec4(x + b.x, y + b.y, z + b.z, w + b.w);
}

__host__ __device__ cuvec4 cuvec4::operator-(const cuvec4& b) const
{
    return cuvec4(x - b.x, y - b.y, z - b.z, w - b.w);
}

__host__ __device__ cuvec4 cuvec4::operator*(const cuvec4& b) const
{
    return cuvec4(x * b.x, y * b.y, z * b.z, w * b.w);
}

__host__ __device__ cuvec4 cuvec4::operator/(const cuvec4& b) const
{
    return cuvec4(x / b.x, y / b.y, z / b.z, w / b.w);
}

__host__ __device__ cuvec4& cuvec4::operator+=(const cuvec4& b)
{
    x += b.x;
    y += b.y;
    z += b.z;
    w += b.w;
    return *this;
}

__host__ __device__ cuvec4& cuvec4::operator-=(const cuvec4& b)
{
    x -= b.x;
    y -= b.y;
    z -= b.z;
    w -= b.w;
    return *this;
}

__host__ __device__ cuvec4& cuvec4::operator*=(const double& s)
{
    x *= s;
    y *= s;
    z *= s;
    w *= s;
    return *this;
}

__host__ __device__ cuvec4& cuvec4::operator/=(const double& s)
{
    x /= s;
    y /= s;
    z /= s;
    w /= s;
    return *this;
}

__host__ __device__ cuvec4 operator*(const cuvec4& v, const double& s)
{
    return cuvec4(v.x * s, v.y * s, v.z * s, v.w * s);
}

__host__ __device__ cuvec4 operator*(const double& s, const cuvec4& v)
{
    return cuvec4(s * v.x, s * v.y, s * v.z, s * v.w);
}

__host__ __device__ cuvec4 operator/(const cuvec4& v, const double& s)
{
    return cuvec4(v.x / s, v.y / s, v.z / s, v.w / s);
}

__host__ __device__ cuvec4 operator/(const double& s, const cuvec4& v)
{
    return cuvec4(s / v.x, s / v.y, s / v.z, s / v.w);
}

__host__ __device__ cuvec4 operator-(const cuvec4& v)
{
    return cuvec4(-v.x, -v.y, -v.z, -v.w);
}

__host__ __device__ double cuvec4_dot(cuvec4& a, cuvec4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

__host__ __device__ double cuvec4_norm(cuvec4& a)
{
    const float s = static_cast<float>(cuvec4_dot(a, a));
    return static_cast<double>(::sqrtf(s));
}

__host__ __device__ cuvec4 cuvec4_normalize(cuvec4& a)
{
    cuvec4 r;
    const double n = cuvec4_norm(a);
    // NaN fails the test too.
    if (n > 0)
        r = a / n;
    return r;
}

__host__ __device__ cuvec4 cuvec4_proj(cuvec4& a, cuvec4& b)
{
    cuvec4 u = cuvec4_normalize(b);
    const double d = cuvec4_dot(a, u);
    return u * d;
}

__host__ __device__ cumat4::cumat4()
{
    for (int k = 0; k < 16; ++k)
        m[k] = 0;
}

__host__ __device__ cumat4::cumat4(const double& a00, const double& a01, const double& a02, const double& a03,
                                   const double& a10, const double& a11, const double& a12, const double& a13,
                                   const double& a20, const double& a21, const double& a22, const double& a23,
                                   const double& a30, const double& a31, const double& a32, const double& a33)
{
    m[0] = a00; m[1] = a10; m[2] = a20; m[3] = a30;
    m[4] = a01; m[5] = a11; m[6] = a21; m[7] = a31;
    m[8] = a02; m[9] = a12; m[10] = a22; m[11] = a32;
    m[12] = a03; m[13] = a13; m[14] = a23; m[15] = a33;
}

__host__ __device__ cumat4::cumat4(const double* p)
{
    for (int k = 0; k < 16; ++k)
        m[k] = p[k];
}

__host__ __device__ double& cumat4::operator[](const int& k)
{
    if (k >= 0 && k < 16)
        return m[k];
    return m[0];
}

__host__ __device__ const double& cumat4::operator[](const int& k) const
{
    if (k >= 0 && k < 16)
        return m[k];
    return m[0];
}

__host__ __device__ double& cumat4::operator()(const int& i, const int& j)
{
    return (*this)[i + 4 * j];
}

__host__ __device__ double& cumat4::at(const int& i, const int& j)
{
    return (*this)[i + 4 * j];
}

__host__ __device__ const double& cumat4::operator()(const int& i, const int& j) const
{
    return (*this)[i + 4 * j];
}

__host__ __device__ const double& cumat4::at(const int& i, const int& j) const
{
    return (*this)[i + 4 * j];
}

__host__ __device__ double* cumat4::data()
{
    return m;
}

__host__ __device__ const double* cumat4::data() const
{
    return m;
}

__host__ __device__ cumat4 cumat4::operator+(const cumat4& b) const
{
    cumat4 r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = m[k] + b.m[k];
    return r;
}

__host__ __device__ cumat4 cumat4::operator-(const cumat4& b) const
{
    cumat4 r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = m[k] - b.m[k];
    return r;
}

__host__ __device__ cumat4 cumat4::operator*(const cumat4& b) const
{
    cumat4 r;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += m[i + 4 * k] * b.m[k + 4 * j];
            r.m[i + 4 * j] = s;
        }
    return r;
}

__host__ __device__ cumat4& cumat4::operator+=(const cumat4& b)
{
    for (int k = 0; k < 16; ++k)
        m[k] += b.m[k];
    return *this;
}

__host__ __device__ cumat4& cumat4::operator-=(const cumat4& b)
{
    for (int k = 0; k < 16; ++k)
        m[k] -= b.m[k];
    return *this;
}

__host__ __device__ cumat4& cumat4::operator*=(const double& s)
{
    for (int k = 0; k < 16; ++k)
        m[k] *= s;
    return *this;
}

__host__ __device__ cumat4& cumat4::operator/=(const double& s)
{
    for (int k = 0; k < 16; ++k)
        m[k] /= s;
    return *this;
}

__host__ __device__ cumat4& cumat4::operator*=(const cumat4& b)
{
    // The product is formed completely before it is stored, so a *= a works.
    *this = *this * b;
    return *this;
}

__host__ __device__ cumat4 cumat4::transpose() const
{
    cumat4 r;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            r.m[j + 4 * i] = m[i + 4 * j];
    return r;
}

__host__ __device__ double cumat4::det()
{
    const double a00 = m[0], a01 = m[4], a02 = m[8], a03 = m[12];
    const double a10 = m[1], a11 = m[5], a12 = m[9], a13 = m[13];
    const double a20 = m[2], a21 = m[6], a22 = m[10], a23 = m[14];
    const double a30 = m[3], a31 = m[7], a32 = m[11], a33 = m[15];
    // The 24 signed products of the permutation expansion, permutations in lexicographic order.
    return a00 * a11 * a22 * a33
           - a00 * a11 * a23 * a32
           - a00 * a12 * a21 * a33
           + a00 * a12 * a23 * a31
           + a00 * a13 * a21 * a32
           - a00 * a13 * a22 * a31
           - a01 * a10 * a22 * a33
           + a01 * a10 * a23 * a32
           + a01 * a12 * a20 * a33
           - a01 * a12 * a23 * a30
           - a01 * a13 * a20 * a32
           + a01 * a13 * a22 * a30
           + a02 * a10 * a21 * a33
           - a02 * a10 * a23 * a31
           - a02 * a11 * a20 * a33
           + a02 * a11 * a23 * a30
           + a02 * a13 * a20 * a31
           - a02 * a13 * a21 * a30
           - a03 * a10 * a21 * a32
           + a03 * a10 * a22 * a31
           + a03 * a11 * a20 * a32
           - a03 * a11 * a22 * a30
           - a03 * a12 * a20 * a31
           + a03 * a12 * a21 * a30;
}

__host__ __device__ cumat4 cumat4::inverse()
{
    cumat4 r;
    const double d = det();
    if (!(d > 1e-7) && !(d < -1e-7)) {
        for (int k = 0; k < 16; ++k)
            r.m[k] = inf;
        return r;
    }
    const double a00 = m[0], a01 = m[4], a02 = m[8], a03 = m[12];
    const double a10 = m[1], a11 = m[5], a12 = m[9], a13 = m[13];
    const double a20 = m[2], a21 = m[6], a22 = m[10], a23 = m[14];
    const double a30 = m[3], a31 = m[7], a32 = m[11], a33 = m[15];
    const double q = 1.0 / d;
    // Element (i, j) is the cofactor (j, i) times 1/d.
    r.m[0] = (a11 * a22 * a33 + a12 * a23 * a31 + a13 * a21 * a32
              - a22 * a31 * a13 - a23 * a32 * a11 - a33 * a21 * a12) * q;
    r.m[1] = -(a10 * a22 * a33 + a12 * a23 * a30 + a13 * a20 * a32
               - a22 * a30 * a13 - a23 * a32 * a10 - a33 * a20 * a12) * q;
    r.m[2] = (a10 * a21 * a33 + a11 * a23 * a30 + a13 * a20 * a31
              - a21 * a30 * a13 - a23 * a31 * a10 - a33 * a20 * a11) * q;
    r.m[3] = -(a10 * a21 * a32 + a11 * a22 * a30 + a12 * a20 * a31
               - a21 * a30 * a12 - a22 * a31 * a10 - a32 * a20 * a11) * q;
    r.m[4] = -(a01 * a22 * a33 + a02 * a23 * a31 + a03 * a21 * a32
               - a22 * a31 * a03 - a23 * a32 * a01 - a33 * a21 * a02) * q;
    r.m[5] = (a00 * a22 * a33 + a02 * a23 * a30 + a03 * a20 * a32
              - a22 * a30 * a03 - a23 * a32 * a00 - a33 * a20 * a02) * q;
    r.m[6] = -(a00 * a21 * a33 + a01 * a23 * a30 + a03 * a20 * a31
               - a21 * a30 * a03 - a23 * a31 * a00 - a33 * a20 * a01) * q;
    r.m[7] = (a00 * a21 * a32 + a01 * a22 * a30 + a02 * a20 * a31
              - a21 * a30 * a02 - a22 * a31 * a00 - a32 * a20 * a01) * q;
    r.m[8] = (a01 * a12 * a33 + a02 * a13 * a31 + a03 * a11 * a32
              - a12 * a31 * a03 - a13 * a32 * a01 - a33 * a11 * a02) * q;
    r.m[9] = -(a00 * a12 * a33 + a02 * a13 * a30 + a03 * a10 * a32
               - a12 * a30 * a03 - a13 * a32 * a00 - a33 * a10 * a02) * q;
    r.m[10] = (a00 * a11 * a33 + a01 * a13 * a30 + a03 * a10 * a31
               - a11 * a30 * a03 - a13 * a31 * a00 - a33 * a10 * a01) * q;
    r.m[11] = -(a00 * a11 * a32 + a01 * a12 * a30 + a02 * a10 * a31
                - a11 * a30 * a02 - a12 * a31 * a00 - a32 * a10 * a01) * q;
    r.m[12] = -(a01 * a12 * a23 + a02 * a13 * a21 + a03 * a11 * a22
                - a12 * a21 * a03 - a13 * a22 * a01 - a23 * a11 * a02) * q;
    r.m[13] = (a00 * a12 * a23 + a02 * a13 * a20 + a03 * a10 * a22
               - a12 * a20 * a03 - a13 * a22 * a00 - a23 * a10 * a02) * q;
    r.m[14] = -(a00 * a11 * a23 + a01 * a13 * a20 + a03 * a10 * a21
                - a11 * a20 * a03 - a13 * a21 * a00 - a23 * a10 * a01) * q;
    r.m[15] = (a00 * a11 * a22 + a01 * a12 * a20 + a02 * a10 * a21
               - a11 * a20 * a02 - a12 * a21 * a00 - a22 * a10 * a01) * q;
    return r;
}

__host__ __device__ cumat4 operator*(const cumat4& a, const double& s)
{
    cumat4 r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = a.m[k] * s;
    return r;
}

__host__ __device__ cumat4 operator*(const double& s, const cumat4& a)
{
    cumat4 r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = s * a.m[k];
    return r;
}

__host__ __device__ cumat4 operator/(const cumat4& a, const double& s)
{
    cumat4 r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = a.m[k] / s;
    return r;
}

__host__ __device__ cumat4 operator-(const cumat4& a)
{
    cumat4 r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = -a.m[k];
    return r;
}

__host__ __device__ cuvec4 operator*(const cumat4& a, const cuvec4& v)
{
    cuvec4 r;
    for (int i = 0; i < 4; ++i) {
        double s = 0;
        for (int j = 0; j < 4; ++j)
            s += a.m[i + 4 * j] * v[j];
        r[i] = s;
    }
    return r;
}

__host__ __device__ cuvec4 operator*(const cuvec4& v, const cumat4& a)
{
    cuvec4 r;
    for (int j = 0; j < 4; ++j) {
        double s = 0;
        for (int i = 0; i < 4; ++i)
            s += v[i] * a.m[i + 4 * j];
        r[j] = s;
    }
    return r;
}

} // namespace qelcuda
