// Writes one mesh file from every rank's pieces: the file is a header, sections (STL: the
// facets; PLY and OBJ: the vertices, then the faces) in which the ranks' bytes follow in rank
// order, and a footer. Sizes are fixed per item (binary) or found by formatting once (text),
// prefix-summed over the ranks (MPI_Exscan), and every rank writes its bytes at its offsets in
// rounds of at most about 64 MB, agreeing after each round, so that a rank that fails stops every
// rank at the next agreement; rank 0 writes the header and footer.
#pragma once

#include "mpi_world.hpp"

#include "../io/writers/ordered_chunks.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace qelcuda {
namespace mpi {

// A run of n items of one rank in a section, formatted chunk by chunk.
struct write_part {
    std::uint64_t n = 0;
    io::chunk_formatter format;    // items [first, first + count) of the part into out
    std::uint64_t chunk = 4096;    // items per formatting chunk
    std::uint64_t chunk_bound = 0; // the most bytes one chunk takes (io::*_bytes_bound)
    std::uint64_t item_bytes = 0;  // bytes per item when fixed (binary records); 0 for text
};

// Seconds a rank spent formatting and in the collective writes.
struct write_times {
    double format_seconds = 0.0;
    double io_seconds = 0.0;
};

namespace detail {

inline double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Formats part items [first, first + count) on threads; sink takes the chunks in order.
inline bool format_part(const write_part& p, std::uint64_t first, std::uint64_t count, int threads,
                        const io::chunk_sink& sink, std::string& error)
{
    const bool ok = io::format_in_order(
        count, p.chunk, (std::size_t)p.chunk_bound, threads,
        [&](std::uint64_t a, std::uint64_t c, char* out) { return p.format(first + a, c, out); }, sink, error);
    if (!ok && error.empty())
        error = "formatting the mesh failed";
    return ok && error.empty();
}

} // namespace detail

// Writes header, sections and footer into file, on every rank. Once the file's size is known,
// reserve(file_bytes) runs on rank 0 (claiming the space up front, so that a full file system
// fails before any byte is written). Every rank takes part in the same agreements: one after
// measuring, one after reserving, one after each round of writes. file_bytes: the whole file's
// size. Returns the agreed status, 0 or 1, with the agreed line in error.
inline int write_sections(const world& w, shared_file& file, const std::string& header, const std::string& footer,
                          const std::vector<std::vector<write_part>>& sections, int threads,
                          const std::function<bool(std::uint64_t, std::string&)>& reserve, std::uint64_t& file_bytes,
                          write_times& times, std::string& error)
{
    const auto f0 = std::chrono::steady_clock::now();
    int status = 0;
    // This rank's bytes of every part: fixed records, or the text formatted once and measured.
    std::vector<std::vector<std::uint64_t>> bytes(sections.size());
    std::vector<std::uint64_t> mine(sections.size(), 0);
    for (std::size_t s = 0; s < sections.size(); ++s)
        for (const write_part& p : sections[s]) {
            std::uint64_t b = p.item_bytes * p.n;
            if (p.item_bytes == 0 && status == 0) {
                b = 0;
                if (!detail::format_part(p, 0, p.n, threads,
                                         [&](const char*, std::size_t len) {
                                             b += len;
                                             return true;
                                         },
                                         error))
                    status = 1;
            }
            bytes[s].push_back(b);
            mine[s] += b;
        }
    times.format_seconds = detail::since(f0);
    times.io_seconds = 0.0;
    std::string why = error;
    if (w.agree(status, why) != 0) {
        error = why;
        return 1;
    }

    // Where this rank's bytes of each section start, and the whole file's size.
    std::vector<std::uint64_t> at(sections.size());
    std::uint64_t end = header.size();
    for (std::size_t s = 0; s < sections.size(); ++s) {
        at[s] = end + w.exscan(mine[s]);
        end += w.sum(mine[s]);
    }
    file_bytes = end + footer.size();
    if (file_bytes > (std::uint64_t)LLONG_MAX) {
        error = "the file would pass 2^63 bytes";
        return 1;
    }
    if (w.rank() == 0 && !reserve(file_bytes, error))
        status = 1;
    if ((status = w.agree(status, error)) != 0)
        return status;

    // Pieces of at most about 64 MB, one per collective write.
    struct piece {
        std::size_t section, part;
        std::uint64_t first, count;
    };
    const std::uint64_t piece_bytes = std::uint64_t(64) << 20;
    std::vector<piece> pieces;
    std::uint64_t buffer_bytes = 0;
    for (std::size_t s = 0; s < sections.size(); ++s)
        for (std::size_t k = 0; k < sections[s].size(); ++k) {
            const write_part& p = sections[s][k];
            const std::uint64_t chunks = std::max<std::uint64_t>(1, piece_bytes / std::max<std::uint64_t>(1, p.chunk_bound));
            const std::uint64_t items = chunks * p.chunk;
            for (std::uint64_t a = 0; a < p.n; a += items) {
                pieces.push_back(piece{s, k, a, std::min(items, p.n - a)});
                buffer_bytes = std::max(buffer_bytes, chunks * p.chunk_bound);
            }
        }
    const std::uint64_t rounds = w.max((std::uint64_t)pieces.size());
    std::vector<char> buf;
    try {
        buf.resize((std::size_t)buffer_bytes);
    } catch (const std::bad_alloc&) {
        status = 1;
        error = "cannot allocate the write buffer";
    }
    if ((status = w.agree(status, error)) != 0)
        return status;

    auto write = [&](std::uint64_t offset, const void* data, std::size_t n) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!file.write_at(offset, data, n, error))
            status = 1;
        times.io_seconds += detail::since(t0);
    };
    // Round r: header (rank 0, with the first piece), this rank's piece r, footer (rank 0, with
    // the last); the agreement after each round stops every rank once any failed.
    std::vector<std::uint64_t> next = at;
    for (std::uint64_t r = 0; r < rounds || r == 0; ++r) {
        if (r == 0 && w.rank() == 0)
            write(0, header.data(), header.size());
        if (status == 0 && r < pieces.size()) {
            const auto t0 = std::chrono::steady_clock::now();
            const piece& pc = pieces[(std::size_t)r];
            std::size_t len = 0;
            const bool ok = detail::format_part(sections[pc.section][pc.part], pc.first, pc.count, threads,
                                                [&](const char* d, std::size_t s) {
                                                    if (len + s > buf.size())
                                                        return false;
                                                    std::memcpy(buf.data() + len, d, s);
                                                    len += s;
                                                    return true;
                                                },
                                                error);
            times.format_seconds += detail::since(t0);
            if (!ok)
                status = 1;
            else {
                write(next[pc.section], buf.data(), len);
                next[pc.section] += len;
            }
        }
        if (status == 0 && r + 1 >= rounds && w.rank() == 0)
            write(end, footer.data(), footer.size());
        if (status == 0 && r + 1 >= rounds)
            for (std::size_t s = 0; s < sections.size() && status == 0; ++s)
                if (next[s] != at[s] + mine[s]) {
                    status = 1;
                    error = "the formatted mesh changed size between measuring and writing";
                }
        if ((status = w.agree(status, error)) != 0)
            return status;
    }
    return 0;
}

} // namespace mpi
} // namespace qelcuda
