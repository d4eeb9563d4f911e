// Linear congruential generators whose whole state is one integer seed held by the caller.
//   32-bit: seed = (seed * 25137 + 1) mod 2^29   (full period 2^29)
//   64-bit: seed = (seed * 1201633 + 1) mod (2^32 - 1)
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {
namespace random {
namespace lcg {

constexpr int dpr32_mult = 25137;
constexpr int dpr32_mod = 536870912;
constexpr long random_dpr64_mult = 1201633;
constexpr long random_dpr64_mod = 4294967295;

// Steps the seed in place; a null pointer does nothing.
__host__ __device__ void dpr32_nextseed(int* seed);
// Uniform in [0, 1]; a null seed pointer starts from 1 each time.
__host__ __device__ float dpr32_randf(int* seed);
// Standard normal (cosine branch of Box-Muller, two steps per value).
__host__ __device__ float dpr32_randnf(int* seed);

__host__ __device__ void dpr64_nextseed(long* seed);
// Uniform in [0, 1]; a null seed pointer starts from 0 each time.
__host__ __device__ double dpr64_randd(long* seed);
__host__ __device__ float dpr64_randf(long* seed);

// Self-checks of the LCGs: nothing to check beyond the tests, so they do nothing.
void test_dprg32();
void test_dprg64();

} // namespace lcg
} // namespace random
} // namespace qelcuda
