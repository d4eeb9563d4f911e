// Host runtime layer: device memory registry, copies, errors and the kernel worker pool.
#include "host_runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// Runs the CUDA calls on the CPU. Allocations come from the host heap and are listed in a
// registry, which cudaFree and cudaMemcpy consult to refuse device pointers and ranges it does not
// hold. A launch goes through run_grid, which takes launch_lock and hands the blocks to a pool of
// threads; the caller works along and returns when the grid is done. Failures are kept per host
// thread until cudaGetLastError reads and clears them. Test hooks make a chosen allocation or
// thread start fail.
thread_local qelcu_index3 threadIdx = {0, 0, 0};
thread_local qelcu_index3 blockIdx = {0, 0, 0};
thread_local qelcu_index3 blockDim = {0, 0, 0};
thread_local qelcu_index3 gridDim = {0, 0, 0};

namespace {

thread_local cudaError_t last_error = cudaSuccess;

// Keeps the latest failure on this thread and passes the code through, so that callers can return
// it directly. A success leaves an earlier failure in place.
cudaError_t record(cudaError_t e)
{
    if (e != cudaSuccess)
        last_error = e;
    return e;
}

// ---- device memory registry -------------------------------------------------------------

constexpr std::size_t device_alignment = 256;

struct Registry {
    std::mutex lock;
    std::map<std::uintptr_t, std::size_t> live; // start address -> size in bytes
    long long bytes = 0;
    long long calls = 0;
    long long fail_at = 0; // the call number that must fail; 0 for none
};

Registry& registry()
{
    static Registry r;
    return r;
}

// True when [p, p + n) lies inside one live allocation. Caller holds the lock.
bool inside_allocation(const Registry& r, const void* p, std::size_t n)
{
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    auto it = r.live.upper_bound(a);
    if (it == r.live.begin())
        return false;
    --it;
    const std::uintptr_t start = it->first;
    const std::size_t size = it->second;
    // Written as subtractions so that no sum can wrap: in a 100-byte block at offset 90, n = 10
    // passes and n = 11 fails. With n = 0 the address just past the block passes too.
    return a >= start && a - start <= size && n <= size - (a - start);
}

// ---- worker pool ------------------------------------------------------------------------

constexpr int max_workers = 4096;
const char* const threads_variable = "QELCU_HOST_THREADS";

// A worker count as the variable must spell it: decimal digits only, 1 .. max_workers.
bool parse_worker_count(const char* text, int* n)
{
    long v = 0;
    if (*text == '\0')
        return false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        v = v * 10 + (*c - '0');
        // Checked after each digit, so v stays small however long the text is: 4096 passes, 4097
        // is refused, and *n is left unwritten.
        if (v > max_workers)
            return false;
    }
    if (v < 1)
        return false;
    *n = static_cast<int>(v);
    return true;
}

// Programs refuse a bad setting up front (qelcu_runtime_check); a library user that did not
// check gets every hardware thread.
int default_worker_count()
{
    int n = 0;
    if (const char* env = std::getenv(threads_variable))
        if (parse_worker_count(env, &n))
            return n;
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(hw);
}

// Test hook for refused thread starts: the start numbered fail_at fails.
struct ThreadStarts {
    std::mutex lock;
    long long calls = 0;
    long long fail_at = 0;
};

ThreadStarts& thread_starts()
{
    static ThreadStarts t;
    return t;
}

