// The sine, cosine and tangent the fields call: the C library's on the host; on
// the device the register-only ones of math/register_trig.hpp, so that no field
// kernel needs a stack frame.
#pragma once

#include <math.h>

#include "../math/register_trig.hpp"

namespace qelcuda {
namespace fields {

__host__ __device__ inline float field_sinf(float x)
{
#if defined(__CUDA_ARCH__)
    return register_sinf(x);
#else
    return ::sinf(x);
#endif
}

__host__ __device__ inline float field_cosf(float x)
{
#if defined(__CUDA_ARCH__)
    return register_cosf(x);
#else
    return ::cosf(x);
#endif
}

__host__ __device__ inline float field_tanf(float x)
{
#if defined(__CUDA_ARCH__)
    return register_tanf(x);
#else
    return ::tanf(x);
#endif
}

} // namespace fields
} // namespace qelcuda
