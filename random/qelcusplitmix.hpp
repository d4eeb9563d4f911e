// SplitMix seeding functions: expand one seed word into a stream of well-mixed words.
#pragma once

#include "../qelcu_constants.hpp"

#include <cstdint>

namespace qelcuda {
namespace random {
namespace xoroshiro {

// Advances the state by the golden-ratio increment and returns the mixed 32-bit word.
__host__ __device__ uint32_t splitmix32_next(uint32_t* state);

// Advances the state without producing a word.
__host__ __device__ void splitmix64_next(uint64_t* state);

// The SplitMix64 step: advances the state and returns the mixed 64-bit word.
__host__ __device__ uint64_t splitmix64_nextint(uint64_t* state);

} // namespace xoroshiro
} // namespace random
} // namespace qelcuda
