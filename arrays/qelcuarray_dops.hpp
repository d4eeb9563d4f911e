// Operations on a plain device buffer of N elements: sum, minimum and maximum, set-all, and
// fills from the 32-bit linear congruential generator. The reductions are two-stage: each GPU
// thread reduces its strided share into its own slot, the host finishes in slot order.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

// Sum of the N elements (0 for a null buffer or N <= 0). Instantiated for float.
template <typename T>
T dbuff_sum(const T* buffer, int N);

// Smallest element to *min, largest to *max; either pointer may be null. A null buffer or
// N <= 0 gives 0. Instantiated for float.
template <typename T>
void dbuff_minmax(const T* buffer, int N, T* min, T* max);

// Sets every element to value. Instantiated for float.
template <typename T>
void dbuff_setall(T* buffer, int N, T value, int nblocks = qelcu_defnblocks,
                  int nthreads = qelcu_defnthreads);

// Uniform floats in [0, 1] (normal floats for the n variant), one LCG seed per GPU thread
// chained from *seed (1 when seed is null); *seed is advanced so a second call continues.
void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks = qelcu_defnblocks,
                      int nthreads = qelcu_defnthreads);
void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks = qelcu_defnblocks,
                       int nthreads = qelcu_defnthreads);
// Placeholder: does nothing.
void dbuff_rand_dpr64(float* buffer, int N, long* seed, int nblocks = qelcu_defnblocks,
                      int nthreads = qelcu_defnthreads);

template <typename T>
__global__ void dbuff_sum_kf(const T* buffer, int N, T* partial);
template <typename T>
__global__ void dbuff_minmax_kf(const T* buffer, int N, T* dmax, T* dmin);
template <typename T>
__global__ void dbuff_setall_kf(T* buffer, int N, T value);
__global__ void dbuff_rand_dpr32_kf(float* buffer, int N, int* seeds);
__global__ void dbuff_rand_dpr32n_kf(float* buffer, int N, int* seeds);

// Self-check and timing of the two LCG fills; writes ./test_scripts/test_dbuff_rand_dpr32.bin.
// Returns qelcu_failure when the file could not be opened or written in full (an incomplete one
// is removed), else qelcu_success.
int test_dbuff_rand_dpr32();

} // namespace qelcuda
