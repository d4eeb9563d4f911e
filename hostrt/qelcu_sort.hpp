// Sorts and scans on device memory, the backend's choice made here once.
//
//     bool qelcu_sort_unique_keys(std::uint64_t* dev_keys, std::size_t n, std::size_t& nunique,
//                                 std::string& error);
//         sorts n keys in place, increasing, and moves the nunique distinct ones to the front;
//     bool qelcu_exclusive_scan_counts(const int* dev_counts, long* dev_offsets, long n, long& total,
//                                      std::string& error);
//         dev_offsets[i] = dev_counts[0] + ... + dev_counts[i - 1], total the sum of all.
// Both return false (with one line in error) when scratch memory cannot be had, and leave the
// data unspecified then.
//
//   cuda backend : Thrust (CUB's radix sort) on the device.
//   host backend : an LSD radix sort on the worker pool, 11-bit digits, skipping the digits in
//                  which all keys agree; about seven times faster here than Thrust's CPU sorts
//                  (bench_weld.cpp), and its scratch goes through qelcu_host_new like every host
//                  array. Its result does not depend on the number of workers.
#pragma once

#include "qelcu_gpu.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(QELCU_BACKEND_CUDA)

#include <exception>
#include <thrust/execution_policy.h>
#include <thrust/scan.h>
#include <thrust/sort.h>
#include <thrust/unique.h>

inline bool qelcu_sort_unique_keys(std::uint64_t* dev_keys, std::size_t n, std::size_t& nunique, std::string& error)
{
    nunique = 0;
    if (n == 0)
        return true;
    try {
        thrust::sort(thrust::device, dev_keys, dev_keys + n);
        nunique = (std::size_t)(thrust::unique(thrust::device, dev_keys, dev_keys + n) - dev_keys);
    } catch (const std::exception& e) {
        cudaGetLastError();
        error = std::string("sorting the vertex keys failed: ") + e.what();
        return false;
    }
    return true;
}

