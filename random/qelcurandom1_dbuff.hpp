// Random fills of device buffers. Every GPU thread of a fixed launch shape (blocks of 128
// threads, N / 131072 + 1 blocks) gets its own state, derived on the host from the caller's
// state, so a given state gives the same buffer on every machine; the caller's state is advanced
// past all of them.
#pragma once

#include "../qelcu_constants.hpp"
#include "qelcurandom1.hpp"

namespace qelcuda {
namespace random {

// Device fills of N elements; st null means global_randstate. GPU errors are printed; the
// result is always 1.
int dbuff_randf(float* buffer, int N, xs64ss_state* st);
int dbuff_rand(double* buffer, int N, xs64ss_state* st);
int dbuff_randnf(float* buffer, int N, xs64ss_state* st);
int dbuff_randn(double* buffer, int N, xs64ss_state* st);
int dbuff_randint(int* buffer, int N, int lo, int hi, xs64ss_state* st);

__global__ void dbuff_randf_kf(float* buffer, int N, xs64ss_state* states);
__global__ void dbuff_rand_kf(double* buffer, int N, xs64ss_state* states);
__global__ void dbuff_randnf_kf(float* buffer, int N, xs64ss_state* states);
__global__ void dbuff_randn_kf(double* buffer, int N, xs64ss_state* states);
__global__ void dbuff_randint_kf(int* buffer, int N, int lo, int hi, xs64ss_state* states);

} // namespace random
} // namespace qelcuda
