// Small scalar helpers of the mesher.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {
namespace fractallevelset {

// -1 for x < 0, +1 for x > 0, 0 otherwise (both zeros and NaN).
__host__ __device__ int isignf(float x);

} // namespace fractallevelset
} // namespace qelcuda
