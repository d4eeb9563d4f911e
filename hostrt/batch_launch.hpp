// Kernels that handle a batch of consecutive GPU threads in one call.
//
// On the GPU every thread is a batch of one. In the host backend one call runs all the threads of
// a block, so that a kernel can work on its threads' data as arrays (structure of arrays) that the
// compiler vectorises, while every thread still computes exactly what it computes alone.
//
//     qelcu_launch_batched(kernel, nblocks, nthreads, args...);   // nthreads <= qelcu_batch_max
//     // in the kernel: threads qelcu_batch_first() .. qelcu_batch_first() + qelcu_batch_size() - 1
//
// A kernel may fix its batch width B (a template argument of these functions, the backend's
// qelcu_batch_max by default): a width of 1 is the GPU's form, one call per thread, on any backend,
// so that the host runs the code a GPU thread runs.
#pragma once

#include "qelcu_gpu.hpp"

#if defined(QELCU_BACKEND_CUDA)

constexpr int qelcu_batch_max = 1;

// Every width is one thread per call on the GPU.
template <int B = qelcu_batch_max>
__device__ inline long qelcu_batch_first()
{
    return (long)(blockIdx.x * blockDim.x + threadIdx.x);
}

template <int B = qelcu_batch_max>
__device__ inline int qelcu_batch_size()
{
    return 1;
}

template <int B = qelcu_batch_max, typename... Params, typename... Args>
inline void qelcu_launch_batched(void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    qelcu_launch(kernel, nblocks, nthreads, std::forward<Args>(args)...);
}

#else

constexpr int qelcu_batch_max = 256;

template <int B = qelcu_batch_max>
__device__ inline long qelcu_batch_first()
{
    if constexpr (B == 1)
        return (long)(blockIdx.x * blockDim.x + threadIdx.x);
    else
        return (long)(blockIdx.x * blockDim.x);
}

template <int B = qelcu_batch_max>
__device__ inline int qelcu_batch_size()
{
    if constexpr (B == 1)
        return 1;
    else
        return (int)blockDim.x;
}

// Validates the configuration as qelcu_launch does (and refuses blocks beyond the batch), then runs
// the kernel once per block, or once per thread for a width of 1.
template <int B = qelcu_batch_max, typename... Params, typename... Args>
inline void qelcu_launch_batched(void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    static_assert(B >= 1, "a batch holds at least one thread");
    if constexpr (B == 1) {
        qelcu_launch(kernel, nblocks, nthreads, std::forward<Args>(args)...);
    } else {
        if (!qelcu_host::launch_config_valid(nblocks, nthreads > B ? 1025 : nthreads))
            return;
        qelcu_host::launch_grid<true>(kernel, nblocks, nthreads, std::forward<Args>(args)...);
    }
}

#endif
