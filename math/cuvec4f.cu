#include "cuvec4f.hpp"

#include <cmath>

namespace qelcuda {

__host__ __device__ cuvec4f::cuvec4f() : x(0), y(0), z(0), w(0)
{
}

__host__ __device__ cuvec4f::cuvec4f(const float& x_, const float& y_, const float& z_, const float& w_) : x(x_), y(y_), z(z_), w(w_)
{
}

__host__ __device__ float& cuvec4f::operator[](const int& i)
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

__host__ __device__ const float& cuvec4f::operator[](const int& i) const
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

__host__ __device__ cuvec4f cuvec4f::operator+(const cuvec4f& b) const
{
    return cuvec4f(x + b.x, y + b.y, z + b.z, w + b.w);
}

__host__ __device__ cuvec4f cuvec4f::operator-(const cuvec4f& b) const
{
    return cuvec4f(x - b.x, y - b.y, z - b.z, w - b.w);
}

__host__ __device__ cuvec4f cuvec4f::operator*(const cuvec4f& b) const
{
    return cuvec4f(x * b.x, y * b.y, z * b.z, w * b.w);
}

__host__ __device__ cuvec4f cuvec4f::operator/(const cuvec4f& b) const
{
    return cuvec4f(x / b.x, y / b.y, z / b.z, w / b.w);
}

__host__ __device__ cuvec4f& cuvec4f::operator+=(const cuvec4f& b)
{
    x += b.x;
    y += b.y;
    z += b.z;
    w += b.w;
    return *this;
}

__host__ __device__ cuvec4f& cuvec4f::operator-=(const cuvec4f& b)
{
    x -= b.x;
    y -= b.y;
    z -= b.z;
    w -= b.w;
    return *this;
}

__host__ __device__ cuvec4f& cuvec4f::operator*=(const float& s)
{
    x *= s;
    y *= s;
    z *= s;
    w *= s;
    return *this;
}

__host__ __device__ cuvec4f& cuvec4f::operator/=(const float& s)
{
    x /= s;
    y /= s;
    z /= s;
    w /= s;
    return *this;
}

__host__ __device__ cuvec4f operator*(const cuvec4f& v, const float& s)
{
    return cuvec4f(v.x * s, v.y * s, v.z * s, v.w * s);
}

__host__ __device__ cuvec4f operator*(const float& s, const cuvec4f& v)
{
    return cuvec4f(s * v.x, s * v.y, s * v.z, s * v.w);
}

__host__ __device__ cuvec4f operator/(const cuvec4f& v, const float& s)
{
    return cuvec4f(v.x / s, v.y / s, v.z / s, v.w / s);
}

__host__ __device__ cuvec4f operator/(const float& s, const cuvec4f& v)
{
    return cuvec4f(s / v.x, s / v.y, s / v.z, s / v.w);
}

__host__ __device__ cuvec4f operator-(const cuvec4f& v)
{
    return cuvec4f(-v.x, -v.y, -v.z, -v.w);
}

__host__ __device__ float cuvec4f_dot(cuvec4f& a, cuvec4f& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

__host__ __device__ float cuvec4f_norm(cuvec4f& a)
{
    return ::sqrtf(cuvec4f_dot(a, a));
}

__host__ __device__ cuvec4f cuvec4f_normalize(cuvec4f& a)
{
    cuvec4f r;
    const float n = cuvec4f_norm(a);
    // NaN fails the test too.
    if (n > 0)
        r = a / n;
    return r;
}

__host__ __device__ cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b)
{
    cuvec4f u = cuvec4f_normalize(b);
    const float d = cuvec4f_dot(a, u);
    return u * d;
}

__host__ __device__ cumat4f::cumat4f()
{
    for (int k = 0; k < 16; ++k)
        m[k] = 0;
}

__host__ __device__ cumat4f::cumat4f(const float& a00, const float& a01, const float& a02, const float& a03,
                                     const float& a10, const float& a11, const float& a12, const float& a13,
                                     const float& a20, const float& a21, const float& a22, const float& a23,
                                     const float& a30, const float& a31, const float& a32, const float& a33)
{
    m[0] = a00; m[1] = a10; m[2] = a20; m[3] = a30;
    m[4] = a01; m[5] = a11; m[6] = a21; m[7] = a31;
    m[8] = a02; m[9] = a12; m[10] = a22; m[11] = a32;
    m[12] = a03; m[13] = a13; m[14] = a23; m[15] = a33;
}

__host__ __device__ cumat4f::cumat4f(const float* p)
{
    for (int k = 0; k < 16; ++k)
        m[k] = p[k];
}

__host__ __device__ float& cumat4f::operator[](const int& k)
{
    if (k >= 0 && k < 16)
        return m[k];
    return m[0];
}

__host__ __device__ const float& cumat4f::operator[](const int& k) const
{
    if (k >= 0 && k < 16)
        return m[k];
    return m[0];
}

__host__ __device__ float& cumat4f::operator()(const int& i, const int& j)
{
    return (*this)[i + 4 * j];
}

__host__ __device__ float& cumat4f::at(const int& i, const int& j)
{
    return (*this)[i + 4 * j];
}

__host__ __device__ const float& cumat4f::operator()(const int& i, const int& j) const
{
    return (*this)[i + 4 * j];
}

__host__ __device__ const float& cumat4f::at(const int& i, const int& j) const
{
    return (*this)[i + 4 * j];
}

__host__ __device__ float* cumat4f::data()
{
    return m;
}

__host__ __device__ const float* cumat4f::data() const
{
    return m;
}

__host__ __device__ cumat4f cumat4f::operator+(const cumat4f& b) const
{
    cumat4f r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = m[k] + b.m[k];
    return r;
}

__host__ __device__ cumat4f cumat4f::operator-(const cumat4f& b) const
{
    cumat4f r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = m[k] - b.m[k];
    return r;
}

__host__ __device__ cumat4f cumat4f::operator*(const cumat4f& b) const
{
    cumat4f r;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += m[i + 4 * k] * b.m[k + 4 * j];
            r.m[i + 4 * j] = s;
        }
    return r;
}

