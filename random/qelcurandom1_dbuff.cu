#include "qelcurandom1_dbuff.hpp"

#include "../arrays/qelcuarray.hpp"

#include <cstdio>

namespace qelcuda {
namespace random {

namespace {

constexpr int fill_nthreads = 128;
constexpr long fill_items_per_block = 131072;

// Thread I owns state I and the elements I, I + S, ... below N. The state is worked on in a
// local copy and not written back.
template <typename T, typename Draw>
__device__ inline void fill_strided(T* buffer, int N, const xs64ss_state* states, Draw draw)
{
    const long I = static_cast<long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long S = static_cast<long>(gridDim.x) * blockDim.x;
    xs64ss_state st = states[I];
    for (long i = I; i < N; i += S)
        buffer[i] = draw(&st);
}

struct randf_draw {
    __device__ float operator()(xs64ss_state* st) const { return randf(st); }
};
struct rand_draw {
    __device__ double operator()(xs64ss_state* st) const { return rand(st); }
};
struct randnf_draw {
    __device__ float operator()(xs64ss_state* st) const { return randnf(st); }
};
struct randn_draw {
    __device__ double operator()(xs64ss_state* st) const { return randn(st); }
};
struct randint_draw {
    int lo, hi;
    __device__ int operator()(xs64ss_state* st) const { return randint(lo, hi, st); }
};

// Sizes the grid, derives one state per GPU thread from st (advancing st past them), sends the
// states and runs launch(nblocks, device states). Shared by the five fills.
template <typename Launch>
int fill(const void* buffer, int N, xs64ss_state* st, const Launch& launch)
{
    if (st == nullptr)
        st = &global_randstate;
    const long nblocks = (static_cast<long>(N) + fill_items_per_block) / fill_items_per_block;
    const long P = nblocks * fill_nthreads;
    // A negative N can give an empty or negative grid: no states then, and the launch fails.
    const int nstates = P > 0 ? static_cast<int>(P) : 0;

    cuarray<xs64ss_state> states;
    states.resize(nstates);
    xs64ss_state* dstates = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&dstates), sizeof(xs64ss_state) * static_cast<size_t>(nstates));

    for (int j = 0; j < nstates; ++j) {
        states.data[j] = *st;
        rand_state_increment(j, &states.data[j]);
    }
    rand_state_increment(static_cast<int>(P), st);

    cudaMemcpy(dstates, states.data, sizeof(xs64ss_state) * static_cast<size_t>(nstates),
               cudaMemcpyHostToDevice);
    // A kernel never runs without its states or its buffer (on a GPU it would fault, on the host
    // crash): the pending allocation error, or an invalid argument, is reported instead.
    const bool runnable = (nstates == 0 || dstates != nullptr) && (buffer != nullptr || N <= 0);
    if (runnable)
        launch(static_cast<int>(nblocks), dstates);
    cudaDeviceSynchronize();
    cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess && !runnable)
        err = cudaErrorInvalidValue;
    if (err != cudaSuccess)
        std::printf("dbuff_randf: cuda error %s\n", cudaGetErrorString(err));

    cudaFree(dstates);
    return 1;
}

} // namespace

__global__ void dbuff_randf_kf(float* buffer, int N, xs64ss_state* states)
{
    fill_strided(buffer, N, states, randf_draw());
}

__global__ void dbuff_rand_kf(double* buffer, int N, xs64ss_state* states)
{
    fill_strided(buffer, N, states, rand_draw());
}

__global__ void dbuff_randnf_kf(float* buffer, int N, xs64ss_state* states)
{
    fill_strided(buffer, N, states, randnf_draw());
}

__global__ void dbuff_randn_kf(double* buffer, int N, xs64ss_state* states)
{
    fill_strided(buffer, N, states, randn_draw());
}

__global__ void dbuff_randint_kf(int* buffer, int N, int lo, int hi, xs64ss_state* states)
{
    fill_strided(buffer, N, states, randint_draw{lo, hi});
}

int dbuff_randf(float* buffer, int N, xs64ss_state* st)
{
    return fill(buffer, N, st, [&](int nblocks, xs64ss_state* d) {
        qelcu_launch(dbuff_randf_kf, nblocks, fill_nthreads, buffer, N, d);
    });
}

int dbuff_rand(double* buffer, int N, xs64ss_state* st)
{
    return fill(buffer, N, st, [&](int nblocks, xs64ss_state* d) {
        qelcu_launch(dbuff_rand_kf, nblocks, fill_nthreads, buffer, N, d);
    });
}

int dbuff_randnf(float* buffer, int N, xs64ss_state* st)
{
    return fill(buffer, N, st, [&](int nblocks, xs64ss_state* d) {
        qelcu_launch(dbuff_randnf_kf, nblocks, fill_nthreads, buffer, N, d);
    });
}

int dbuff_randn(double* buffer, int N, xs64ss_state* st)
{
    return fill(buffer, N, st, [&](int nblocks, xs64ss_state* d) {
        qelcu_launch(dbuff_randn_kf, nblocks, fill_nthreads, buffer, N, d);
    });
}

int dbuff_randint(int* buffer, int N, int lo, int hi, xs64ss_state* st)
{
    return fill(buffer, N, st, [&](int nblocks, xs64ss_state* d) {
        qelcu_launch(dbuff_randint_kf, nblocks, fill_nthreads, buffer, N, lo, hi, d);
    });
}

} // namespace random
} // namespace qelcuda
