#include "qelcurandom1.hpp"

#include <cmath>

namespace qelcuda {
namespace random {

xs64ss_state global_randstate(0u);

namespace {

// There is no global state on the device.
__host__ __device__ inline xs64ss_state* state_or_global(xs64ss_state* st)
{
#ifdef __CUDA_ARCH__
    return st;
#else
    return st != nullptr ? st : &global_randstate;
#endif
}

} // namespace

void rand_seed(uint32_t seed)
{
    global_randstate = xs64ss_state(seed);
}

__host__ __device__ void rand_state_increment(int n, xs64ss_state* st)
{
    st = state_or_global(st);
    st->s0 = st->s0 + static_cast<uint32_t>(n);
    xoroshiro::xs64ss_next(st);
}

__host__ __device__ void rand_next(xs64ss_state* st)
{
    xoroshiro::xs64ss_next(state_or_global(st));
}

__host__ __device__ uint32_t randui32(xs64ss_state* st)
{
    return xoroshiro::xs64ss_next(state_or_global(st));
}

__host__ __device__ int randint(int lo, int hi, xs64ss_state* st)
{
    const uint32_t u = xoroshiro::xs64ss_next(state_or_global(st));
    const int k = static_cast<int>((u >> 1) & 0xFFFFu);
    // Wrapping differences and sums: no overflow for extreme bounds.
    const int range = static_cast<int>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo));
    if (range == 0)
        return lo;
    return static_cast<int>(static_cast<uint32_t>(lo) + static_cast<uint32_t>(k % range));
}

__host__ __device__ float randf(xs64ss_state* st)
{
    const uint32_t u = xoroshiro::xs64ss_next(state_or_global(st));
    return static_cast<float>(u) * 2.3283064e-10f;
}

__host__ __device__ double rand(xs64ss_state* st)
{
    const uint32_t u = xoroshiro::xs64ss_next(state_or_global(st));
    return static_cast<double>(u) * 2.3283064365386963e-10;
}

__host__ __device__ float randnf(xs64ss_state* st)
{
    st = state_or_global(st);
    const float u1 = randf(st);
    const float u2 = randf(st);
    return sqrtf(-2.0f * logf(u1)) * cosf(u2 * 6.2831855f);
}

__host__ __device__ double randn(xs64ss_state* st)
{
    st = state_or_global(st);
    const double u1 = rand(st);
    const double u2 = rand(st);
    return sqrt(-2.0 * log(u1)) * cos(u2 * 6.283185307179587);
}

} // namespace random
} // namespace qelcuda
