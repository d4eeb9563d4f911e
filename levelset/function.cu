#include "function.hpp"

namespace qelcuda {
namespace fractallevelset {

__host__ __device__ float main_function(cuvec3f p, main_functionpars& fp)
{
    return -(((p.x * p.x + p.y * p.y) + p.z * p.z) - fp.level);
}

} // namespace fractallevelset
} // namespace qelcuda
