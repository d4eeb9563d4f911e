#include "cuvec2.hpp"

#include <cmath>

namespace qelcuda {

__host__ __device__ cuvec2::cuvec2() : x(0), y(0)
{
}

__host__ __device__ cuvec2::cuvec2(const double& x_, const double& y_) : x(x_), y(y_)
{
}

__host__ __device__ double& cuvec2::operator[](const int& i)
{
    switch (i) {
    case 1:
        return y;
    default:
        return x;
    }
}

__host__ __device__ const double& cuvec2::operator[](const int& i) const
{
    switch (i) {
    case 1:
        return y;
    default:
        return x;
    }
}

__host__ __device__ cuvec2 cuvec2::operator+(const cuvec2& b) const
{
    return cuvec2(x + b.x, y + b.y);
}

__host__ __device__ cuvec2 cuvec2::operator-(const cuvec2& b) const
{
    return cuvec2(x - b.x, y - b.y);
}

__host__ __device__ cuvec2 cuvec2::operator*(const cuvec2& b) const
{
    return cuvec2(x * b.x, y * b.y);
}

__host__ __device__ cuvec2 cuvec2::operator/(const cuvec2& b) const
{
    return cuvec2(x / b.x, y / b.y);
}

__host__ __device__ cuvec2& cuvec2::operator+=(const cuvec2& b)
{
    x += b.x;
    y += b.y;
    return *this;
}

__host__ __device__ cuvec2& cuvec2::operator-=(const cuvec2& b)
{
    x -= b.x;
    y -= b.y;
    return *this;
}

__host__ __device__ cuvec2& cuvec2::operator*=(const double& s)
{
    x *= s;
    y *= s;
    return *this;
}

__host__ __device__ cuvec2& cuvec2::operator/=(const double& s)
{
    x /= s;
    y /= s;
    return *this;
}

__host__ __device__ cuvec2 operator*(const cuvec2& v, const double& s)
{
    return cuvec2(v.x * s, v.y * s);
}

__host__ __device__ cuvec2 operator*(const double& s, const cuvec2& v)
{
    return cuvec2(s * v.x, s * v.y);
}

__host__ __device__ cuvec2 operator/(const cuvec2& v, const double& s)
{
    return cuvec2(v.x / s, v.y / s);
}

__host__ __device__ cuvec2 operator/(const double& s, const cuvec2& v)
{
    return cuvec2(s / v.x, s / v.y);
}

__host__ __device__ cuvec2 operator-(const cuvec2& v)
{
    return cuvec2(-v.x, -v.y);
}

__host__ __device__ double cuvec2_dot(const cuvec2& a, const cuvec2& b)
{
    return a.x * b.x + a.y * b.y;
}

__host__ __device__ double cuvec2_cross(const cuvec2& a, const cuvec2& b)
{
    return a.x * b.y - a.y * b.x;
}

__host__ __device__ double cuvec2_norm(const cuvec2& a)
{
    const float s = static_cast<float>(a.x * a.x + a.y * a.y);
    return static_cast<double>(::sqrtf(s));
}

__host__ __device__ cuvec2 cuvec2_normalize(const cuvec2& a)
{
    const double n = cuvec2_norm(a);
    // NaN fails the test too.
    if (n > 0)
        return cuvec2(a.x / n, a.y / n);
    return cuvec2();
}

__host__ __device__ cuvec2 cuvec2_proj(const cuvec2& a, const cuvec2& b)
{
    const cuvec2 u = cuvec2_normalize(b);
    const double d = cuvec2_dot(a, u);
    return u * d;
}

__host__ __device__ cumat2::cumat2()
{
    for (int k = 0; k < 4; ++k)
        m[k] = 0;
}

__host__ __device__ cumat2::cumat2(const double& a00, const double& a01,
                                   const double& a10, const double& a11)
{
    m[0] = a00; m[1] = a10;
    m[2] = a01; m[3] = a11;
}

__host__ __device__ cumat2::cumat2(const double* p)
{
    for (int k = 0; k < 4; ++k)
        m[k] = p[k];
}

__host__ __device__ double& cumat2::operator[](const int& k)
{
    if (k >= 0 && k < 4)
        return m[k];
    return m[0];
}

__host__ __device__ const double& cumat2::operator[](const int& k) const
{
    if (k >= 0 && k < 4)
        return m[k];
    return m[0];
}

__host__ __device__ double& cumat2::operator()(const int& i, const int& j)
{
    return (*this)[i + 2 * j];
}

__host__ __device__ double& cumat2::at(const int& i, const int& j)
{
    return (*this)[i + 2 * j];
}

__host__ __device__ const double& cumat2::operator()(const int& i, const int& j) const
{
    return (*this)[i + 2 * j];
}

__host__ __device__ const double& cumat2::at(const int& i, const int& j) const
{
    return (*this)[i + 2 * j];
}

__host__ __device__ double* cumat2::data()
{
    return m;
}

__host__ __device__ const double* cumat2::data() const
{
    return m;
}

__host__ __device__ cumat2 cumat2::operator+(const cumat2& b) const
{
    cumat2 r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = m[k] + b.m[k];
    return r;
}

__host__ __device__ cumat2 cumat2::operator-(const cumat2& b) const
{
    cumat2 r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = m[k] - b.m[k];
    return r;
}

__host__ __device__ cumat2 cumat2::operator*(const cumat2& b) const
{
    cumat2 r;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            double s = 0;
            for (int k = 0; k < 2; ++k)
                s += m[i + 2 * k] * b.m[k + 2 * j];
            r.m[i + 2 * j] = s;
        }
    return r;
}

