// Distributions on an xoroshiro64** state: raw words, bounded integers, uniform and normal
// floats and doubles. Every function advances the state it is given; on the host a null state
// means global_randstate. Device code always passes a state of its own.
#pragma once

#include "../qelcu_constants.hpp"
#include "qelxoroshiro.hpp"

#include <cstdint>

namespace qelcuda {
namespace random {

using xoroshiro::xs64ss_state;

// The library's host stream, xs64ss_state(0) at start.
extern xs64ss_state global_randstate;

void rand_seed(uint32_t seed);

// Adds n to the first word and takes one step: how fills derive distinct per-thread states.
__host__ __device__ void rand_state_increment(int n, xs64ss_state* st);
__host__ __device__ void rand_next(xs64ss_state* st);

__host__ __device__ uint32_t randui32(xs64ss_state* st);
// lo + (16 bits of the draw) mod (hi - lo); lo when hi == lo.
__host__ __device__ int randint(int lo, int hi, xs64ss_state* st);
// Uniform in [0, 1] (float rounding can give 1.0).
__host__ __device__ float randf(xs64ss_state* st);
// Uniform in [0, 1).
__host__ __device__ double rand(xs64ss_state* st);
// Standard normal from the cosine branch of Box-Muller; two draws per value.
__host__ __device__ float randnf(xs64ss_state* st);
__host__ __device__ double randn(xs64ss_state* st);

} // namespace random
} // namespace qelcuda