inline bool qelcu_exclusive_scan_counts(const int* dev_counts, long* dev_offsets, long n, long& total,
                                        std::string& error)
{
    total = 0;
    if (n <= 0)
        return true;
    try {
        thrust::exclusive_scan(thrust::device, dev_counts, dev_counts + n, dev_offsets, 0L);
    } catch (const std::exception& e) {
        cudaGetLastError();
        error = std::string("scanning the counts failed: ") + e.what();
        return false;
    }
    long last_offset = 0;
    int last_count = 0;
    if (cudaMemcpy(&last_offset, dev_offsets + (n - 1), sizeof(long), cudaMemcpyDeviceToHost) != cudaSuccess ||
        cudaMemcpy(&last_count, dev_counts + (n - 1), sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) {
        error = std::string("copying the scanned counts failed: ") + cudaGetErrorString(cudaGetLastError());
        return false;
    }
    total = last_offset + last_count;
    return true;
}

#else

#include <memory>

namespace qelcu_sort_detail {

constexpr int digit_bits = 11;
constexpr std::size_t digit_values = std::size_t(1) << digit_bits;

// The keys cut into chunks, one per block of the pool; per chunk a histogram of one digit.
struct radix_job {
    const std::uint64_t* src;
    std::uint64_t* dst;
    std::size_t n;
    std::size_t chunk;
    int shift;
    std::size_t* table; // digit_values entries per chunk: counts, then start positions
    std::uint64_t* any; // per chunk: OR of the keys, then AND of them
};

inline std::size_t chunk_begin(const radix_job& r, unsigned c)
{
    const std::size_t b = (std::size_t)c * r.chunk;
    return b < r.n ? b : r.n;
}

inline std::size_t chunk_end(const radix_job& r, unsigned c)
{
    return chunk_begin(r, c + 1);
}

inline void bits_of_chunk(void* ctx, unsigned c)
{
    const radix_job& r = *static_cast<const radix_job*>(ctx);
    std::uint64_t o = 0, a = ~std::uint64_t(0);
    for (std::size_t i = chunk_begin(r, c); i < chunk_end(r, c); ++i) {
        o |= r.src[i];
        a &= r.src[i];
    }
    r.any[2 * c] = o;
    r.any[2 * c + 1] = a;
}

inline void count_chunk(void* ctx, unsigned c)
{
    const radix_job& r = *static_cast<const radix_job*>(ctx);
    std::size_t* h = r.table + (std::size_t)c * digit_values;
    for (std::size_t d = 0; d < digit_values; ++d)
        h[d] = 0;
    for (std::size_t i = chunk_begin(r, c); i < chunk_end(r, c); ++i)
        ++h[(r.src[i] >> r.shift) & (digit_values - 1)];
}

inline void scatter_chunk(void* ctx, unsigned c)
{
    const radix_job& r = *static_cast<const radix_job*>(ctx);
    std::size_t* pos = r.table + (std::size_t)c * digit_values;
    for (std::size_t i = chunk_begin(r, c); i < chunk_end(r, c); ++i) {
        const std::uint64_t k = r.src[i];
        r.dst[pos[(k >> r.shift) & (digit_values - 1)]++] = k;
    }
}

// Heads of runs of equal keys: table[c] counts them, then holds where the chunk's go.
inline void count_heads(void* ctx, unsigned c)
{
    const radix_job& r = *static_cast<const radix_job*>(ctx);
    std::size_t n = 0;
    for (std::size_t i = chunk_begin(r, c); i < chunk_end(r, c); ++i)
        n += (i == 0 || r.src[i] != r.src[i - 1]) ? 1 : 0;
    r.table[c] = n;
}

inline void scatter_heads(void* ctx, unsigned c)
{
    const radix_job& r = *static_cast<const radix_job*>(ctx);
    std::size_t out = r.table[c];
    for (std::size_t i = chunk_begin(r, c); i < chunk_end(r, c); ++i)
        if (i == 0 || r.src[i] != r.src[i - 1])
            r.dst[out++] = r.src[i];
}

inline void copy_chunk(void* ctx, unsigned c)
{
    const radix_job& r = *static_cast<const radix_job*>(ctx);
    const std::size_t b = chunk_begin(r, c);
    if (chunk_end(r, c) > b)
        std::memcpy(r.dst + b, r.src + b, (chunk_end(r, c) - b) * sizeof(std::uint64_t));
}

} // namespace qelcu_sort_detail

inline bool qelcu_sort_unique_keys(std::uint64_t* dev_keys, std::size_t n, std::size_t& nunique, std::string& error)
{
    using namespace qelcu_sort_detail;
    nunique = 0;
    if (n == 0)
        return true;
    // Chunks of at least 64 Ki keys, a few per worker so that uneven workers even out.
    const std::size_t min_chunk = std::size_t(1) << 16;
    std::size_t nchunks = (n + min_chunk - 1) / min_chunk;
    const std::size_t most = 4 * (std::size_t)qelcu_host::worker_count();
    if (nchunks > most)
        nchunks = most;
    const unsigned nc = (unsigned)nchunks;
    std::unique_ptr<std::uint64_t[]> scratch(qelcu_host_new<std::uint64_t>(n));
    std::unique_ptr<std::size_t[]> table(qelcu_host_new<std::size_t>(nchunks * digit_values));
    std::unique_ptr<std::uint64_t[]> any(qelcu_host_new<std::uint64_t>(2 * nchunks));
    if (!scratch || !table || !any) {
        error = "failed to allocate the scratch memory of the key sort";
        return false;
    }
    radix_job r{dev_keys, scratch.get(), n, (n + nchunks - 1) / nchunks, 0, table.get(), any.get()};

    qelcu_host::run_grid(nc, bits_of_chunk, &r);
    std::uint64_t o = 0, a = ~std::uint64_t(0);
    for (std::size_t c = 0; c < nchunks; ++c) {
        o |= any[2 * c];
        a &= any[2 * c + 1];
    }
    const std::uint64_t varying = o ^ a; // bits in which some keys differ
    for (int shift = 0; shift < 64; shift += digit_bits) {
        if (((varying >> shift) & (digit_values - 1)) == 0)
            continue; // every key has the same digit here: the order stays
        r.shift = shift;
        qelcu_host::run_grid(nc, count_chunk, &r);
        // Start of each (digit, chunk) run: digits in order, chunks in order within a digit.
        std::size_t start = 0;
        for (std::size_t d = 0; d < digit_values; ++d) {
            for (std::size_t c = 0; c < nchunks; ++c) {
                std::size_t& e = table[c * digit_values + d];
                const std::size_t count = e;
                e = start;
                start += count;
            }
        }
        qelcu_host::run_grid(nc, scatter_chunk, &r);
        std::uint64_t* done = r.dst;
        r.dst = const_cast<std::uint64_t*>(r.src);
        r.src = done;
    }

    qelcu_host::run_grid(nc, count_heads, &r);
    std::size_t heads = 0;
    for (std::size_t c = 0; c < nchunks; ++c) {
        const std::size_t count = table[c];
        table[c] = heads;
        heads += count;
    }
    qelcu_host::run_grid(nc, scatter_heads, &r);
    if (r.dst != dev_keys) {
        // The distinct keys came out in the scratch: bring them home.
        r.src = r.dst;
        r.dst = dev_keys;
        r.n = heads;
        r.chunk = (heads + nchunks - 1) / nchunks;
        qelcu_host::run_grid(nc, copy_chunk, &r);
    }
    nunique = heads;
    return true;
}

inline bool qelcu_exclusive_scan_counts(const int* dev_counts, long* dev_offsets, long n, long& total,
                                        std::string&)
{
    // Device memory is host memory here, and one pass over the counts is faster than a handover.
    long sum = 0;
    for (long i = 0; i < n; ++i) {
        dev_offsets[i] = sum;
        sum += dev_counts[i];
    }
    total = sum;
    return true;
}

#endif
