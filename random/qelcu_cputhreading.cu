#include "qelcu_cputhreading.hpp"

#include <atomic>
#include <thread>

namespace qelcuda {
namespace util {

namespace {

std::atomic<int> hardware_threads_override{-1};

} // namespace

int qelcpu_cputhreading_threadplan(int N, int hc)
{
    if (N <= 1024)
        return 1;
    int t = N >> 10;
    if (t >= hc - 1)
        t = hc - 2;
    if (t <= 0)
        t = 1;
    if (t > qelcu_defcputhreads)
        t = qelcu_defcputhreads;
    return t;
}

int qelcpu_cputhreading_threadplan(int N)
{
    int hc = hardware_threads_override.load(std::memory_order_relaxed);
    if (hc < 0)
        hc = static_cast<int>(std::thread::hardware_concurrency());
    return qelcpu_cputhreading_threadplan(N, hc);
}

void qelcpu_cputhreading_override_hardware_threads(int hc)
{
    hardware_threads_override.store(hc, std::memory_order_relaxed);
}

} // namespace util
} // namespace qelcuda
