#include "qelcurandlcg.hpp"

#include <cmath>

namespace qelcuda {
namespace random {
namespace lcg {

static_assert(1.8626451e-9f == 0x1p-29f, "2^-29 as a float literal");
static_assert(2.3283064e-10f == 0x1p-32f, "2^-32 as a float literal");

__host__ __device__ void dpr32_nextseed(int* seed)
{
    if (seed == nullptr)
        return;
    // Wrapping 32-bit product, then the truncating remainder brought into [0, 2^29).
    const int v = static_cast<int>(static_cast<unsigned>(*seed) * static_cast<unsigned>(dpr32_mult) + 1u);
    int r = v % dpr32_mod;
    if (r < 0)
        r += dpr32_mod;
    *seed = r;
}

__host__ __device__ float dpr32_randf(int* seed)
{
    int v = seed != nullptr ? *seed : 1;
    dpr32_nextseed(&v);
    if (seed != nullptr)
        *seed = v;
    return static_cast<float>(v) * 1.8626451e-9f;
}

__host__ __device__ float dpr32_randnf(int* seed)
{
    int v = seed != nullptr ? *seed : 1;
    const float u1 = dpr32_randf(&v);
    const float u2 = dpr32_randf(&v);
    const float r = sqrtf(-2.0f * logf(u1)) * cosf(u2 * 6.2831855f);
    if (seed != nullptr)
        *seed = v;
    return r;
}

__host__ __device__ void dpr64_nextseed(long* seed)
{
    if (seed == nullptr)
        return;
    const long v = static_cast<long>(static_cast<unsigned long>(*seed) *
                                         static_cast<unsigned long>(random_dpr64_mult) +
                                     1ul);
    long r = v % random_dpr64_mod;
    if (r < 0)
        r += random_dpr64_mod;
    *seed = r;
}

__host__ __device__ double dpr64_randd(long* seed)
{
    long v = seed != nullptr ? *seed : 0;
    dpr64_nextseed(&v);
    if (seed != nullptr)
        *seed = v;
    return static_cast<double>(v) / 4294967294.0;
}

__host__ __device__ float dpr64_randf(long* seed)
{
    long v = seed != nullptr ? *seed : 0;
    dpr64_nextseed(&v);
    if (seed != nullptr)
        *seed = v;
    return static_cast<float>(v) * 2.3283064e-10f;
}

void test_dprg32()
{
}

void test_dprg64()
{
}

} // namespace lcg
} // namespace random
} // namespace qelcuda