std::thread start_thread(std::function<void()> body)
{
    ThreadStarts& t = thread_starts();
    {
        std::lock_guard<std::mutex> g(t.lock);
        ++t.calls;
        if (t.fail_at != 0 && t.calls == t.fail_at) {
            t.fail_at = 0;
            // The exception type std::thread itself throws when the system refuses a thread, so
            // Pool::start meets the failure by its ordinary path. fail_at is cleared first, so
            // only one start fails.
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    }
    return std::thread(std::move(body));
}

// Outside callers hold launch_lock around size, resize and run, so one grid at a time uses the job
// fields. run writes them under m_ as it raises generation_; workers then read them in work()
// without the lock, which holds because run does not return until busy_ is 0.
class Pool {
public:
    explicit Pool(int workers) { start(workers); }
    ~Pool() { stop(); }

    int size() const { return static_cast<int>(threads_.size()) + 1; }

    void resize(int workers)
    {
        stop();
        start(workers);
    }

    // The calling thread works too, so a pool of size 1 runs everything inline.
    void run(unsigned nblocks, void (*fn)(void*, unsigned), void* ctx)
    {
        const unsigned workers = static_cast<unsigned>(size());
        if (workers == 1 || nblocks == 1) {
            for (unsigned b = 0; b < nblocks; ++b)
                fn(ctx, b);
            return;
        }
        // Tiles of consecutive blocks shrink as the grid runs out (each takes a quarter of the
        // remaining blocks' share per worker), so that the last ones finish close together.
        const unsigned divisor = workers * 4u;
        {
            std::lock_guard<std::mutex> g(m_);
            fn_ = fn;
            ctx_ = ctx;
            nblocks_ = nblocks;
            tile_divisor_ = divisor;
            next_.store(0, std::memory_order_relaxed);
            // Each started worker must report back, even one that wakes to find no blocks left;
            // otherwise a late one could read the next grid's fields while they are being written.
            busy_ = static_cast<int>(threads_.size());
            ++generation_;
        }
        wake_.notify_all();
        work();
        std::unique_lock<std::mutex> g(m_);
        done_.wait(g, [this] { return busy_ == 0; });
    }

private:
    // The pool keeps the workers the platform let it start, the calling thread at least, and
    // says once per process that it runs on fewer.
    void start(int workers)
    {
        stopping_ = false;
        try {
            // Reserving first means that push_back never has to reallocate while holding a running
            // thread, whose destruction unjoined would end the program. If the reserve itself
            // fails, the pool is the calling thread alone.
            threads_.reserve(static_cast<std::size_t>(workers - 1));
            // New workers wait for the next grid, not for one that already ran.
            for (int i = 1; i < workers; ++i)
                threads_.push_back(start_thread([this, seen = generation_] { loop(seen); }));
        } catch (const std::exception& e) {
            static bool warned = false;
            if (!warned)
                std::fprintf(stderr, "qelcu host runtime: could start only %d of %d worker threads (%s); kernels run on %d\n",
                             size(), workers, e.what(), size());
            warned = true;
        }
    }

    void stop()
    {
        {
            // Set under m_, or a worker between testing the condition and going to sleep could
            // miss the wake-up and the join would never return.
            std::lock_guard<std::mutex> g(m_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }

    void work()
    {
        unsigned first = next_.load(std::memory_order_relaxed);
        for (;;) {
            unsigned take = 0;
            // A failed exchange reloads first, so the tile is sized again from what is left. With
            // 8 workers the divisor is 32: of 3200 blocks the first tile takes 100, the next 96,
            // and once fewer than 64 remain each tile is one block.
            do {
                if (first >= nblocks_)
                    return;
                take = std::max(1u, (nblocks_ - first) / tile_divisor_);
            } while (!next_.compare_exchange_weak(first, first + take, std::memory_order_relaxed));
            for (unsigned b = first; b < first + take; ++b)
                fn_(ctx_, b);
            first = next_.load(std::memory_order_relaxed);
        }
    }

    // seen is the last generation this worker has handled. Comparing it with generation_ ignores
    // spurious wakes and still catches a grid announced before the worker began to wait.
    void loop(unsigned long long seen)
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> g(m_);
                wake_.wait(g, [&] { return stopping_ || generation_ != seen; });
                if (stopping_)
                    return;
                seen = generation_;
            }
            work();
            // Taking m_ here also makes the blocks' writes visible to the launching thread before
            // run returns.
            std::lock_guard<std::mutex> g(m_);
            if (--busy_ == 0)
                done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    bool stopping_ = false;
    unsigned long long generation_ = 0;
    int busy_ = 0;
    void (*fn_)(void*, unsigned) = nullptr;
    void* ctx_ = nullptr;
    unsigned nblocks_ = 0;
    unsigned tile_divisor_ = 1; // a tile is the remaining blocks divided by this
    std::atomic<unsigned> next_{0};
};

std::mutex launch_lock; // one grid at a time, whichever host thread launches it

// Built at the first launch or worker count call, which is when the environment variable is read;
// later only set_worker_count changes the size.
Pool& pool()
{
    static Pool p(default_worker_count());
    return p;
}

} // namespace

// ---- runtime operations -----------------------------------------------------------------

cudaError_t cudaMalloc(void** ptr, std::size_t size)
{
    if (ptr == nullptr)
        return record(cudaErrorInvalidValue);
    *ptr = nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    ++r.calls;
    if (r.fail_at != 0 && r.calls == r.fail_at) {
        r.fail_at = 0;
        return record(cudaErrorMemoryAllocation);
    }
    if (size == 0)
        return cudaSuccess;
    void* p = ::operator new(size, std::align_val_t(device_alignment), std::nothrow);
    if (p == nullptr)
        return record(cudaErrorMemoryAllocation);
    r.live.emplace(reinterpret_cast<std::uintptr_t>(p), size);
    r.bytes += static_cast<long long>(size);
    *ptr = p;
    return cudaSuccess;
}

// Accepts only the start address of a live block: a pointer into the middle of one, or one no
// longer registered, is refused and nothing changes.
cudaError_t cudaFree(void* ptr)
{
    if (ptr == nullptr)
        return cudaSuccess;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.live.find(reinterpret_cast<std::uintptr_t>(ptr));
    if (it == r.live.end())
        return record(cudaErrorInvalidDevicePointer);
    r.bytes -= static_cast<long long>(it->second);
    r.live.erase(it);
    ::operator delete(ptr, std::align_val_t(device_alignment));
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind)
{
    if (count == 0)
        return cudaSuccess;
    if (dst == nullptr || src == nullptr)
        return record(cudaErrorInvalidValue);
    Registry& r = registry();
    // Held through the copy, so no other thread can free either device block midway.
    std::lock_guard<std::mutex> g(r.lock);
    bool dst_device = false, src_device = false;
    switch (kind) {
    case cudaMemcpyHostToHost: break;
    case cudaMemcpyHostToDevice: dst_device = true; break;
    case cudaMemcpyDeviceToHost: src_device = true; break;
    case cudaMemcpyDeviceToDevice: dst_device = src_device = true; break;
    case cudaMemcpyDefault:
        // One byte, not zero, since an address just past a block would otherwise count as inside
        // it. An address in no block is taken for host memory and its range is not checked.
        dst_device = inside_allocation(r, dst, 1);
        src_device = inside_allocation(r, src, 1);
        break;
    default: return record(cudaErrorInvalidMemcpyDirection);
    }
    if ((dst_device && !inside_allocation(r, dst, count)) ||
        (src_device && !inside_allocation(r, src, count)))
        return record(cudaErrorInvalidValue);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

// Launches complete before they return, so there is nothing to wait for.
cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }

cudaError_t cudaGetLastError()
{
    const cudaError_t e = last_error;
    last_error = cudaSuccess;
    return e;
}

const char* cudaGetErrorString(cudaError_t error)
{
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorLaunchStopped: return "the launch was stopped";
    }
    return "unrecognized error code";
}

