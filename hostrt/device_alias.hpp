// Host memory used in place as device memory where the two are one (the host backend), so that a
// caller's array is read by the kernels without a copy. On a GPU there is no such alias.
#pragma once

#include "qelcu_gpu.hpp"

#include <cstddef>

// Returns a device pointer to the bytes of host memory at host, or null when the device cannot
// read host memory directly and the caller must copy.
inline const void* qelcu_device_alias(const void* host, std::size_t bytes)
{
    (void)bytes;
#if defined(QELCU_BACKEND_CUDA)
    (void)host;
    return nullptr;
#else
    return host;
#endif
}

