// Small-state bit generators of the xoroshiro family:
//   xs64ss  - xoroshiro64** (32-bit words, 32-bit output), behind every distribution and fill;
//   xs128pp - xoroshiro128+ (64-bit words, output s0 + s1, rotations 24, 16, 37) with its
//             2^64-step jump.
// An all-zero state is a fixed point of both; only the default constructors make one.
#pragma once

#include "../qelcu_constants.hpp"

#include <cstdint>

namespace qelcuda {
namespace random {
namespace xoroshiro {

struct xs64ss_state {
    uint32_t s0;
    uint32_t s1;

    __host__ __device__ xs64ss_state();
    // Seeds from the second and third splitmix32 outputs of seed.
    __host__ __device__ explicit xs64ss_state(uint32_t seed);
    __host__ __device__ xs64ss_state(uint32_t s0, uint32_t s1);
};

struct xs128pp_state {
    uint64_t s0;
    uint64_t s1;

    __host__ __device__ xs128pp_state();
    // Seeds from the second and third SplitMix64 outputs of seed.
    __host__ __device__ explicit xs128pp_state(uint64_t seed);
    __host__ __device__ xs128pp_state(uint64_t s0, uint64_t s1);
};

// Host globals, all zero at start until seeded.
extern xs64ss_state xs64ss_globalstate;
extern xs128pp_state xs128pp_globalstate;

__host__ __device__ uint32_t xs64ss_next(xs64ss_state* st);
void xs64ss_seed(uint32_t seed);

__host__ __device__ uint64_t xs128pp_rotl(uint64_t x, int k);
__host__ __device__ uint64_t xs128pp_next(xs128pp_state* st);
// Advances the state by 2^64 steps.
__host__ __device__ void xs128pp_jump(xs128pp_state* st);
void xs128pp_seed(uint64_t seed);

} // namespace xoroshiro
} // namespace random
} // namespace qelcuda
