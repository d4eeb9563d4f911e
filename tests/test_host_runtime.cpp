// The host runtime layer: launches, errors, copies and the device allocation registry.
#include "test_support.hpp"

#include <atomic>
#include <vector>

namespace {

using qelcu_test::DeviceMemoryGuard;

// Each simulated thread records its indices in its own slot.
__global__ void record_indices_kf(unsigned* seen, int* hits, unsigned* dims)
{
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    seen[i] = blockIdx.x * 10000u + threadIdx.x;
    hits[i] += 1;
    if (i == 0) {
        dims[0] = gridDim.x;
        dims[1] = blockDim.x;
    }
}

// Arguments are copies: a thread changing its parameter changes nobody else's.
__global__ void private_arguments_kf(int counter, int* out)
{
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    counter += 1;
    out[i] = counter;
}

__global__ void count_runs_kf(std::atomic<int>* runs) { runs->fetch_add(1); }

class HostRuntime : public DeviceMemoryGuard {};

TEST_F(HostRuntime, EverySimulatedThreadRunsOnceWithItsIndices)
{
    struct Shape { int blocks, threads; };
    for (Shape s : {Shape{1, 1}, Shape{3, 7}, Shape{477, 256}, Shape{1000, 1024}, Shape{2, 1}}) {
        const size_t n = static_cast<size_t>(s.blocks) * s.threads;
        std::vector<unsigned> seen(n, ~0u);
        std::vector<int> hits(n, 0);
        unsigned dims[2] = {0, 0};
        qelcu_launch(record_indices_kf, s.blocks, s.threads, seen.data(), hits.data(), dims);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(dims[0], unsigned(s.blocks));
        EXPECT_EQ(dims[1], unsigned(s.threads));
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(hits[i], 1) << "thread " << i;
            ASSERT_EQ(seen[i], (i / s.threads) * 10000u + i % s.threads);
        }
    }
}

TEST_F(HostRuntime, KernelArgumentsAreCopiedPerThread)
{
    std::vector<int> out(64, 0);
    qelcu_launch(private_arguments_kf, 4, 16, 41, out.data());
    for (int v : out)
        EXPECT_EQ(v, 42);
}

TEST_F(HostRuntime, InvalidLaunchConfigurationRunsNothingAndIsReported)
{
    struct Shape { int blocks, threads; };
    for (Shape s : {Shape{0, 256}, Shape{1, 0}, Shape{1, 1025}, Shape{-1, 32}, Shape{4, -5}}) {
        std::atomic<int> runs{0};
        qelcu_launch(count_runs_kf, s.blocks, s.threads, &runs);
        EXPECT_EQ(runs.load(), 0);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the error is cleared once read";
    }
    std::atomic<int> runs{0};
    qelcu_launch(count_runs_kf, 1, 1024, &runs);
    EXPECT_EQ(runs.load(), 1024);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(HostRuntime, CopiesBothWaysAndWithinTheDevice)
{
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 8 * sizeof(int)), cudaSuccess);
    ASSERT_NE(d, nullptr);
    const int src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int back[8] = {};
    EXPECT_EQ(cudaMemcpy(d, src, sizeof src, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(d, d + 4, 4 * sizeof(int), cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
    const int expect[8] = {5, 6, 7, 8, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(back[i], expect[i]);
    // A copy that ends exactly at the end of the allocation is fine.
    EXPECT_EQ(cudaMemcpy(d + 7, src, sizeof(int), static_cast<cudaMemcpyKind>(1)), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(HostRuntime, RegistryRefusesBadPointersAndOverruns)
{
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(int)), cudaSuccess);
    int host[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    int local = 0;

    EXPECT_EQ(cudaMemcpy(d, host, 5 * sizeof(int), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(d + 1, host, 4 * sizeof(int), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(host, d, 5 * sizeof(int), cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(host[4], 9) << "a refused copy touches no memory";
    EXPECT_EQ(cudaMemcpy(&local, host, sizeof(int), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(nullptr, host, sizeof(int), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(d, host, sizeof(int), static_cast<cudaMemcpyKind>(7)),
              cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection) << "the latest error is kept";

    EXPECT_EQ(cudaFree(&local), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaFree(d + 1), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidDevicePointer) << "double free is refused";
    EXPECT_EQ(cudaMemcpy(host, d, sizeof(int), cudaMemcpyDeviceToHost), cudaErrorInvalidValue)
        << "freed memory is no longer a device buffer";
    EXPECT_STRNE(cudaGetErrorString(cudaErrorInvalidValue), "");
}

TEST_F(HostRuntime, AllocationFailureSwitchFailsExactlyTheKthAllocation)
{
    void* p[4] = {};
    qelcu_host::fail_allocation(3);
    EXPECT_EQ(cudaMalloc(&p[0], 16), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&p[1], 16), cudaSuccess);
    p[2] = &p;
    EXPECT_EQ(cudaMalloc(&p[2], 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(p[2], nullptr) << "a failed allocation leaves the pointer null";
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&p[3], 16), cudaSuccess) << "only the k-th allocation fails";
    for (void* q : p)
        EXPECT_EQ(cudaFree(q), cudaSuccess);
}

TEST_F(HostRuntime, ZeroSizeAllocationAndLiveCounts)
{
    void* p = &p;
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
    EXPECT_EQ(p, nullptr);
    const long long live = qelcu_host::live_allocations();
    const long long bytes = qelcu_host::live_bytes();
    ASSERT_EQ(cudaMalloc(&p, 1000), cudaSuccess);
    EXPECT_EQ(qelcu_host::live_allocations(), live + 1);
    EXPECT_EQ(qelcu_host::live_bytes(), bytes + 1000);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(qelcu_host::live_bytes(), bytes);
}

TEST_F(HostRuntime, SingleDeviceSelection)
{
    int dev = -1;
    EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
    EXPECT_EQ(dev, 0);
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
    EXPECT_EQ(dev, 0);
}

TEST_F(HostRuntime, PoolSizeCanChangeBetweenLaunches)
{
    const int workers = qelcu_host::worker_count();
    std::atomic<int> warmup{0};
    qelcu_launch(count_runs_kf, 64, 32, &warmup); // workers that start later must not redo it
    for (int n : {1, 3, 4, 2, workers, workers}) {
        qelcu_host::set_worker_count(n);
        EXPECT_EQ(qelcu_host::worker_count(), n);
        std::atomic<int> runs{0};
        qelcu_launch(count_runs_kf, 100, 33, &runs);
        EXPECT_EQ(runs.load(), 3300);
    }
}

} // namespace
