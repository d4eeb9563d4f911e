// Formats a long run of items chunk by chunk on worker threads and hands the chunks on in
// order, so the bytes are those of formatting the whole run on one thread. Plain std::thread
// workers: the writers run in both backends, beside (not on) the kernels' thread pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qelcuda {
namespace io {

// Writes the bytes of items [first, first + count) at out and returns their end.
using chunk_formatter = std::function<char*(std::uint64_t first, std::uint64_t count, char* out)>;
// Takes the next chunk's bytes, in order; returns false to stop (its error is the caller's).
using chunk_sink = std::function<bool(const char* data, std::size_t size)>;

// Formats items [0, n) in chunks of `chunk` items, each into a buffer of `chunk_bound` bytes
// (the most the formatter writes for a whole chunk), on up to nthreads threads (0: every
// hardware thread; fewer when threads cannot be started), passing each chunk to sink in order.
// Returns false when sink refused a chunk, or with error set when buffers could not be had.
bool format_in_order(std::uint64_t n, std::uint64_t chunk, std::size_t chunk_bound, int nthreads,
                     const chunk_formatter& format, const chunk_sink& sink, std::string& error);

// The worker count nthreads asks for: itself when positive, otherwise every hardware thread.
int writer_threads(int nthreads);

} // namespace io
} // namespace qelcuda
