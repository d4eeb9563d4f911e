#include "qelcufhash.hpp"

#include <cmath>

namespace qelcuda {
namespace random {
namespace fhash {

namespace {

// a * b + c: fused with one rounding on the device, two roundings on the host.
__host__ __device__ inline float mul_add(float a, float b, float c)
{
#ifdef __CUDA_ARCH__
    return fmaf(a, b, c);
#else
    return a * b + c;
#endif
}

// The next coordinate step of the multi-dimensional hashes: (1000 h) h + x.
__host__ __device__ inline float chain(float h, float x)
{
    return mul_add(1000.0f * h, h, x);
}

} // namespace

__host__ __device__ float fhash1d_su(float x)
{
    // |x| for finite x, NaN for infinities and NaN.
    float a = (x > 0.0f ? x : 0.0f * x) + (x < 0.0f ? -x : -x * 0.0f);
    a = fmodf(a, 10000.0f);
    const float b = fmodf(mul_add(3678.453f + a, a, 7890.453f), 10000.0f);
    const float c = fmodf((8927.214f + b) * b, 10000.0f);
    const float d = fmodf((3656.234f + c) * c, 10000.0f);
    return d / 10000.0f;
}

__host__ __device__ float fhash3d_su(float x, float y, float z)
{
    float h = fhash1d_su(z);
    h = fhash1d_su(chain(h, y));
    return fhash1d_su(chain(h, x));
}

__host__ __device__ float fhash4d_su(float x, float y, float z, float w)
{
    float h = fhash1d_su(w);
    h = fhash1d_su(chain(h, z));
    h = fhash1d_su(chain(h, y));
    return fhash1d_su(chain(h, x));
}

} // namespace fhash
} // namespace random
} // namespace qelcuda
