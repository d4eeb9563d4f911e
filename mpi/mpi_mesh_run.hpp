// One meshing run over MPI ranks: each rank meshes its contiguous range of the slab plan and holds
// its triangles, the ranks prefix-sum their counts (binary STL) or formatted sizes (ASCII STL),
// and every rank writes its bytes at its offset in one shared file; rank 0 writes the header and
// footer and, once every rank succeeded, renames the file into place. Every step that can fail
// on one rank ends in an agreement of all ranks, so that a failure stops every rank at the same
// point, and no rank waits on one that went another way.
#pragma once

#include "leftovers.hpp"
#include "mpi_world.hpp"
#include "rank_share.hpp"
#include "removal_on_signal.hpp"
#include "rank_slabs.hpp"
#include "shared_writer.hpp"
#include "slab_estimate.hpp"

#include "../arrays/qelcu_util.hpp"
#include "../cli/mesh_options.hpp"
#include "../cli/mesh_run.hpp"
#include "../io/output_file.hpp"
#include "../io/writers/mesh_pieces.hpp"
#include "../run/observers.hpp"
#include "../run/run_slabs.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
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
    double estimate_seconds = 0.0; // estimating the slabs' triangles for the ranks' shares
    std::size_t slabs = 0;
    int leftovers_removed = 0; // dead runs' temporary files removed beside the target
};

namespace detail {

inline double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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

// Claims n bytes of disk for the file open at fd without changing its size, so that a full file
// system or quota fails here rather than in the writes. A file system that cannot reserve
// space is written as it is.
inline bool reserve_space(int fd, std::uint64_t n, const std::string& name, std::string& error)
{
    if (n == 0)
        return true;
    int rc;
    do
        rc = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)n);
    while (rc != 0 && errno == EINTR);
    if (rc == 0 || errno == EOPNOTSUPP || errno == ENOSYS)
        return true;
    error = "could not write " + name + ": " + std::strerror(errno);
    return false;
}

} // namespace detail

// The STL facets of n soup triangles at tri, as one part of the body.
inline write_part soup_part(io::mesh_format f, const float* tri, std::uint64_t n)
{
    write_part p;
    p.n = n;
    p.chunk = 4096;
    p.chunk_bound = io::triangles_bytes_bound(f, p.chunk);
    p.item_bytes = f == io::mesh_format::stl_binary ? io::stl_binary_facet_bytes : 0;
    p.format = [f, tri](std::uint64_t first, std::uint64_t count, char* out) {
        return io::format_triangles(f, tri + 9 * first, count, out);
    };
    return p;
}

// The vertex records of n vertices at xyz, and the face records of n faces, as parts of their
// sections.
inline write_part vertex_part(io::mesh_format f, const float* xyz, std::uint64_t n)
{
    write_part p;
    p.n = n;
    p.chunk = 16384;
    p.chunk_bound = io::vertices_bytes_bound(f, p.chunk);
    p.item_bytes = f == io::mesh_format::ply_binary ? io::ply_binary_vertex_bytes : 0;
    p.format = [f, xyz](std::uint64_t first, std::uint64_t count, char* out) {
        return io::format_vertices(f, xyz + 3 * first, count, out);
    };
    return p;
}

inline write_part face_part(io::mesh_format f, const std::uint32_t* faces, std::uint64_t n)
{
    write_part p;
    p.n = n;
    p.chunk = 32768;
    p.chunk_bound = io::faces_bytes_bound(f, p.chunk);
    p.item_bytes = f == io::mesh_format::ply_binary ? io::ply_binary_face_bytes : 0;
    p.format = [f, faces](std::uint64_t first, std::uint64_t count, char* out) {
        return io::format_faces(f, faces + 3 * first, count, out);
    };
    return p;
}

