// One meshing run over MPI ranks: each rank meshes its contiguous range of the slab plan and holds
// its triangles, the ranks prefix-sum their counts (binary STL) or formatted sizes (ASCII STL),
// and every rank writes its bytes at its offset in one shared file; rank 0 writes the header and
// footer and, once every rank succeeded, renames the file into place.
#pragma once

#include "mpi_world.hpp"
#include "rank_slabs.hpp"

#include "../arrays/qelcu_util.hpp"
#include "../cli/mesh_options.hpp"
#include "../cli/mesh_run.hpp"
#include "../cli/progress.hpp"
#include "../hostrt/host_view.hpp"
#include "../io/output_file.hpp"
#include "../io/writers/mesh_pieces.hpp"
#include "../io/writers/ordered_chunks.hpp"
#include "../levelset/mesh_field.hpp"
#include "../levelset/slab_mesher.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace qelcuda {
namespace mpi {

// What a run made, and how the ranks' meshing times spread.
struct mpi_report {
    cli::run_report run;
    double mesh_seconds_min = 0.0;
    double mesh_seconds_max = 0.0;
    double format_seconds = 0.0; // the slowest rank's formatting, within the write
    double io_seconds = 0.0;     // the slowest rank's time in the collective writes
    std::size_t slabs = 0;
};

// One slab's triangles on the host: the soup itself where device memory is host memory,
// otherwise a host copy (and the device buffer freed).
struct held_slab {
    fractallevelset::mt_slab_soup soup;
    std::vector<char> staging;
    const float* tri = nullptr;
    std::uint64_t n = 0;
};

// A part of one held slab that one collective write carries.
struct write_piece {
    std::size_t slab;
    std::uint64_t first;
    std::uint64_t count;
};

namespace detail {

inline double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Triangles per formatting chunk, and the most bytes a collective write carries (about).
constexpr std::uint64_t format_chunk = 4096;
constexpr std::uint64_t write_bytes_target = std::uint64_t(64) << 20;

inline std::uint64_t piece_triangles(io::mesh_format f)
{
    const std::uint64_t per_chunk = io::triangles_bytes_bound(f, format_chunk);
    const std::uint64_t chunks = std::max<std::uint64_t>(1, write_bytes_target / per_chunk);
    return chunks * format_chunk;
}

// The path of the file open at fd, as every rank can open it.
inline bool path_of_fd(int fd, std::string& path, std::string& error)
{
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n <= 0 || (std::size_t)n >= sizeof buf - 1) {
        error = "cannot name the temporary output file for the other ranks";
        return false;
    }
    path.assign(buf, (std::size_t)n);
    return true;
}

// Formats the triangles tri[0, n) on threads and passes each chunk's bytes to sink in order.
template <class Sink>
bool format_triangles_in_order(io::mesh_format f, const float* tri, std::uint64_t n, int threads, Sink&& sink,
                               std::string& error)
{
    const bool ok = io::format_in_order(
        n, format_chunk, io::triangles_bytes_bound(f, format_chunk), threads,
        [&](std::uint64_t first, std::uint64_t count, char* p) { return io::format_triangles(f, tri + 9 * first, count, p); },
        sink, error);
    if (!ok && error.empty())
        error = "formatting the triangles failed";
    return ok && error.empty();
}

// The STL body bytes of one held slab: 50 per facet in binary, the formatted length in ASCII.
inline bool slab_body_bytes(io::mesh_format f, const held_slab& h, int threads, std::uint64_t& bytes,
                            std::string& error)
{
    if (f == io::mesh_format::stl_binary) {
        bytes = io::stl_binary_facet_bytes * h.n;
        return true;
    }
    std::uint64_t sum = 0;
    if (!format_triangles_in_order(f, h.tri, h.n, threads,
                                   [&](const char*, std::size_t s) {
                                       sum += s;
                                       return true;
                                   },
                                   error))
        return false;
    bytes = sum;
    return true;
}

} // namespace detail

// Meshes the rank's slabs into held. Returns 0, or 1 with one line in error.
template <class Field>
int mesh_rank_slabs(const fractallevelset::marchingtet_pars& grid, const std::vector<fractallevelset::mt_slab>& slabs,
                    slab_range mine, const Field& field, std::vector<held_slab>& held, cli::progress_bar& bar,
                    std::string& error)
{
    held = std::vector<held_slab>(mine.end - mine.first);
    double done = 0.0;
    for (std::size_t i = mine.first; i < mine.end; ++i) {
        held_slab& h = held[i - mine.first];
        if (!fractallevelset::mt_mesh_slab(grid, slabs[i], field, h.soup, error))
            return 1;
        h.n = (std::uint64_t)h.soup.ntriangles;
        h.tri = (const float*)qelcu_host_view(h.soup.data, (std::size_t)h.n * 36, h.staging);
        if (h.tri == nullptr && h.n > 0) {
            cudaGetLastError();
            error = "cannot copy a slab's triangles to the host";
            return 1;
        }
        if ((const void*)h.tri != (const void*)h.soup.data)
            h.soup.release(); // the host copy is what the writer reads
        done += (double)fractallevelset::mt_slab_cells(grid, slabs[i]);
        bar.update(done);
    }
    return 0;
}

