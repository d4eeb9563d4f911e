// Stateless float hashes mapping coordinates to a value in [0, 1). They work on |x| modulo
// 10000, so results come in steps of 1/10000 or coarser once the products pass 2^24.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {
namespace random {
namespace fhash {

__host__ __device__ float fhash1d_su(float x);
__host__ __device__ float fhash3d_su(float x, float y, float z);
__host__ __device__ float fhash4d_su(float x, float y, float z, float w);

} // namespace fhash
} // namespace random
} // namespace qelcuda
