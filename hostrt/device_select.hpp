// The share of a node that one of several processes on it takes: on a GPU, one device (the
// process's rank among those of its node modulo the device count); in the host backend, an equal
// part of the hardware threads, unless the worker count was set (QELCU_HOST_THREADS or set_workers).
#pragma once

#include "qelcu_gpu.hpp"

#include <cstdlib>
#include <string>
#include <thread>

// local_rank of local_size processes on this node. Returns 0, or 1 with one line in error.
// explicit_workers: the program set the worker count itself, so the host share is left alone.
inline int qelcu_select_node_share(int local_rank, int local_size, bool explicit_workers, std::string& error)
{
    error.clear();
#if defined(QELCU_BACKEND_CUDA)
    (void)local_size;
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
    if (explicit_workers || local_size <= 1 || std::getenv("QELCU_HOST_THREADS") != nullptr)
        return 0;
    const unsigned hw = std::thread::hardware_concurrency();
    const int share = hw == 0 ? 1 : (int)(hw / (unsigned)local_size);
    qelcu_host::set_worker_count(share < 1 ? 1 : share);
    return 0;
#endif
}
