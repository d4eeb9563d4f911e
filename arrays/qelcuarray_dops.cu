#include "qelcuarray_dops.hpp"

#include "../random/qelcurandlcg.hpp"
#include "fwrite_ndarray.hpp"
#include "qelcuarray.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>

namespace qelcuda {

namespace {

// Grid of a two-stage reduction: one thread up to `small` elements, else `blocks` blocks of
// sqrt(N / blocks) threads (1 .. 512), so that every slot gets at least one element.
struct reduction_shape {
    int nblocks;
    int nthreads;
    int slots() const { return nblocks * nthreads; }
};

reduction_shape shape_for(int N, int small, int blocks)
{
    if (N <= small)
        return {1, 1};
    int t = static_cast<int>(sqrtf(static_cast<float>(N / blocks)));
    if (t < 1)
        t = 1;
    if (t > 512)
        t = 512;
    return {blocks, t};
}

__device__ inline long global_index()
{
    return static_cast<long>(blockIdx.x) * blockDim.x + threadIdx.x;
}

__device__ inline long global_stride()
{
    return static_cast<long>(gridDim.x) * blockDim.x;
}

// Slot arrays start at zero, so that a failed copy leaves known values.
template <typename T>
void fill_zero(T* a, int n)
{
    for (int i = 0; a != nullptr && i < n; ++i)
        a[i] = T(0);
}

double clock_msec(std::clock_t from, std::clock_t to)
{
    return static_cast<double>(to - from) / 1.0e6 * 1000.0;
}

} // namespace

template <typename T>
__global__ void dbuff_sum_kf(const T* buffer, int N, T* partial)
{
    const long I = global_index();
    const long S = global_stride();
    T sum = T(0);
    for (long i = I; i < N; i += S)
        sum = sum + buffer[i];
    partial[I] = sum;
}

template <typename T>
__global__ void dbuff_minmax_kf(const T* buffer, int N, T* dmax, T* dmin)
{
    const long I = global_index();
    const long S = global_stride();
    if (I >= N)
        return;
    for (long i = I; i < N; i += S) {
        const T v = buffer[i];
        if (i == I) {
            dmax[I] = v;
            dmin[I] = v;
        } else {
            if (v > dmax[I])
                dmax[I] = v;
            if (v < dmin[I])
                dmin[I] = v;
        }
    }
}

template <typename T>
__global__ void dbuff_setall_kf(T* buffer, int N, T value)
{
    const long S = global_stride();
    for (long i = global_index(); i < N; i += S)
        buffer[i] = value;
}

template <typename T>
T dbuff_sum(const T* buffer, int N)
{
    if (buffer == nullptr || N <= 0)
        return T(0);
    const reduction_shape shape = shape_for(N, 100, 10);
    const int P = shape.slots();
    T* partial = qelcu_host_new<T>(static_cast<size_t>(P));
    fill_zero(partial, P);
    T* dpartial = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&dpartial), sizeof(T) * static_cast<size_t>(P));

    // Without the slot arrays there is nothing to reduce: report and return the empty sum.
    if (partial != nullptr && dpartial != nullptr)
        qelcu_launch(dbuff_sum_kf<T>, shape.nblocks, shape.nthreads, buffer, N, dpartial);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess)
        std::printf("qelcu::dbuff_sum error: %s\n", cudaGetErrorString(err));
    else if (partial == nullptr)
        std::printf("qelcu::dbuff_sum error: %s\n", "could not allocate the host slot array");

    T sum = T(0);
    if (partial != nullptr && dpartial != nullptr) {
        cudaMemcpy(partial, dpartial, sizeof(T) * static_cast<size_t>(P), cudaMemcpyDeviceToHost);
        for (int j = 0; j < P; ++j)
            sum = sum + partial[j];
    }
    cudaFree(dpartial);
    delete[] partial;
    return sum;
}

template <typename T>
void dbuff_minmax(const T* buffer, int N, T* min, T* max)
{
    if (buffer == nullptr || N <= 0) {
        if (min != nullptr)
            *min = T(0);
        if (max != nullptr)
            *max = T(0);
        return;
    }
    const reduction_shape shape = shape_for(N, 25, 25);
    const int P = shape.slots();
    T* hmax = qelcu_host_new<T>(static_cast<size_t>(P));
    T* hmin = qelcu_host_new<T>(static_cast<size_t>(P));
    fill_zero(hmax, P);
    fill_zero(hmin, P);
    T* dmax = nullptr;
    T* dmin = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&dmax), sizeof(T) * static_cast<size_t>(P));
    cudaMalloc(reinterpret_cast<void**>(&dmin), sizeof(T) * static_cast<size_t>(P));
    const bool ready = hmax != nullptr && hmin != nullptr && dmax != nullptr && dmin != nullptr;

    if (ready)
        qelcu_launch(dbuff_minmax_kf<T>, shape.nblocks, shape.nthreads, buffer, N, dmax, dmin);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess)
        std::printf("qelcu::dbuff_minmax error: %s\n", cudaGetErrorString(err));
    else if (hmax == nullptr || hmin == nullptr)
        std::printf("qelcu::dbuff_minmax error: %s\n", "could not allocate the host slot arrays");

    // Without the slot arrays the bounds are those of an empty buffer.
    T lo = T(0);
    T hi = T(0);
    if (ready) {
        cudaMemcpy(hmax, dmax, sizeof(T) * static_cast<size_t>(P), cudaMemcpyDeviceToHost);
        cudaMemcpy(hmin, dmin, sizeof(T) * static_cast<size_t>(P), cudaMemcpyDeviceToHost);
        hi = hmax[0];
        lo = hmin[0];
        for (int j = 1; j < P; ++j) {
            if (hmax[j] > hi)
                hi = hmax[j];
            if (hmin[j] < lo)
                lo = hmin[j];
        }
    }
    if (min != nullptr)
        *min = lo;
    if (max != nullptr)
        *max = hi;
    cudaFree(dmax);
    cudaFree(dmin);
    delete[] hmax;
    delete[] hmin;
}