// Writes the held triangles of every rank into file: rank 0 the header at 0 and the footer at
// the end, every rank its body at its offset. Every rank makes the same number of collective
// writes, so that one that failed still takes part (with nothing) and no rank waits forever.
// Returns 0, or 1 with one line in error (this rank's failure; the caller agrees).
inline int write_held(const world& w, shared_file& file, io::mesh_format f, const std::vector<held_slab>& held,
                      int threads, std::uint64_t total, std::uint64_t& file_bytes, double& format_seconds,
                      double& io_seconds, std::string& error)
{
    const auto f0 = std::chrono::steady_clock::now();
    std::string header;
    if (!io::mesh_header(f, 0, total, header, error))
        return 1; // the same on every rank: the totals are
    const std::string footer = io::mesh_footer(f);

    int status = 0;
    std::vector<std::uint64_t> bytes(held.size(), 0);
    std::uint64_t mine = 0;
    for (std::size_t i = 0; i < held.size() && status == 0; ++i) {
        if (!detail::slab_body_bytes(f, held[i], threads, bytes[i], error))
            status = 1;
        mine += bytes[i];
    }
    format_seconds = detail::seconds_since(f0);
    io_seconds = 0.0;
    std::string why = error;
    if (w.agree(status, why) != 0) {
        error = why;
        return 1;
    }
    const std::uint64_t base = header.size() + w.exscan(mine);
    const std::uint64_t body = w.sum(mine);
    file_bytes = header.size() + body + footer.size();
    if (file_bytes > (std::uint64_t)INT64_MAX) {
        error = "the file would pass 2^63 bytes";
        return 1;
    }

    std::vector<write_piece> pieces;
    const std::uint64_t per_piece = detail::piece_triangles(f);
    for (std::size_t i = 0; i < held.size(); ++i)
        for (std::uint64_t a = 0; a < held[i].n; a += per_piece)
            pieces.push_back(write_piece{i, a, std::min(per_piece, held[i].n - a)});
    const std::uint64_t rounds = w.max((std::uint64_t)pieces.size());
    std::vector<char> buf;
    try {
        if (!pieces.empty())
            buf.resize((std::size_t)io::triangles_bytes_bound(f, per_piece));
    } catch (const std::bad_alloc&) {
        status = 1;
        error = "cannot allocate the write buffer";
    }

    auto write = [&](std::uint64_t at, const void* data, std::size_t n) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string e;
        if (!file.write_at_all(at, data, status == 0 ? n : 0, e) && status == 0) {
            status = 1;
            error = e;
        }
        io_seconds += detail::seconds_since(t0);
    };
    write(0, header.data(), w.rank() == 0 ? header.size() : 0);
    std::uint64_t at = base;
    for (std::uint64_t k = 0; k < rounds; ++k) {
        std::size_t len = 0;
        if (status == 0 && k < pieces.size()) {
            const auto t0 = std::chrono::steady_clock::now();
            const write_piece& p = pieces[(std::size_t)k];
            std::string e;
            const bool ok = detail::format_triangles_in_order(
                f, held[p.slab].tri + 9 * p.first, p.count, threads,
                [&](const char* d, std::size_t s) {
                    if (len + s > buf.size())
                        return false;
                    std::memcpy(buf.data() + len, d, s);
                    len += s;
                    return true;
                },
                e);
            if (!ok) {
                status = 1;
                error = e;
                len = 0;
            }
            format_seconds += detail::seconds_since(t0);
        }
        write(at, buf.data(), len);
        at += len;
    }
    write(header.size() + body, footer.data(), w.rank() == 0 ? footer.size() : 0);
    if (status == 0 && at != base + mine) {
        status = 1;
        error = "the formatted triangles changed size between counting and writing";
    }
    return status;
}

