#include "mesh_run.hpp"

#include "field_dispatch.hpp"

#include "../arrays/qelcu_util.hpp"
#include "../fields/field_table.hpp"
#include "../hostrt/host_view.hpp"
#include "../io/output_file.hpp"
#include "../io/writers/mesh_writer.hpp"
#include "../levelset/bagoftriangles.hpp"
#include "../levelset/mesh_field.hpp"
#include "../levelset/slab_mesher.hpp"
#include "../weld/weld_mesh.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace qelcuda {
namespace cli {

namespace {

using namespace fractallevelset;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Hands soup triangles to the writer in pieces, so that the progress bar moves while it writes.
bool write_triangles(io::mesh_writer& writer, const float* tri, long long n, progress_bar& bar, double& done)
{
    const long long piece = 1 << 18;
    for (long long i = 0; i < n; i += piece) {
        const long long m = std::min(piece, n - i);
        if (!writer.add_triangles(tri + 9 * i, (std::uint64_t)m))
            return false;
        done += (double)m;
        bar.update(done);
    }
    return true;
}

// Finishes the writer and replaces the target; false with error set when anything failed.
bool finish_file(io::mesh_writer& writer, io::output_file& out, run_report& report, std::string& error)
{
    if (!writer.finish()) {
        error = writer.error().empty() ? "could not write " + out.name() : writer.error();
        return false;
    }
    report.file_bytes = out.position();
    return out.commit(error);
}

// Prints the lines a run without the run's own pipelines still shows: the count, the processor
// time of the meshing, and the area.
void print_mesh_lines(const mesh_options& opt, const marchingtet_pars& grid, long long count, float msec)
{
    if (opt.quiet)
        return;
    std::printf("marchingtets_gpu: triangle count = %lld\n", count);
    std::printf("marchingtets_gpu: %1.3f msec runtime %d psize\n", (double)msec, mt_psize(grid));
}

void print_area_lines(const mesh_options& opt, const marchingtet_pars& grid, double area, float msec, bool sphere)
{
    if (opt.quiet)
        return;
    std::printf("marchingtets_area_gpu: %1.3f msec runtime %d psize\n", (double)msec, mt_psize(grid));
    if (sphere)
        std::printf("area=%1.3f, area/4pi=%1.3f\n", area, (0.25 * area) / (double)pif);
    else
        std::printf("area=%1.3f\n", area);
}

// The run's own pipelines into the bag, with their lines, then the writer: what qelcu_levelset
// does, for any field, grid and format.
template <class Field>
int run_bag(const mesh_options& opt, const marchingtet_pars& grid, const Field& field, bool sphere,
            progress_bar& bar, run_report& report, std::string& error)
{
    bagoftriangles bag;
    auto t0 = std::chrono::steady_clock::now();
    bar.stage("mesh", (double)mt_ncells(grid), "cells");
    const long count = mt_report_mesh_field(grid, field, &bag);
    bar.clear();
    report.mesh_seconds = seconds_since(t0);
    if (count < 0) {
        error = "meshing failed, nothing written";
        return 1;
    }
    if (count > mt_max_triangles) {
        error = "the mesh has " + std::to_string(count) + " triangles, beyond the " +
                std::to_string(mt_max_triangles) + " one pass can hold: use --stream";
        return 2;
    }
    report.triangles = count;
    if (opt.area) {
        t0 = std::chrono::steady_clock::now();
        bar.stage("area", (double)mt_ncells(grid), "cells");
        bool ok = false;
        report.area = mt_report_area_field(grid, field, sphere, &ok);
        bar.clear();
        report.area_seconds = seconds_since(t0);
        if (!ok) {
            error = "the area pass failed, nothing written";
            return 1;
        }
        report.area_done = true;
    }

    t0 = std::chrono::steady_clock::now();
    io::output_file out;
    if (!out.open(opt.out, error))
        return 1;
    io::mesh_writer writer(opt.format, out, io::unknown_count, count, opt.threads);
    bar.stage("write", (double)count, "tri");
    double done = 0.0;
    write_triangles(writer, bag.trianglebuffer.data, count, bar, done);
    const bool ok = finish_file(writer, out, report, error);
    bar.clear();
    report.write_seconds = seconds_since(t0);
    return ok ? 0 : 1;
}

// The area of the run's surface, as the slab runs sum it, with its lines.
template <class Field>
int run_area_slabs(const mesh_options& opt, const marchingtet_pars& grid, const std::vector<mt_slab>& slabs,
                   const Field& field, bool sphere, progress_bar& bar, run_report& report, std::string& error)
{
    const auto a0 = std::chrono::steady_clock::now();
    const float ca = (float)util::time_msec();
    bar.stage("area", (double)mt_ncells(grid), "cells");
    double area = 0.0;
    for (const mt_slab& s : slabs) {
        double part = 0.0;
        if (!mt_area_slab(grid, s, field, part, error))
            return 1;
        area += part;
        bar.update((double)(s.z0 + s.nz) * grid.nx * grid.ny);
    }
    bar.clear();
    report.area = area;
    report.area_done = true;
    report.area_seconds = seconds_since(a0);
    print_area_lines(opt, grid, area, (float)util::time_msec() - ca, sphere);
    return 0;
}

// The grid slab by slab (or as one slab), without the pipelines' own lines: each slab is meshed
// and handed to the writer, the area summed per slab in double.
template <class Field>
int run_slabs(const mesh_options& opt, const marchingtet_pars& grid, const Field& field, bool sphere,
              progress_bar& bar, run_report& report, std::string& error)
{
    const std::vector<mt_slab> slabs =
        opt.stream ? mt_plan_slabs(grid, opt.memory_mb * 1024L * 1024L) : std::vector<mt_slab>{mt_whole_grid(grid)};
    io::output_file out;
    if (!out.open(opt.out, error))
        return 1;

    // Binary STL written where it cannot seek back needs its facet count first: a counting run.
    long long known = io::unknown_count;
    if (opt.format == io::mesh_format::stl_binary && !out.seekable() && slabs.size() > 1) {
        known = 0;
        mt_slab_soup soup;
        for (const mt_slab& s : slabs) {
            if (!mt_mesh_slab(grid, s, field, soup, error))
                return 1;
            known += soup.ntriangles;
        }
    }

    const auto t0 = std::chrono::steady_clock::now();
    const float c0 = (float)util::time_msec();
    std::unique_ptr<io::mesh_writer> writer;
    if (slabs.size() > 1 || known >= 0)
        writer.reset(new io::mesh_writer(opt.format, out, io::unknown_count, known, opt.threads));
    bar.stage(opt.stream ? "stream" : "mesh", (double)mt_ncells(grid), "cells");
    double cells_done = 0.0, written = 0.0;
    double write_seconds = 0.0;
    long long total = 0;
    mt_slab_soup soup;
    std::vector<char> staging;
    for (const mt_slab& s : slabs) {
        if (!mt_mesh_slab(grid, s, field, soup, error))
            return 1;
        const auto w0 = std::chrono::steady_clock::now();
        if (!writer)
            writer.reset(new io::mesh_writer(opt.format, out, io::unknown_count, soup.ntriangles, opt.threads));
        const float* tri = (const float*)qelcu_host_view(soup.data, (size_t)soup.ntriangles * 36, staging);
        if (tri == nullptr && soup.ntriangles > 0) {
            cudaGetLastError();
            error = "cannot copy a slab's triangles to the host";
            return 1;
        }
        if (!write_triangles(*writer, tri, soup.ntriangles, bar, written)) {
            error = writer->error();
            return 1;
        }
        write_seconds += seconds_since(w0);
        total += soup.ntriangles;
        soup.release();
        cells_done += (double)mt_slab_cells(grid, s);
        bar.update(cells_done);
    }
    const float c1 = (float)util::time_msec();
    bar.clear();
    report.triangles = total;
    report.mesh_seconds = seconds_since(t0) - write_seconds;
    print_mesh_lines(opt, grid, total, c1 - c0);

    if (opt.area) {
        const int status = run_area_slabs(opt, grid, slabs, field, sphere, bar, report, error);
        if (status != 0)
            return status;
    }

    const auto f0 = std::chrono::steady_clock::now();
    const bool ok = finish_file(*writer, out, report, error);
    report.write_seconds = write_seconds + seconds_since(f0);
    return ok ? 0 : 1;
}

// Expands welded faces to soup triangles for STL: vertex numbers at or above the slab's first
// vertex are its own, those below it the border vertices of the slab below.
void expand_faces(const weld::welded_mesh& m, const weld::welded_mesh* below, std::vector<float>& tri)
{
    tri.resize(m.nfaces * 9);
    for (std::size_t f = 0; f < m.nfaces; ++f)
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t g = m.faces[3 * f + c];
            const float* p = g >= m.first_vertex ? &m.xyz[3 * (g - m.first_vertex)]
                                                 : &below->xyz[3 * (g - below->first_vertex)];
            for (int a = 0; a < 3; ++a)
                tri[9 * f + 3 * c + a] = p[a];
        }
}

// The welded mesh, whole or slab by slab: each slab's vertices (those of its bottom plane belong
// to the slab below) and faces in the numbering of the whole mesh, handed to the writer.
template <class Field>
int run_weld(const mesh_options& opt, const marchingtet_pars& grid, const Field& field, bool sphere,
             progress_bar& bar, run_report& report, std::string& error)
{
    const std::vector<mt_slab> slabs =
        opt.stream ? mt_plan_slabs(grid, opt.memory_mb * 1024L * 1024L) : std::vector<mt_slab>{mt_whole_grid(grid)};
    const weld::weld_orientation orient =
        opt.orient == orientation::outward ? weld::weld_orientation::outward : weld::weld_orientation::inward;
    io::output_file out;
    if (!out.open(opt.out, error))
        return 1;

    const auto t0 = std::chrono::steady_clock::now();
    const float c0 = (float)util::time_msec();
    std::unique_ptr<io::mesh_writer> writer;
    bar.stage(opt.stream ? "stream" : "weld", (double)mt_ncells(grid), "cells");
    weld::welded_mesh below, slab_mesh;
    std::vector<float> tri;
    double write_seconds = 0.0;
    std::uint64_t vertices = 0, faces = 0;
    for (const mt_slab& s : slabs) {
        if (!weld::weld_mesh_field(grid, field, s, below.top_border(), vertices, orient, slab_mesh, error))
            return 1;
        const auto w0 = std::chrono::steady_clock::now();
        if (!writer) {
            const bool whole = slabs.size() == 1;
            writer.reset(new io::mesh_writer(opt.format, out, whole ? (std::int64_t)slab_mesh.nvertices : io::unknown_count,
                                             whole ? (std::int64_t)slab_mesh.nfaces : io::unknown_count, opt.threads));
        }
        bool ok = true;
        if (io::is_soup_format(opt.format)) {
            expand_faces(slab_mesh, &below, tri);
            double written = 0.0;
            ok = write_triangles(*writer, tri.data(), (long long)slab_mesh.nfaces, bar, written);
        } else {
            ok = writer->add_vertices(slab_mesh.xyz.get(), slab_mesh.nvertices) &&
                 writer->add_faces(slab_mesh.faces.get(), slab_mesh.nfaces);
        }
        if (!ok) {
            error = writer->error();
            return 1;
        }
        write_seconds += seconds_since(w0);
        vertices += slab_mesh.nvertices;
        faces += slab_mesh.nfaces;
        below = std::move(slab_mesh);
        bar.update((double)(s.z0 + s.nz) * grid.nx * grid.ny);
    }
    bar.clear();
    report.triangles = (long long)faces;
    report.vertices = (long long)vertices;
    report.mesh_seconds = seconds_since(t0) - write_seconds;
    print_mesh_lines(opt, grid, (long long)faces, (float)util::time_msec() - c0);
    if (opt.area) {
        const int status = run_area_slabs(opt, grid, slabs, field, sphere, bar, report, error);
        if (status != 0)
            return status;
    }
    const auto f0 = std::chrono::steady_clock::now();
    const bool ok = finish_file(*writer, out, report, error);
    report.write_seconds = write_seconds + seconds_since(f0);
    return ok ? 0 : 1;
}

template <class Field>
int run_with(const mesh_options& opt, const marchingtet_pars& grid, const Field& field, bool sphere,
             progress_bar& bar, run_report& report, std::string& error)
{
    if (opt.weld)
        return run_weld(opt, grid, field, sphere, bar, report, error);
    // The run's own pipelines print to standard output; when that carries the mesh, or nothing
    // may be printed, or the grid goes by slabs, the silent slab pipeline runs instead (the
    // whole grid as one slab gives the same triangles in the same order).
    if (!opt.stream && !opt.quiet && opt.out != "-")
        return run_bag(opt, grid, field, sphere, bar, report, error);
    return run_slabs(opt, grid, field, sphere, bar, report, error);
}

} // namespace

int run_mesh(const mesh_options& opt, const run_field& rf, progress_bar& bar, run_report& report,
             std::string& error)
{
    return with_run_field(opt, rf, [&](const auto& field, bool sphere) {
        return run_with(opt, rf.grid, field, sphere, bar, report, error);
    });
}

} // namespace cli
} // namespace qelcuda
