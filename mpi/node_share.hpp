// Threads one rank may use: the cores it is bound to (sched_getaffinity), at most an equal part of
// the node's hardware threads among the ranks on it, and at least one.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace qelcuda {
namespace mpi {

inline int node_threads(int local_size)
{
    const unsigned hw = std::thread::hardware_concurrency();
    int share = std::max(1, (int)(hw == 0 ? 1 : hw) / std::max(1, local_size));
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        share = std::min(share, (int)CPU_COUNT(&set));
    return share;
}

} // namespace mpi
} // namespace qelcuda
