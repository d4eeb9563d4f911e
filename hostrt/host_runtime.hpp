// Host runtime layer: the GPU runtime operations the system uses, implemented on the CPU.
// Kernels run on a pool of worker threads; device memory is host memory kept in a registry of
// live allocations, so that bad frees and out-of-bounds copies are refused instead of
// corrupting memory. Included only through qelcu_gpu.hpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

// Qualifiers have no meaning on the host.
#define __host__
#define __device__
#define __global__

// The system's kernels use neither shared memory nor barriers; refuse them rather than
// emulate them wrongly.
#define __shared__ static_assert(false, "__shared__ memory is not available in the host backend");
void __syncthreads() = delete;

// The index variables a kernel reads, set for each simulated GPU thread.
struct qelcu_index3 {
    unsigned int x, y, z;
};
extern thread_local qelcu_index3 threadIdx;
extern thread_local qelcu_index3 blockIdx;
extern thread_local qelcu_index3 blockDim;
extern thread_local qelcu_index3 gridDim;

enum cudaError {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInvalidDevice = 101,
    cudaErrorLaunchStopped = 1000, // the host runtime's own: a launch cut short by qelcu_request_stop
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

// Every failing call below also records its error for cudaGetLastError (per host thread).
// cudaMalloc: size 0 succeeds with a null pointer; a failure leaves *ptr null.
cudaError_t cudaMalloc(void** ptr, std::size_t size);
template <typename T>
inline cudaError_t cudaMalloc(T** ptr, std::size_t size)
{
    return cudaMalloc(reinterpret_cast<void**>(ptr), size);
}
// cudaFree: null is accepted; a pointer that is not a live allocation is refused.
cudaError_t cudaFree(void* ptr);
// cudaMemcpy: every device side must lie inside one live allocation; otherwise nothing is copied.
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
const char* cudaGetErrorString(cudaError_t error);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);

namespace qelcu_host {

// Checks a launch configuration; records cudaErrorInvalidConfiguration and returns false when
// the grid or block is empty or the block exceeds 1024 threads.
bool launch_config_valid(long long nblocks, long long nthreads);

// Runs run_block(ctx, b) once for every block b of the grid on the worker pool and returns when
// all blocks are done. Consecutive blocks are handed out in tiles.
void run_grid(unsigned nblocks, void (*run_block)(void* ctx, unsigned block), void* ctx);

// A stop asked from any thread: while it holds, every kernel launch skips the blocks it has not
// begun and records cudaErrorLaunchStopped, so that the run's next check fails. Sorts and scans
// (run_grid alone) are not cut short, so that no data is left half-made without an error.
std::atomic<bool>& stop_flag();
inline bool stop_asked()
{
    return stop_flag().load(std::memory_order_relaxed);
}
// Records cudaErrorLaunchStopped for the calling thread.
void record_stopped();

// Worker threads of the pool: QELCU_HOST_THREADS, else every hardware thread. When the platform
// refuses a thread, the pool runs on those it could start (at least the calling thread) and says
// so once on standard error.
int worker_count();
// Resizes the pool (n >= 1); used by benchmarks to compare one worker with all.
void set_worker_count(int n);

// Counts one host allocation of qelcu_host_new; false when the failure switch makes it fail.
bool host_allocation_allowed();

// Test hooks. fail_allocation(k): the k-th allocation from now on fails (k >= 1; 0 disables);
// cudaMalloc and qelcu_host_new count alike.
void fail_allocation(int k);
// fail_thread_start(k): the k-th worker thread started from now on is refused (0 disables).
void fail_thread_start(int k);
// Number of allocations so far (cudaMalloc and qelcu_host_new), live device allocations and
// their bytes.
long long allocation_calls();
long long live_allocations();
long long live_bytes();

} // namespace qelcu_host

// 0 when QELCU_HOST_THREADS is unset or a worker count from 1 to 4096; otherwise 2, with a line
// naming the variable in error. Programs call it before any work.
int qelcu_runtime_check(std::string& error);

// n default-initialised T on the host, or null when they cannot be allocated or the failure
// switch hits this allocation. Released with delete[].
template <class T>
inline T* qelcu_host_new(std::size_t n)
{
    if (!qelcu_host::host_allocation_allowed())
        return nullptr;
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
        return nullptr;
    return new (std::nothrow) T[n];
}

namespace qelcu_host {

// Runs kernel over the grid: once for every simulated thread, or (whole_blocks) once per block
// with threadIdx 0, for kernels that handle their block's threads as one batch. Arguments are
// converted to the kernel's parameter types and copied once at launch.
template <bool whole_blocks, typename... Params, typename... Args>
inline void launch_grid(void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    static_assert(sizeof...(Params) == sizeof...(Args), "wrong number of kernel arguments");
    using Arguments = std::tuple<std::decay_t<Params>...>;
    struct Launch {
        void (*kernel)(Params...);
        Arguments arguments;
        unsigned nblocks;
        unsigned nthreads;
    };
    Launch launch{kernel, Arguments(std::forward<Args>(args)...), static_cast<unsigned>(nblocks),
                  static_cast<unsigned>(nthreads)};
    auto run_block = [](void* ctx, unsigned block) {
        if (stop_asked())
            return;
        const Launch& l = *static_cast<const Launch*>(ctx);
        gridDim = {l.nblocks, 1, 1};
        blockDim = {l.nthreads, 1, 1};
        blockIdx = {block, 0, 0};
        const unsigned calls = whole_blocks ? 1u : l.nthreads;
        for (unsigned t = 0; t < calls; ++t) {
            threadIdx = {t, 0, 0};
            std::apply(l.kernel, l.arguments);
        }
    };
    run_grid(launch.nblocks, run_block, &launch);
    if (stop_asked())
        record_stopped();
}

} // namespace qelcu_host

// Asks running and later kernel launches to stop (true) until it is withdrawn (false).
inline void qelcu_request_stop(bool stop)
{
    qelcu_host::stop_flag().store(stop, std::memory_order_relaxed);
}

// The one launch spelling of the system; every simulated thread receives its own copy of the
// arguments.
template <typename... Params, typename... Args>
inline void qelcu_launch(void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    if (!qelcu_host::launch_config_valid(nblocks, nthreads))
        return;
    qelcu_host::launch_grid<false>(kernel, nblocks, nthreads, std::forward<Args>(args)...);
}
