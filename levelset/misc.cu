#include "misc.hpp"

namespace qelcuda {
namespace fractallevelset {

__host__ __device__ int isignf(float x)
{
    return (x > 0.0f) - (x < 0.0f);
}

} // namespace fractallevelset
} // namespace qelcuda
