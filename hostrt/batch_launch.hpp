// Kernels that handle a batch of consecutive GPU threads in one call.
//
// On the GPU every thread is a batch of one. In the host backend one call runs all the threads of
// a block, so that a kernel can work on its threads' data as arrays (structure of arrays) that the
// compiler vectorises, while every thread still computes exactly what it computes alone.
//
//     qelcu_launch_batched(kernel, nblocks, nthreads, args...);   // nthreads <= qelcu_batch_max
//     // in the kernel: threads qelcu_batch_first() .. qelcu_batch_first() + qelcu_batch_size() - 1
#pragma once

#include "qelcu_gpu.hpp"

#if defined(QELCU_BACKEND_CUDA)

constexpr int qelcu_batch_max = 1;

__device__ inline long qelcu_batch_first()
{
    return (long)(blockIdx.x * blockDim.x + threadIdx.x);
}

__device__ inline int qelcu_batch_size()
{
    return 1;
}

template <typename... Params, typename... Args>
inline void qelcu_launch_batched(void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    qelcu_launch(kernel, nblocks, nthreads, std::forward<Args>(args)...);
}

#else

constexpr int qelcu_batch_max = 256;

__device__ inline long qelcu_batch_first()
{
    return (long)(blockIdx.x * blockDim.x);
}

__device__ inline int qelcu_batch_size()
{
    return (int)blockDim.x;
}

// Validates the configuration as qelcu_launch does (and refuses blocks beyond the batch), then runs
// the kernel once per block.
template <typename... Params, typename... Args>
inline void qelcu_launch_batched(void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    if (!qelcu_host::launch_config_valid(nblocks, nthreads > qelcu_batch_max ? 1025 : nthreads))
        return;
    qelcu_host::launch_grid<true>(kernel, nblocks, nthreads, std::forward<Args>(args)...);
}

#endif