// The run on every rank. Rank 0 prints the lines qelcu_mesh --stream prints (unless quiet) and
// returns the totals in report. Returns the agreed exit status; error is the agreed message.
template <class Field>
int run_ranks(const world& w, const cli::mesh_options& opt, const fractallevelset::marchingtet_pars& grid,
              const Field& field, bool sphere, int writer_threads, cli::progress_bar& bar, mpi_report& report,
              std::string& error)
{
    using namespace fractallevelset;
    const bool speak = w.rank() == 0 && !opt.quiet;
    const std::vector<mt_slab> slabs = mt_plan_slabs(grid, opt.memory_mb * 1024L * 1024L);
    std::vector<std::uint64_t> cells;
    for (const mt_slab& s : slabs)
        cells.push_back((std::uint64_t)mt_slab_cells(grid, s));
    const slab_range mine = rank_slabs(cells, w.rank(), w.size());
    report.slabs = slabs.size();

    // Rank 0 makes the temporary file beside the target (removed again unless committed); the
    // other ranks open it by the name it sends.
    int status = 0;
    io::output_file out;
    std::string temp;
    if (w.rank() == 0) {
        if (!out.open(opt.out, error))
            status = 1;
        else if (!out.seekable()) {
            status = 2;
            error = "the ranks write " + opt.out + " at offsets: give a regular file (or a new one) as --out";
        } else if (!detail::path_of_fd(out.fd(), temp, error))
            status = 1;
    }
    if ((status = w.agree(status, error)) != 0)
        return status;
    temp = w.broadcast(temp, 0);
    shared_file file;
    if (!file.open(temp, opt.out, error))
        status = 1;
    if ((status = w.agree(status, error)) != 0) {
        file.close(error);
        return status;
    }

    // Meshing: the rank's slabs, held until the offsets are known.
    const auto t0 = std::chrono::steady_clock::now();
    const float c0 = (float)util::time_msec();
    double my_cells = 0.0;
    for (std::size_t i = mine.first; i < mine.end; ++i)
        my_cells += (double)cells[i];
    bar.stage("mesh", my_cells, "cells"); // rank 0's share stands for the whole
    std::vector<held_slab> held;
    status = mesh_rank_slabs(grid, slabs, mine, field, held, bar, error);
    bar.clear();
    const double my_mesh = detail::seconds_since(t0);
    const float c1 = (float)util::time_msec();
    if ((status = w.agree(status, error)) != 0) {
        file.close(error);
        return status;
    }
    std::uint64_t mine_triangles = 0;
    for (const held_slab& h : held)
        mine_triangles += h.n;
    const std::uint64_t total = w.sum(mine_triangles);
    report.run.triangles = (long long)total;
    report.mesh_seconds_min = w.min(my_mesh);
    report.mesh_seconds_max = w.max(my_mesh);
    report.run.mesh_seconds = detail::seconds_since(t0);
    if (speak) {
        std::printf("marchingtets_gpu: triangle count = %llu\n", (unsigned long long)total);
        std::printf("marchingtets_gpu: %1.3f msec runtime %d psize\n", (double)(c1 - c0), mt_psize(grid));
        std::fflush(stdout);
    }

    // Writing, then the held triangles go.
    const auto t1 = std::chrono::steady_clock::now();
    bar.stage("write", 1.0, "files");
    std::uint64_t file_bytes = 0;
    double format_seconds = 0.0, io_seconds = 0.0;
    status = write_held(w, file, opt.format, held, writer_threads, total, file_bytes, format_seconds, io_seconds,
                        error);
    bar.clear();
    held.clear();
    report.format_seconds = w.max(format_seconds);
    report.io_seconds = w.max(io_seconds);
    if ((status = w.agree(status, error)) != 0) {
        file.close(error);
        return status;
    }
    report.run.write_seconds = detail::seconds_since(t1);

    // Area: per slab in double, summed in slab order on rank 0, as a single run sums them.
    if (opt.area) {
        const auto a0 = std::chrono::steady_clock::now();
        const float ca = (float)util::time_msec();
        std::vector<double> parts;
        for (std::size_t i = mine.first; i < mine.end && status == 0; ++i) {
            double part = 0.0;
            if (!mt_area_slab(grid, slabs[i], field, part, error))
                status = 1;
            parts.push_back(part);
        }
        if ((status = w.agree(status, error)) != 0) {
            file.close(error);
            return status;
        }
        const std::vector<double> all = w.gather(parts);
        double area = 0.0;
        for (double p : all)
            area += p;
        report.run.area = area;
        report.run.area_done = true;
        report.run.area_seconds = detail::seconds_since(a0);
        if (speak) {
            std::printf("marchingtets_area_gpu: %1.3f msec runtime %d psize\n", (double)((float)util::time_msec() - ca),
                        mt_psize(grid));
            if (sphere)
                std::printf("area=%1.3f, area/4pi=%1.3f\n", area, (0.25 * area) / (double)pif);
            else
                std::printf("area=%1.3f\n", area);
        }
    }

    // Every rank closes; rank 0 checks the size and renames the file into place.
    const auto f0 = std::chrono::steady_clock::now();
    if (!file.close(error))
        status = 1;
    if ((status = w.agree(status, error)) != 0)
        return status;
    if (w.rank() == 0) {
        struct stat st;
        if (fstat(out.fd(), &st) != 0 || (std::uint64_t)st.st_size != file_bytes) {
            status = 1;
            error = "could not write " + opt.out + ": the file has not the " + std::to_string(file_bytes) +
                    " bytes the ranks wrote";
        } else if (!out.commit(error))
            status = 1;
    }
    if ((status = w.agree(status, error)) != 0)
        return status;
    report.run.file_bytes = file_bytes;
    report.run.write_seconds += detail::seconds_since(f0);
    return 0;
}

} // namespace mpi
} // namespace qelcuda
