// The number of worker threads that run kernels now, so that a caller that changes it for one run
// can put it back; on a GPU there is no such setting.
#pragma once

#include "qelcu_gpu.hpp"

// The host backend's pool size, or 0 on a GPU.
inline int qelcu_worker_count()
{
#if defined(QELCU_BACKEND_HOST)
    return qelcu_host::worker_count();
#else
    return 0;
#endif
}