template <typename T>
void dbuff_setall(T* buffer, int N, T value, int nblocks, int nthreads)
{
    if (buffer == nullptr || N <= 0)
        return;
    qelcu_launch(dbuff_setall_kf<T>, nblocks, nthreads, buffer, N, value);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess)
        std::printf("qelcu::dbuff_setall error: %s\n", cudaGetErrorString(err));
}

template float dbuff_sum<float>(const float*, int);
template void dbuff_minmax<float>(const float*, int, float*, float*);
template void dbuff_setall<float>(float*, int, float, int, int);
template __global__ void dbuff_sum_kf<float>(const float*, int, float*);
template __global__ void dbuff_minmax_kf<float>(const float*, int, float*, float*);
template __global__ void dbuff_setall_kf<float>(float*, int, float);

__global__ void dbuff_rand_dpr32_kf(float* buffer, int N, int* seeds)
{
    const long I = global_index();
    const long S = global_stride();
    int seed = seeds[I];
    for (long i = I; i < N; i += S)
        buffer[i] = random::lcg::dpr32_randf(&seed);
}

__global__ void dbuff_rand_dpr32n_kf(float* buffer, int N, int* seeds)
{
    const long I = global_index();
    const long S = global_stride();
    int seed = seeds[I];
    for (long i = I; i < N; i += S)
        buffer[i] = random::lcg::dpr32_randnf(&seed);
}

namespace {

// Chains one seed per GPU thread from *seed, sends them and runs the fill kernel.
void dpr32_fill(void (*kernel)(float*, int, int*), float* buffer, int N, int* seed, int nblocks,
                int nthreads)
{
    if (buffer == nullptr || N <= 0)
        return;
    const long P = static_cast<long>(nblocks) * nthreads;
    // A non-positive grid has no seeds; its launch fails and is reported below.
    const long nseeds = P > 0 ? P : 0;
    int* seeds = qelcu_host_new<int>(static_cast<size_t>(nseeds));
    if (seeds == nullptr) {
        std::printf("qelcu::dbuff_rand_dpr32 error: %s\n", "could not allocate the seed array");
        return;
    }
    int* dseeds = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&dseeds), sizeof(int) * static_cast<size_t>(nseeds));
    if (nseeds > 0 && dseeds == nullptr) {
        const cudaError_t err = cudaGetLastError();
        std::printf("qelcu::dbuff_rand_dpr32 error: %s\n", cudaGetErrorString(err));
        delete[] seeds;
        return;
    }

    int s = seed != nullptr ? *seed : 1;
    for (long j = 0; j < nseeds; ++j) {
        // 32-bit wrapping s + j + 1.
        s = static_cast<int>(static_cast<unsigned>(s) + static_cast<unsigned>(j) + 1u);
        random::lcg::dpr32_nextseed(&s);
        seeds[j] = s;
    }
    cudaMemcpy(dseeds, seeds, sizeof(int) * static_cast<size_t>(nseeds), cudaMemcpyHostToDevice);
    if (seed != nullptr)
        *seed = s;

    qelcu_launch(kernel, nblocks, nthreads, buffer, N, dseeds);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess)
        std::printf("qelcu::dbuff_rand_dpr32 error: %s\n", cudaGetErrorString(err));

    cudaFree(dseeds);
    delete[] seeds;
}

} // namespace

void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads)
{
    dpr32_fill(dbuff_rand_dpr32_kf, buffer, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads)
{
    dpr32_fill(dbuff_rand_dpr32n_kf, buffer, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float*, int, long*, int, int)
{
}

int test_dbuff_rand_dpr32()
{
    std::printf("Tests of dbuff_rand_dpr32...\n");
    const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    FILE* fp = std::fopen(path, "w+");
    if (fp == nullptr) {
        std::printf("Error: Could not open %s for writing.\n", path);
        return qelcu_failure;
    }

    const int rows = 5000;
    const int cols = 5000;
    const int N = rows * cols;
    int seed = 15;
    cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = rows;
    shape.data[1] = cols;
    cuarray<float> host;
    host.resize(N);
    float* dbuffer = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&dbuffer), sizeof(float) * static_cast<size_t>(N));

    struct Fill {
        void (*fill)(float*, int, int*, int, int);
        const char* time_format;
    };
    const Fill fills[2] = {{dbuff_rand_dpr32, "dbuff_rand_dpr32 exec time: %1.3f msec\n"},
                           {dbuff_rand_dpr32n, "dbuff_rand_dpr32n exec time: %1.3f msec\n"}};
    bool written = true;
    for (const Fill& f : fills) {
        const std::clock_t t0 = std::clock();
        f.fill(dbuffer, N, &seed, qelcu_defnblocks, qelcu_defnthreads);
        const std::clock_t t1 = std::clock();
        cudaMemcpy(host.data, dbuffer, sizeof(float) * static_cast<size_t>(N), cudaMemcpyDeviceToHost);
        const std::clock_t t2 = std::clock();
        std::printf(f.time_format, clock_msec(t0, t1));
        std::printf("copy (%d,%d) to host time: %1.3f msec\n", rows, cols, clock_msec(t1, t2));
        written = fwrite_ndarray(fp, &shape, &host) == qelcu_success && written;
    }

    written = std::fclose(fp) == 0 && written;
    cudaFree(dbuffer);
    if (written)
        return qelcu_success;
    std::remove(path);
    std::printf("Error: Could not write %s.\n", path);
    return qelcu_failure;
}

} // namespace qelcuda
