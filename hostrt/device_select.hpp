// The share of a node that one of several processes on it takes: on a GPU, one device (the
// process's rank among those of its node modulo the device count); in the host backend, the
// given number of worker threads, unless the worker count was set (QELCU_HOST_THREADS, or the
// program's own setting).
#pragma once

#include "qelcu_gpu.hpp"

#include <cstdlib>
#include <string>

// local_rank: this process among those of its node; threads: its share of the node's cores.
// explicit_workers: the program set the worker count itself. Returns 0, or 1 with one line in
// error.
inline int qelcu_select_node_share(int local_rank, int threads, bool explicit_workers, std::string& error)
{
    error.clear();
#if defined(QELCU_BACKEND_CUDA)
    (void)threads;
    (void)explicit_workers;
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess || count < 1) {
        cudaGetLastError();
        error = "no CUDA device to run on";
        return 1;
    }
    const int device = local_rank % count;
    if (cudaSetDevice(device) != cudaSuccess) {
        error = "cannot select CUDA device " + std::to_string(device) + ": " + cudaGetErrorString(cudaGetLastError());
        return 1;
    }
    return 0;
#else
    (void)local_rank;
    if (!explicit_workers && std::getenv("QELCU_HOST_THREADS") == nullptr)
        qelcu_host::set_worker_count(threads < 1 ? 1 : threads);
    return 0;
#endif
}
