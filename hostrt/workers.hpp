// The worker threads that run kernels: a setting of the host backend (its thread pool); on a GPU
// there is nothing to set.
#pragma once

#include "qelcu_gpu.hpp"

inline void qelcu_set_workers(int n)
{
#if defined(QELCU_BACKEND_HOST)
    qelcu_host::set_worker_count(n);
#else
    (void)n;
#endif
}