__host__ __device__ cumat4f& cumat4f::operator+=(const cumat4f& b)
{
    for (int k = 0; k < 16; ++k)
        m[k] += b.m[k];
    return *this;
}

__host__ __device__ cumat4f& cumat4f::operator-=(const cumat4f& b)
{
    for (int k = 0; k < 16; ++k)
        m[k] -= b.m[k];
    return *this;
}

__host__ __device__ cumat4f& cumat4f::operator*=(const float& s)
{
    for (int k = 0; k < 16; ++k)
        m[k] *= s;
    return *this;
}

__host__ __device__ cumat4f& cumat4f::operator/=(const float& s)
{
    for (int k = 0; k < 16; ++k)
        m[k] /= s;
    return *this;
}

__host__ __device__ cumat4f& cumat4f::operator*=(const cumat4f& b)
{
    // The product is formed completely before it is stored, so a *= a works.
    *this = *this * b;
    return *this;
}

__host__ __device__ cumat4f cumat4f::transpose() const
{
    cumat4f r;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            r.m[j + 4 * i] = m[i + 4 * j];
    return r;
}

__host__ __device__ float cumat4f::det()
{
    const float a00 = m[0], a01 = m[4], a02 = m[8], a03 = m[12];
    const float a10 = m[1], a11 = m[5], a12 = m[9], a13 = m[13];
    const float a20 = m[2], a21 = m[6], a22 = m[10], a23 = m[14];
    const float a30 = m[3], a31 = m[7], a32 = m[11], a33 = m[15];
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

__host__ __device__ cumat4f cumat4f::inverse()
{
    cumat4f r;
    const float d = det();
    // The bound is the same double for both precisions.
    const double dd = static_cast<double>(d);
    if (!(dd > 1e-7) && !(dd < -1e-7)) {
        for (int k = 0; k < 16; ++k)
            r.m[k] = finf;
        return r;
    }
    const float a00 = m[0], a01 = m[4], a02 = m[8], a03 = m[12];
    const float a10 = m[1], a11 = m[5], a12 = m[9], a13 = m[13];
    const float a20 = m[2], a21 = m[6], a22 = m[10], a23 = m[14];
    const float a30 = m[3], a31 = m[7], a32 = m[11], a33 = m[15];
    const float q = 1.0f / d;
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

__host__ __device__ cumat4f operator*(const cumat4f& a, const float& s)
{
    cumat4f r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = a.m[k] * s;
    return r;
}

__host__ __device__ cumat4f operator*(const float& s, const cumat4f& a)
{
    cumat4f r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = s * a.m[k];
    return r;
}

__host__ __device__ cumat4f operator/(const cumat4f& a, const float& s)
{
    cumat4f r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = a.m[k] / s;
    return r;
}

__host__ __device__ cumat4f operator-(const cumat4f& a)
{
    cumat4f r;
    for (int k = 0; k < 16; ++k)
        r.m[k] = -a.m[k];
    return r;
}

__host__ __device__ cuvec4f operator*(const cumat4f& a, const cuvec4f& v)
{
    cuvec4f r;
    for (int i = 0; i < 4; ++i) {
        float s = 0;
        for (int j = 0; j < 4; ++j)
            s += a.m[i + 4 * j] * v[j];
        r[i] = s;
    }
    return r;
}

__host__ __device__ cuvec4f operator*(const cuvec4f& v, const cumat4f& a)
{
    cuvec4f r;
    for (int j = 0; j < 4; ++j) {
        float s = 0;
        for (int i = 0; i < 4; ++i)
            s += v[i] * a.m[i + 4 * j];
        r[j] = s;
    }
    return r;
}

} // namespace qelcuda