__host__ __device__ cumat2& cumat2::operator+=(const cumat2& b)
{
    for (int k = 0; k < 4; ++k)
        m[k] += b.m[k];
    return *this;
}

__host__ __device__ cumat2& cumat2::operator-=(const cumat2& b)
{
    for (int k = 0; k < 4; ++k)
        m[k] -= b.m[k];
    return *this;
}

__host__ __device__ cumat2& cumat2::operator*=(const double& s)
{
    for (int k = 0; k < 4; ++k)
        m[k] *= s;
    return *this;
}

__host__ __device__ cumat2& cumat2::operator/=(const double& s)
{
    for (int k = 0; k < 4; ++k)
        m[k] /= s;
    return *this;
}

__host__ __device__ cumat2& cumat2::operator*=(const cumat2& b)
{
    // The product is formed completely before it is stored, so a *= a works.
    *this = *this * b;
    return *this;
}

__host__ __device__ cumat2 cumat2::transpose() const
{
    cumat2 r;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            r.m[j + 2 * i] = m[i + 2 * j];
    return r;
}

__host__ __device__ double cumat2::det()
{
    const double a00 = m[0], a01 = m[2];
    const double a10 = m[1], a11 = m[3];
    return (a00 * a11 + 0) - a01 * a10;
}

__host__ __device__ cumat2 cumat2::inverse()
{
    cumat2 r;
    const double d = det();
    // A NaN determinant counts as regular.
    if (d == 0) {
        for (int k = 0; k < 4; ++k)
            r.m[k] = inf;
        return r;
    }
    const double a00 = m[0], a01 = m[2];
    const double a10 = m[1], a11 = m[3];
    r.m[0] = a11 / d;
    r.m[1] = -a10 / d;
    r.m[2] = -a01 / d;
    r.m[3] = a00 / d;
    return r;
}

__host__ __device__ cumat2 operator*(const cumat2& a, const double& s)
{
    cumat2 r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = a.m[k] * s;
    return r;
}

__host__ __device__ cumat2 operator*(const double& s, const cumat2& a)
{
    cumat2 r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = s * a.m[k];
    return r;
}

__host__ __device__ cumat2 operator/(const cumat2& a, const double& s)
{
    cumat2 r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = a.m[k] / s;
    return r;
}

__host__ __device__ cumat2 operator-(const cumat2& a)
{
    cumat2 r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = -a.m[k];
    return r;
}

__host__ __device__ cuvec2 operator*(const cumat2& a, const cuvec2& v)
{
    cuvec2 r;
    for (int i = 0; i < 2; ++i) {
        double s = 0;
        for (int j = 0; j < 2; ++j)
            s += a.m[i + 2 * j] * v[j];
        r[i] = s;
    }
    return r;
}

__host__ __device__ cuvec2 operator*(const cuvec2& v, const cumat2& a)
{
    cuvec2 r;
    for (int j = 0; j < 2; ++j) {
        double s = 0;
        for (int i = 0; i < 2; ++i)
            s += v[i] * a.m[i + 2 * j];
        r[j] = s;
    }
    return r;
}

__host__ __device__ cumat2 cumat2_rot_from_angle(const double& t)
{
    const float tf = static_cast<float>(t);
    return cumat2(static_cast<double>(::cosf(tf)), -static_cast<double>(::sinf(tf)),
                  static_cast<double>(::sinf(tf)), static_cast<double>(::cosf(tf)));
}

void test_cuvec2_1()
{
}

} // namespace qelcuda
