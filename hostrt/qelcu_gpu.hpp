// The one seam between the library and the GPU runtime. Every source includes this header for
// runtime operations; nothing above it knows which backend it is built for.
//
//   cuda backend : the real CUDA runtime (nvcc).
//   host backend : the project's own runtime layer (hostrt/host_runtime.hpp); kernels run on a
//                  pool of CPU threads.
//
// Kernel launch has one spelling in both backends:
//     qelcu_launch(kernel, nblocks, nthreads, args...);
// Both backends also provide:
//     int qelcu_runtime_check(std::string& error);   0, or 2 with one line in error
//     T* qelcu_host_new<T>(std::size_t n);           nothrow host array, released with delete[]
//     void qelcu_request_stop(bool stop);             asks kernel launches to stop early (host)
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <utility>

// Launch bounds of a kernel for nvcc's register allocation: at most `threads` threads per block,
// at least `min_blocks` blocks resident per multiprocessor. Nothing in the host backend.
#if defined(__CUDACC__)
#define QELCU_LAUNCH_BOUNDS(threads, min_blocks) __launch_bounds__(threads, min_blocks)
#else
#define QELCU_LAUNCH_BOUNDS(threads, min_blocks)
#endif

#if defined(QELCU_BACKEND_CUDA)

#include <cuda_runtime.h>

// The only place that writes the triple-chevron launch. Arguments are converted to the
// kernel's parameter types exactly as a direct launch does. Host-only .cpp sources, compiled by
// the C++ compiler, include the seam too but launch nothing.
#if defined(__CUDACC__)
template <typename... Params, typename... Args>
inline void qelcu_launch(void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    kernel<<<nblocks, nthreads>>>(std::forward<Args>(args)...);
}
#endif

// The CUDA runtime needs no settings of the program's environment.
inline int qelcu_runtime_check(std::string& error)
{
    error.clear();
    return 0;
}

// n default-initialised T on the host, or null when they cannot be allocated.
template <class T>
inline T* qelcu_host_new(std::size_t n)
{
    if (n > static_cast<std::size_t>(-1) / sizeof(T))
        return nullptr;
    return new (std::nothrow) T[n];
}

// A kernel on the device runs to its end: a run asked to stop stops between its passes.
inline void qelcu_request_stop(bool) {}

#elif defined(QELCU_BACKEND_HOST)

#include "host_runtime.hpp"

#else
#error "define QELCU_BACKEND_CUDA or QELCU_BACKEND_HOST (the build does this)"
#endif
