#include "cuvec2f.hpp"

#include <cmath>

namespace qelcuda {

__host__ __device__ cuvec2f::cuvec2f() : x(0), y(0)
{
}

__host__ __device__ cuvec2f::cuvec2f(const float& x_, const float& y_) : x(x_), y(y_)
{
}

__host__ __device__ float& cuvec2f::operator[](const int& i)
{
    switch (i) {
    case 1:
        return y;
    default:
        return x;
    }
}

__host__ __device__ const float& cuvec2f::operator[](const int& i) const
{
    switch (i) {
    case 1:
        return y;
    default:
        return x;
    }
}

__host__ __device__ cuvec2f cuvec2f::operator+(const cuvec2f& b) const
{
    return cuvec2f(x + b.x, y + b.y);
}

__host__ __device__ cuvec2f cuvec2f::operator-(const cuvec2f& b) const
{
    return cuvec2f(x - b.x, y - b.y);
}

__host__ __device__ cuvec2f cuvec2f::operator*(const cuvec2f& b) const
{
    return cuvec2f(x * b.x, y * b.y);
}

__host__ __device__ cuvec2f cuvec2f::operator/(const cuvec2f& b) const
{
    return cuvec2f(x / b.x, y / b.y);
}

__host__ __device__ cuvec2f& cuvec2f::operator+=(const cuvec2f& b)
{
    x += b.x;
    y += b.y;
    return *this;
}

__host__ __device__ cuvec2f& cuvec2f::operator-=(const cuvec2f& b)
{
    x -= b.x;
    y -= b.y;
    return *this;
}

__host__ __device__ cuvec2f& cuvec2f::operator*=(const float& s)
{
    x *= s;
    y *= s;
    return *this;
}

__host__ __device__ cuvec2f& cuvec2f::operator/=(const float& s)
{
    x /= s;
    y /= s;
    return *this;
}

__host__ __device__ cuvec2f operator*(const cuvec2f& v, const float& s)
{
    return cuvec2f(v.x * s, v.y * s);
}

__host__ __device__ cuvec2f operator*(const float& s, const cuvec2f& v)
{
    return cuvec2f(s * v.x, s * v.y);
}

__host__ __device__ cuvec2f operator/(const cuvec2f& v, const float& s)
{
    return cuvec2f(v.x / s, v.y / s);
}

__host__ __device__ cuvec2f operator/(const float& s, const cuvec2f& v)
{
    return cuvec2f(s / v.x, s / v.y);
}

__host__ __device__ cuvec2f operator-(const cuvec2f& v)
{
    return cuvec2f(-v.x, -v.y);
}

__host__ __device__ float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b)
{
    return a.x * b.x + a.y * b.y;
}

__host__ __device__ float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b)
{
    return a.x * b.y - a.y * b.x;
}

__host__ __device__ float cuvec2f_norm(const cuvec2f& a)
{
    return ::sqrtf(a.x * a.x + a.y * a.y);
}

__host__ __device__ cuvec2f cuvec2f_normalize(const cuvec2f& a)
{
    const float n = cuvec2f_norm(a);
    // NaN fails the test too.
    if (n > 0)
        return cuvec2f(a.x / n, a.y / n);
    return cuvec2f();
}

__host__ __device__ cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b)
{
    const cuvec2f u = cuvec2f_normalize(b);
    const float d = cuvec2f_dot(a, u);
    return u * d;
}

__host__ __device__ cumat2f::cumat2f()
{
    for (int k = 0; k < 4; ++k)
        m[k] = 0;
}

__host__ __device__ cumat2f::cumat2f(const float& a00, const float& a01,
                                     const float& a10, const float& a11)
{
    m[0] = a00; m[1] = a10;
    m[2] = a01; m[3] = a11;
}

__host__ __device__ cumat2f::cumat2f(const float* p)
{
    for (int k = 0; k < 4; ++k)
        m[k] = p[k];
}

__host__ __device__ float& cumat2f::operator[](const int& k)
{
    if (k >= 0 && k < 4)
        return m[k];
    return m[0];
}

__host__ __device__ const float& cumat2f::operator[](const int& k) const
{
    if (k >= 0 && k < 4)
        return m[k];
    return m[0];
}

__host__ __device__ float& cumat2f::operator()(const int& i, const int& j)
{
    return (*this)[i + 2 * j];
}

__host__ __device__ float& cumat2f::at(const int& i, const int& j)
{
    return (*this)[i + 2 * j];
}