// One device, number 0, as on a single-GPU machine.
cudaError_t cudaGetDevice(int* device)
{
    if (device == nullptr)
        return record(cudaErrorInvalidValue);
    *device = 0;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device)
{
    return device == 0 ? cudaSuccess : record(cudaErrorInvalidDevice);
}

// ---- launch and test hooks --------------------------------------------------------------

namespace qelcu_host {

// Refuses by recording an error, which cudaGetLastError then returns on this thread.
// qelcu_launch_batched passes 1025 for a block wider than its batch so that the thread limit here
// trips.
bool launch_config_valid(long long nblocks, long long nthreads)
{
    // The grid's x extent is limited to 2^31 - 1 blocks.
    if (nblocks <= 0 || nthreads <= 0 || nthreads > 1024 || nblocks > 2147483647LL) {
        record(cudaErrorInvalidConfiguration);
        return false;
    }
    return true;
}

void run_grid(unsigned nblocks, void (*run_block)(void*, unsigned), void* ctx)
{
    // Held until the last block is done. The mutex is not recursive, so a kernel must not launch a
    // grid or ask for the worker count.
    std::lock_guard<std::mutex> g(launch_lock);
    pool().run(nblocks, run_block, ctx);
}

std::atomic<bool>& stop_flag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

void record_stopped()
{
    record(cudaErrorLaunchStopped);
}

int worker_count()
{
    std::lock_guard<std::mutex> g(launch_lock);
    return pool().size();
}

void set_worker_count(int n)
{
    std::lock_guard<std::mutex> g(launch_lock);
    pool().resize(std::max(1, n));
}

// Takes a number from the same count as cudaMalloc, so fail_allocation can hit a host allocation
// too. It records no error; the false result is the only sign.
bool host_allocation_allowed()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    ++r.calls;
    if (r.fail_at != 0 && r.calls == r.fail_at) {
        r.fail_at = 0;
        return false;
    }
    return true;
}

// k counts from now: after 5 starts, k = 2 makes start 7 fail. Zero or less disarms the hook.
void fail_thread_start(int k)
{
    ThreadStarts& t = thread_starts();
    std::lock_guard<std::mutex> g(t.lock);
    t.fail_at = k > 0 ? t.calls + k : 0;
}

// The k-th call from now fails, once; cudaMalloc and host_allocation_allowed both count.
void fail_allocation(int k)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.fail_at = k > 0 ? r.calls + k : 0;
}

long long allocation_calls()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.calls;
}

long long live_allocations()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return static_cast<long long>(r.live.size());
}

long long live_bytes()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.bytes;
}

} // namespace qelcu_host

// Returns 0 when the variable is unset or valid, else 2 with a message in error.
// default_worker_count would pass over the same bad value in silence.
int qelcu_runtime_check(std::string& error)
{
    error.clear();
    const char* env = std::getenv(threads_variable);
    int n = 0;
    if (env == nullptr || parse_worker_count(env, &n))
        return 0;
    error = std::string(threads_variable) + " must be a worker count from 1 to " + std::to_string(max_workers) +
            ", not '" + env + "'";
    return 2;
}
