// Host-readable contents of a device buffer. Where device memory is host memory (the host
// backend) that is the buffer itself; on a GPU the bytes are copied into a host staging buffer.
#pragma once

#include "qelcu_gpu.hpp"

#include <vector>

// Returns a host pointer to the bytes of dev, or null (with the error recorded for
// cudaGetLastError) when the copy fails.
inline const void* qelcu_host_view(const void* dev, std::size_t bytes, std::vector<char>& staging)
{
    if (bytes == 0)
        return dev;
#if defined(QELCU_BACKEND_CUDA)
    try {
        staging.resize(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (cudaMemcpy(staging.data(), dev, bytes, cudaMemcpyDeviceToHost) != cudaSuccess)
        return nullptr;
    return staging.data();
#else
    (void)staging;
    return dev;
#endif
}