__host__ __device__ const float& cumat2f::operator()(const int& i, const int& j) const
{
    return (*this)[i + 2 * j];
}

__host__ __device__ const float& cumat2f::at(const int& i, const int& j) const
{
    return (*this)[i + 2 * j];
}

__host__ __device__ float* cumat2f::data()
{
    return m;
}

__host__ __device__ const float* cumat2f::data() const
{
    return m;
}

__host__ __device__ cumat2f cumat2f::operator+(const cumat2f& b) const
{
    cumat2f r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = m[k] + b.m[k];
    return r;
}

__host__ __device__ cumat2f cumat2f::operator-(const cumat2f& b) const
{
    cumat2f r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = m[k] - b.m[k];
    return r;
}

__host__ __device__ cumat2f cumat2f::operator*(const cumat2f& b) const
{
    cumat2f r;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            float s = 0;
            for (int k = 0; k < 2; ++k)
                s += m[i + 2 * k] * b.m[k + 2 * j];
            r.m[i + 2 * j] = s;
        }
    return r;
}

__host__ __device__ cumat2f& cumat2f::operator+=(const cumat2f& b)
{
    for (int k = 0; k < 4; ++k)
        m[k] += b.m[k];
    return *this;
}

__host__ __device__ cumat2f& cumat2f::operator-=(const cumat2f& b)
{
    for (int k = 0; k < 4; ++k)
        m[k] -= b.m[k];
    return *this;
}

__host__ __device__ cumat2f& cumat2f::operator*=(const float& s)
{
    for (int k = 0; k < 4; ++k)
        m[k] *= s;
    return *this;
}

__host__ __device__ cumat2f& cumat2f::operator/=(const float& s)
{
    for (int k = 0; k < 4; ++k)
        m[k] /= s;
    return *this;
}

__host__ __device__ cumat2f& cumat2f::operator*=(const cumat2f& b)
{
    // The product is formed completely before it is stored, so a *= a works.
    *this = *this * b;
    return *this;
}

__host__ __device__ cumat2f cumat2f::transpose() const
{
    cumat2f r;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            r.m[j + 2 * i] = m[i + 2 * j];
    return r;
}

__host__ __device__ float cumat2f::det()
{
    const float a00 = m[0], a01 = m[2];
    const float a10 = m[1], a11 = m[3];
    return (a00 * a11 + 0) - a01 * a10;
}

__host__ __device__ cumat2f cumat2f::inverse()
{
    cumat2f r;
    const float d = det();
    // A NaN determinant counts as regular.
    if (d == 0) {
        for (int k = 0; k < 4; ++k)
            r.m[k] = finf;
        return r;
    }
    const float a00 = m[0], a01 = m[2];
    const float a10 = m[1], a11 = m[3];
    r.m[0] = a11 / d;
    r.m[1] = -a10 / d;
    r.m[2] = -a01 / d;
    r.m[3] = a00 / d;
    return r;
}

__host__ __device__ cumat2f operator*(const cumat2f& a, const float& s)
{
    cumat2f r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = a.m[k] * s;
    return r;
}

__host__ __device__ cumat2f operator*(const float& s, const cumat2f& a)
{
    cumat2f r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = s * a.m[k];
    return r;
}

__host__ __device__ cumat2f operator/(const cumat2f& a, const float& s)
{
    cumat2f r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = a.m[k] / s;
    return r;
}

__host__ __device__ cumat2f operator-(const cumat2f& a)
{
    cumat2f r;
    for (int k = 0; k < 4; ++k)
        r.m[k] = -a.m[k];
    return r;
}

__host__ __device__ cuvec2f operator*(const cumat2f& a, const cuvec2f& v)
{
    cuvec2f r;
    for (int i = 0; i < 2; ++i) {
        float s = 0;
        for (int j = 0; j < 2; ++j)
            s += a.m[i + 2 * j] * v[j];
        r[i] = s;
    }
    return r;
}

__host__ __device__ cuvec2f operator*(const cuvec2f& v, const cumat2f& a)
{
    cuvec2f r;
    for (int j = 0; j < 2; ++j) {
        float s = 0;
        for (int i = 0; i < 2; ++i)
            s += v[i] * a.m[i + 2 * j];
        r[j] = s;
    }
    return r;
}

__host__ __device__ cumat2f cumat2f_rot_from_angle(const float& t)
{
    return cumat2f(::cosf(t), -::sinf(t),
                   ::sinf(t), ::cosf(t));
}

void test_cuvec2f_1()
{
}

} // namespace qelcuda
