/*
 * Spreads the formatting of a run of items over threads while the calling thread alone passes the
 * results to the sink in order. Formatters claim chunk numbers from a shared counter, and chunk k
 * always uses slot k mod nslots of a ring of buffers. A formatter waits until its slot has been
 * emptied, and the caller waits until the slot holds the chunk it needs next. This bounds memory
 * to the ring, however long the run.
 */
#include "ordered_chunks.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace qelcuda {
namespace io {

namespace {

// m guards everything but next, which is atomic, and the bytes in the buffers, which belong to one
// side at a time. The vectors get their length before any thread starts and keep it.
struct chunk_ring {
    std::mutex m;
    std::condition_variable chunk_ready; // the writer waits here for its next chunk
    std::condition_variable slot_free;   // formatters wait here for a slot to reuse
    std::vector<std::unique_ptr<char[]>> buffer;
    std::vector<std::uint64_t> chunk_in;  // per slot: the chunk it holds, once formatted
    std::vector<std::size_t> size;
    std::uint64_t consumed = 0;           // chunks handed to the sink
    std::atomic<std::uint64_t> next{0};   // next chunk to claim
    bool stop = false;
    bool out_of_memory = false;
};

// Marks an empty slot; no chunk number reaches this value.
constexpr std::uint64_t none = ~std::uint64_t(0);

void formatter_loop(chunk_ring& r, std::uint64_t n, std::uint64_t chunk, std::size_t bound,
                    const chunk_formatter& format)
{
    const std::uint64_t nchunks = (n + chunk - 1) / chunk;
    const std::uint64_t nslots = r.buffer.size();
    for (;;) {
        const std::uint64_t k = r.next.fetch_add(1);
        if (k >= nchunks)
            return;
        const std::size_t slot = static_cast<std::size_t>(k % nslots);
        char* buf;
        {
            std::unique_lock<std::mutex> lock(r.m);
            // Chunk k may use its slot once chunk k - nslots has been consumed. With 4 slots,
            // chunk 5 shares slot 1 with chunk 1 and waits until consumed is at least 2.
            r.slot_free.wait(lock, [&] { return r.stop || k < r.consumed + nslots; });
            if (r.stop)
                return;
            if (!r.buffer[slot]) {
                // Allocated on first use. The nothrow form matters, as an exception leaving a
                // thread function would end the process.
                r.buffer[slot].reset(new (std::nothrow) char[bound]);
                if (!r.buffer[slot]) {
                    r.out_of_memory = r.stop = true;
                    r.chunk_ready.notify_all();
                    r.slot_free.notify_all();
                    return;
                }
            }
            buf = r.buffer[slot].get();
        }
        const std::uint64_t first = k * chunk;
        const std::uint64_t count = std::min(chunk, n - first);
        // Runs without the lock, so chunks are formatted in parallel; the slot is this thread's
        // until chunk_in names k.
        const char* end = format(first, count, buf);
        {
            std::lock_guard<std::mutex> lock(r.m);
            r.size[slot] = static_cast<std::size_t>(end - buf);
            r.chunk_in[slot] = k;
        }
        r.chunk_ready.notify_all();
    }
}

} // namespace

int writer_threads(int nthreads)
{
    if (nthreads > 0)
        return nthreads;
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int>(hw) : 1;
}

bool format_in_order(std::uint64_t n, std::uint64_t chunk, std::size_t chunk_bound, int nthreads,
                     const chunk_formatter& format, const chunk_sink& sink, std::string& error)
{
    if (n == 0)
        return true;
    chunk = std::max<std::uint64_t>(chunk, 1);
    const std::uint64_t nchunks = (n + chunk - 1) / chunk;
    // Never more workers than chunks: 3 chunks on 8 threads use 3 workers.
    const int workers = static_cast<int>(std::min<std::uint64_t>(writer_threads(nthreads), nchunks));

    if (workers <= 1) {
        std::unique_ptr<char[]> buf(new (std::nothrow) char[chunk_bound]);
        if (!buf) {
            error = "out of memory for the writer's buffer";
            return false;
        }
        for (std::uint64_t first = 0; first < n; first += chunk) {
            const char* end = format(first, std::min(chunk, n - first), buf.get());
            if (!sink(buf.get(), static_cast<std::size_t>(end - buf.get())))
                return false;
        }
        return true;
    }

    // Two slots per worker: one being formatted while the writer empties the other.
    chunk_ring r;
    // 4 workers and 100 chunks give 8 slots; 4 workers and 5 chunks give 5.
    const std::size_t nslots = static_cast<std::size_t>(std::min<std::uint64_t>(2 * workers, nchunks));
    r.buffer.resize(nslots);
    r.chunk_in.assign(nslots, none);
    r.size.assign(nslots, 0);

    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers));
    try {
        for (int t = 0; t < workers; ++t)
            threads.emplace_back(formatter_loop, std::ref(r), n, chunk, chunk_bound, std::cref(format));
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those started (or, with none, this one) do the work.
    }
    // Asking for one thread takes the serial path above, so this recursion goes one level deep.
    if (threads.empty())
        return format_in_order(n, chunk, chunk_bound, 1, format, sink, error);

    bool ok = true;
    for (std::uint64_t k = 0; k < nchunks; ++k) {
        const std::size_t slot = static_cast<std::size_t>(k % nslots);
        std::unique_lock<std::mutex> lock(r.m);
        r.chunk_ready.wait(lock, [&] { return r.stop || r.chunk_in[slot] == k; });
        if (r.stop)
            break;
        const char* data = r.buffer[slot].get();
        const std::size_t size = r.size[slot];
        // The sink may be slow, so it runs unlocked. The slot cannot be reused meanwhile, because
        // consumed still excludes this chunk.
        lock.unlock();
        if (!sink(data, size)) {
            ok = false;
            break;
        }
        lock.lock();
        r.chunk_in[slot] = none;
        r.consumed = k + 1;
        lock.unlock();
        r.slot_free.notify_all();
    }
    {
        // Changed under the mutex so that a formatter between testing its condition and going to
        // sleep cannot miss it. All threads must be joined before r and the caller's format go
        // away.
        std::lock_guard<std::mutex> lock(r.m);
        r.stop = true;
    }
    r.slot_free.notify_all();
    for (std::thread& t : threads)
        t.join();
    if (r.out_of_memory) {
        error = "out of memory for the writer's buffers";
        return false;
    }
    return ok;
}

} // namespace io
} // namespace qelcuda
