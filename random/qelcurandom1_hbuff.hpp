// Random fills of host buffers on several host threads. Every worker gets a state of its own,
// derived from the caller's state, and fills a disjoint slice of the buffer; the caller's state
// is advanced past all of them.
#pragma once

#include "../qelcu_constants.hpp"
#include "qelcu_cputhreading.hpp"
#include "qelcurandom1.hpp"

#include <new>
#include <system_error>
#include <thread>

namespace qelcuda {
namespace random {

// Host fills: st null means global_randstate. Return qelcu_success, or qelcu_failure when a
// worker thread could not be created (the other slices are still filled).
int hbuff_randf(float* buffer, int N, xs64ss_state* st);
int hbuff_rand(double* buffer, int N, xs64ss_state* st);
int hbuff_randnf(float* buffer, int N, xs64ss_state* st);
int hbuff_randn(double* buffer, int N, xs64ss_state* st);
int hbuff_randint(int* buffer, int N, int lo, int hi, xs64ss_state* st);

// Slice of worker k of nthreads over N items: N / nthreads each (at least 1), the last worker
// also takes the remainder; never past N.
inline void rand_thread_slice(int k, int nthreads, long N, long* begin, long* end)
{
    long per = N / nthreads;
    if (per < 1)
        per = 1;
    long b = static_cast<long>(k) * per;
    long e = (k == nthreads - 1) ? N : b + per;
    *begin = b < N ? b : N;
    *end = e < N ? e : N;
}

// Worker k: stores fn(st) into each element of its slice, in index order.
template <typename T, typename Dist>
void rand_threadfunc1(int k, int nthreads, Dist fn, T* buffer, long N, xs64ss_state* st)
{
    long begin, end;
    rand_thread_slice(k, nthreads, N, &begin, &end);
    for (long i = begin; i < end; ++i)
        buffer[i] = fn(st);
}

// Worker k for bounded draws: stores fn(lo, hi, st) into each element of its slice.
template <typename T, typename Dist>
void rand_threadfunc2(int k, int nthreads, Dist fn, T* buffer, long N, int lo, int hi,
                      xs64ss_state* st)
{
    long begin, end;
    rand_thread_slice(k, nthreads, N, &begin, &end);
    for (long i = begin; i < end; ++i)
        buffer[i] = fn(lo, hi, st);
}

namespace hbuff_detail {

// Runs start(k, state k) on threads of their own for k = 0 .. nthreads - 1, with the states derived
// from st, and joins them all. A thread that cannot be created leaves its slice unfilled.
template <typename Start>
int run_workers(int nthreads, xs64ss_state* st, const Start& start)
{
    if (nthreads > qelcu_defcputhreads)
        nthreads = qelcu_defcputhreads;
    xs64ss_state states[qelcu_defcputhreads];
    for (int j = 0; j < nthreads; ++j) {
        states[j] = *st;
        rand_state_increment(j, &states[j]);
    }
    rand_state_increment(nthreads, st);

    std::thread* threads[qelcu_defcputhreads] = {};
    int result = 1;
    for (int k = 0; k < nthreads; ++k) {
        try {
            threads[k] = start(k, &states[k]);
        } catch (const std::system_error&) {
            // The platform refused the thread: same outcome as a failed allocation.
            threads[k] = nullptr;
        }
        if (threads[k] == nullptr)
            result = -1;
    }
    for (int k = 0; k < nthreads; ++k) {
        if (threads[k] != nullptr) {
            threads[k]->join();
            delete threads[k];
        }
    }
    return result;
}

} // namespace hbuff_detail

// Fills buffer[0 .. N) with fn draws: on the calling thread with st itself for small N, else on
// the planned number of workers. Returns 1, or -1 when a worker could not be started.
template <typename T, typename Dist>
int hbuff_rand_threadedexec(void (*worker)(int, int, Dist, T*, long, xs64ss_state*), Dist fn,
                            T* buffer, long N, xs64ss_state* st)
{
    const int nthreads = util::qelcpu_cputhreading_threadplan(static_cast<int>(N));
    if (nthreads <= 1) {
        worker(0, 1, fn, buffer, N, st);
        return 1;
    }
    return hbuff_detail::run_workers(nthreads, st, [&](int k, xs64ss_state* state) {
        return new (std::nothrow) std::thread(worker, k, nthreads, fn, buffer, N, state);
    });
}

template <typename T, typename Dist>
int hbuff_rand_threadedexec2(void (*worker)(int, int, Dist, T*, long, int, int, xs64ss_state*),
                             Dist fn, T* buffer, long N, int lo, int hi, xs64ss_state* st)
{
    const int nthreads = util::qelcpu_cputhreading_threadplan(static_cast<int>(N));
    if (nthreads <= 1) {
        worker(0, 1, fn, buffer, N, lo, hi, st);
        return 1;
    }
    return hbuff_detail::run_workers(nthreads, st, [&](int k, xs64ss_state* state) {
        return new (std::nothrow) std::thread(worker, k, nthreads, fn, buffer, N, lo, hi, state);
    });
}

} // namespace random
} // namespace qelcuda
