// The sine, cosine and tangent the fields call: the C library's on the host; on the device the
// register-only ones of math/register_trig.hpp, so that no field kernel needs a stack frame.
#pragma once

#include <math.h>

#include "../math/register_trig.hpp"

namespace qelcuda {
namespace fields {

#if defined(__CUDA_ARCH__)
__host__ __device__ inline float field_sinf(float x) { return register_sinf(x); }
__host__ __device__ inline float field_cosf(float x) { return register_cosf(x); }
__host__ __device__ inline float field_tanf(float x) { return register_tanf(x); }
#else
__host__ __device__ inline float field_sinf(float x) { return ::sinf(x); }
__host__ __device__ inline float field_cosf(float x) { return ::cosf(x); }
__host__ __device__ inline float field_tanf(float x) { return ::tanf(x); }
#endif

} // namespace fields
} // namespace qelcuda