// The run on every rank. Rank 0 prints the lines qelcu_mesh --stream prints (unless quiet) and
// returns the totals in report. Returns the agreed exit status; error is the agreed message.
template <class Field>
int run_ranks(const world& w, const cli::mesh_options& opt, const fractallevelset::marchingtet_pars& grid,
              const run::vertex_map& world_map,
              const Field& field, bool sphere, int writer_threads, bool balance_triangles, run::progress_bar& bar,
              mpi_report& report, std::string& error)
{
    using namespace fractallevelset;
    const bool speak = w.rank() == 0 && !opt.quiet;
    const std::vector<mt_slab> slabs = mt_plan_slabs(grid, opt.memory_mb * 1024L * 1024L);
    std::vector<std::uint64_t> cells;
    for (const mt_slab& s : slabs)
        cells.push_back((std::uint64_t)mt_slab_cells(grid, s));
    report.slabs = slabs.size();

    // Rank 0 makes the temporary file beside the target (removed again unless committed); the
    // other ranks open it by the name it sends, and remove it if a signal ends them (as mpirun
    // does when rank 0 died).
    int status = 0;
    io::output_file out;
    std::string temp;
    removal_on_signal removal;
    shared_file file;
    // Every rank leaves a failed step the same way: the file closed here, the agreed line kept.
    auto stop = [&](int agreed) {
        std::string ignored;
        file.close(ignored);
        return agreed;
    };
    if (w.rank() == 0) {
        if (!out.open(opt.out, error, io::output_file::temporary::named))
            status = 1;
        else if (!out.seekable()) {
            status = 2;
            error = "the ranks write " + opt.out + " at offsets: give a regular file (or a new one) as --out";
        } else if (!detail::path_of_fd(out.fd(), temp, error))
            status = 1;
        else if (mark_live_temporary(out.fd()))
            report.leftovers_removed = remove_dead_temporaries(temp);
    }
    if ((status = w.agree(status, error)) != 0)
        return status;
    temp = w.broadcast(temp, 0);
    if (w.rank() != 0)
        removal.arm(temp);
    if (!file.open(temp, opt.out, error))
        status = 1;
    if ((status = w.agree(status, error)) != 0)
        return stop(status);

    // The ranks' shares: by cells, or by cells and the triangles estimated from each slab's
    // middle layer (the slabs estimated in turn by the ranks).
    const auto t0 = std::chrono::steady_clock::now();
    const float c0 = (float)util::time_msec();
    std::vector<std::uint64_t> weights = cells;
    if (balance_triangles && w.size() > 1 && slabs.size() > 1) {
        std::vector<std::uint64_t> estimates(slabs.size(), 0);
        for (std::size_t i = (std::size_t)w.rank(); i < slabs.size() && status == 0; i += (std::size_t)w.size())
            if (!estimate_slab_triangles(grid, slabs[i], field, estimates[i], error))
                status = 1;
        if ((status = w.agree(status, error)) != 0)
            return stop(status);
        estimates = w.sum_each(estimates);
        for (std::size_t i = 0; i < slabs.size(); ++i)
            weights[i] += triangle_weight * estimates[i];
    }
    const slab_range mine = rank_slabs(weights, w.rank(), w.size());
    report.estimate_seconds = detail::seconds_since(t0);
    const float estimate_msec = (float)util::time_msec() - c0;

    // Meshing: the rank's slabs, held until the offsets are known, and their areas.
    run::run_job job;
    job.grid = grid;
    job.slabs = slabs;
    job.first = mine.first;
    job.end = mine.end;
    job.kind = opt.weld ? run::mesh_kind::welded : run::mesh_kind::soup;
    job.orient =
        opt.orient == cli::orientation::outward ? weld::weld_orientation::outward : weld::weld_orientation::inward;
    job.area = opt.area;
    job.method = opt.method;
    job.world = world_map;
    rank_share share;
    run::progress_observer progress(bar); // rank 0's share stands for the whole
    run::totals_observer kept;
    run::observer_list observers;
    observers.add(progress);
    observers.add(kept);
    const run::run_totals& totals = kept.totals;
    {
        const run_status meshed = run::run_slabs(job, field, share, observers);
        status = meshed.code();
        if (status != 0)
            error = meshed.message();
    }
    const double my_mesh = totals.mesh_seconds + totals.sink_seconds;
    if ((status = w.agree(status, error)) != 0)
        return stop(status);
    const std::uint64_t total = w.sum(share.ntriangles);
    const std::uint64_t first_vertex = w.exscan(share.nown);
    const std::uint64_t vertices = w.sum(share.nown);
    report.run.triangles = (long long)total;
    if (opt.weld)
        report.run.vertices = (long long)vertices;
    report.mesh_seconds_min = w.min(my_mesh);
    report.mesh_seconds_max = w.max(my_mesh);
    report.run.mesh_seconds = detail::seconds_since(t0);
    if (speak) {
        run::program_lines::print_meshed(grid, total, estimate_msec + totals.mesh_cpu_msec);
        std::fflush(stdout);
    }

    // The file's header needs the totals; a welded mesh's border planes must agree between ranks
    // (the plane below a rank's first slab is the top plane of the last slab below it).
    std::string header;
    if (!io::mesh_header(opt.format, vertices, total, header, error))
        status = 1;
    if (opt.weld) {
        const std::vector<std::uint64_t> tops = w.gather_all(mine.first < mine.end ? share.ntop() + 1 : 0);
        int below = w.rank() - 1;
        while (below >= 0 && tops[(std::size_t)below] == 0)
            --below;
        if (mine.first < mine.end && below >= 0 && tops[(std::size_t)below] - 1 != share.nborder && status == 0) {
            status = 1;
            error = "weld: the plane below slab " + std::to_string(mine.first) + " has " +
                    std::to_string(share.nborder) + " vertices here, " + std::to_string(tops[(std::size_t)below] - 1) +
                    " on the rank below";
        }
    }
    if ((status = w.agree(status, error)) != 0)
        return stop(status);

    // What this rank writes: STL facets (welded faces expanded), or PLY/OBJ vertices and faces
    // in the whole mesh's numbering.
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<std::vector<write_part>> sections;
    std::vector<std::vector<float>> expanded; // welded faces as STL triangles
    try {
        if (io::is_soup_format(opt.format)) {
            sections.emplace_back();
            for (std::size_t j = 0; j < share.slabs.size(); ++j) {
                const run::slab_result& r = share.slabs[j];
                const float* tri = r.tri;
                if (opt.weld) {
                    expanded.emplace_back();
                    share.expand(j, expanded.back());
                    tri = expanded.back().data();
                }
                sections[0].push_back(soup_part(opt.format, tri, r.ntriangles));
            }
        } else {
            share.renumber_faces((std::uint32_t)(first_vertex - share.nborder));
            sections.resize(2);
            for (const run::slab_result& r : share.slabs) {
                sections[0].push_back(vertex_part(opt.format, r.mesh.xyz.get(), r.mesh.nvertices));
                sections[1].push_back(face_part(opt.format, r.mesh.faces.get(), r.mesh.nfaces));
            }
        }
    } catch (const std::bad_alloc&) {
        status = 1;
        error = "cannot allocate the mesh's write records";
    }
    if ((status = w.agree(status, error)) != 0)
        return stop(status);

    bar.stage("write", 1.0, "files");
    std::uint64_t file_bytes = 0;
    write_times times;
    const auto reserve = [&](std::uint64_t n, std::string& e) { return detail::reserve_space(out.fd(), n, opt.out, e); };
    status = write_sections(w, file, header, io::mesh_footer(opt.format), sections, writer_threads, reserve, file_bytes,
                            times, error);
    bar.clear();
    sections.clear();
    expanded.clear();
    share = rank_share();
    report.format_seconds = w.max(times.format_seconds);
    report.io_seconds = w.max(times.io_seconds);
    if ((status = w.agree(status, error)) != 0)
        return stop(status);
    report.run.write_seconds = detail::seconds_since(t1);

    // Area: per slab in double, summed in slab order on rank 0, as a single run sums them.
    if (opt.area) {
        const std::vector<double> all = w.gather(totals.area_parts);
        double area = 0.0;
        for (double p : all)
            area += p;
        report.run.area = area;
        report.run.area_done = true;
        report.run.area_seconds = w.max(totals.area_seconds);
        if (speak)
            run::program_lines::print_area(grid, area, totals.area_cpu_msec, sphere);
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
        } else if (!clear_live_mark(out.fd(), opt.out, error) || !out.commit(error))
            status = 1;
    }
    if ((status = w.agree(status, error)) != 0)
        return status;
    removal.disarm();
    report.run.file_bytes = file_bytes;
    report.run.write_seconds += detail::seconds_since(f0);
    return 0;
}

} // namespace mpi
} // namespace qelcuda
