// The one meshing pipeline under every driver: the slabs of a job meshed in turn by the method
// (tetrahedral soup or weld), each slab's result handed to a sink (a file writer, Python's arrays,
// an MPI rank's held share), the area measured per slab, and every step reported to an observer
// (progress, summaries, the program's figures). The whole grid is one slab.
#pragma once

#include "run_events.hpp"

#include "../arrays/qelcu_util.hpp"
#include "../cubes/cubes_mesh.hpp"
#include "../hostrt/host_view.hpp"
#include "../levelset/slab_mesher.hpp"
#include "../weld/weld_mesh.hpp"

#include <chrono>
#include <utility>

namespace qelcuda {
namespace run {

// The classification of the tools' passes: inside when the value is above the level, a tie or NaN
// outside, so every cell is cut by a closed surface (the specified functions keep their own rule).
using tool_rule = fractallevelset::mt_sound_rule;

namespace detail {

inline double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Turns every soup triangle over by exchanging its first two corners, as the weld turns its faces.
inline void turn_over(float* tri, std::uint64_t n)
{
    for (std::uint64_t t = 0; t < n; ++t)
        for (int c = 0; c < 3; ++c)
            std::swap(tri[9 * t + c], tri[9 * t + 3 + c]);
}

// The winding the method must give so that the mapped mesh has the job's orientation.
inline weld::weld_orientation method_orientation(const run_job& job)
{
    if (!job.world.mirrors())
        return job.orient;
    return job.orient == weld::weld_orientation::outward ? weld::weld_orientation::inward
                                                         : weld::weld_orientation::outward;
}

// The soup of one slab into r, readable on the host.
template <class Field>
run_status soup_slab(const run_job& job, const Field& field, std::size_t i, run_observer& obs, slab_result& r)
{
    using namespace fractallevelset;
    const mt_slab& s = job.slabs[i];
    int nblocks = 0;
    mt_launch_threads(mt_slab_cells(job.grid, s), nblocks);
    obs.on_launch("marchingtets_gpu_tricount", nblocks, mt_threads_per_block);
    QELCU_TRY(mt_mesh_slab<tool_rule>(job.grid, s, field, r.soup));
    const std::size_t bytes = (std::size_t)r.soup.ntriangles * 36;
    const void* view = qelcu_host_view(r.soup.data.get(), bytes, r.staging);
    if (view == nullptr && bytes > 0) {
        cudaGetLastError();
        return run_status::failed("cannot copy a slab's triangles to the host");
    }
    r.tri = view == (const void*)r.soup.data.get() ? r.soup.data.get() : reinterpret_cast<float*>(r.staging.data());
    if (r.staging.data() == (const char*)r.tri)
        r.soup.release(); // the host copy is what the sinks read
    r.ntriangles = (std::uint64_t)(bytes / 36);
    if (method_orientation(job) == weld::weld_orientation::outward)
        turn_over(r.tri, r.ntriangles);
    return run_status::ok();
}

// One slab's welded mesh by the job's method into out: the vertices of its bottom plane are those
// of below (none: the slab makes its own), its own numbered from first_vertex.
template <class Field>
run_status welded_slab(const run_job& job, const Field& field, const fractallevelset::mt_slab& s,
                       const weld::weld_border& below, std::uint64_t first_vertex, weld::weld_orientation orient,
                       weld::welded_mesh& out)
{
    if (job.method == mesh_method::tets)
        return weld::weld_mesh_field<tool_rule>(job.grid, field, s, below, first_vertex, orient, out);
    std::string error;
    if (!cubes::cubes_mesh_field(job.grid, field, s, below, first_vertex, orient, out, error))
        return run_status::failed(error);
    return run_status::ok();
}

// The soup of one slab by marching cubes into r: the faces of the slab's own welded mesh (its
// bottom plane's vertices made again, the same floats as the slab below makes them) expanded to
// their corners, and its area when the job asks for it.
template <class Field>
run_status cubes_soup_slab(const run_job& job, const Field& field, weld::weld_orientation orient, slab_result& r,
                           double* area)
{
    weld::welded_mesh m;
    QELCU_TRY(welded_slab(job, field, r.slab, weld::weld_border(), 0, orient, m));
    if (area != nullptr)
        *area = weld::faces_area(m, nullptr, 0);
    if (job.kind == mesh_kind::none)
        return run_status::ok(); // the area alone
    weld::expand_faces(m, nullptr, nullptr, r.corners);
    r.tri = r.corners.data();
    r.ntriangles = m.nfaces;
    return run_status::ok();
}

// The coordinates of a welded slab's top plane, which the slab above references.
inline void keep_top_plane(const weld::welded_mesh& m, std::vector<float>& xyz)
{
    const weld::weld_border top = m.top_border();
    const float* p = m.xyz.get() + 3 * (m.nvertices - top.n);
    xyz.assign(p, p + 3 * top.n);
}

} // namespace detail

// Meshes the job's slabs [first, end) of its plan with field into sink, reporting to obs.
template <class Field>
run_status run_slabs(const run_job& job, const Field& field, slab_sink& sink, run_observer& obs)
{
    using namespace fractallevelset;
    const weld::weld_orientation orient = detail::method_orientation(job);
    const std::size_t end = job.end < job.slabs.size() ? job.end : job.slabs.size();
    run_totals totals;
    totals.welded = job.kind == mesh_kind::welded;

    // A weld that starts above the grid's bottom takes the vertices of its bottom plane from the
    // one layer of cells below it, which touches the plane as the lower slab's top layer does.
    weld::welded_mesh below_layer;
    std::vector<std::uint64_t> border_keys;
    weld::weld_border border;
    border.first_index = job.first_vertex;
    std::vector<float> border_xyz; // cubes' areas: the coordinates of the border's vertices
    if (totals.welded && job.first < end && job.slabs[job.first].z0 > 0) {
        const long z0 = job.slabs[job.first].z0;
        QELCU_TRY(detail::welded_slab(job, field, mt_slab{z0 - 1, 1}, weld::weld_border(), 0, orient, below_layer));
        if (job.method == mesh_method::cubes && job.area)
            detail::keep_top_plane(below_layer, border_xyz);
        if (job.world.active)
            job.world.apply(below_layer.xyz.get(), below_layer.nvertices);
        const weld::weld_border top = below_layer.top_border();
        border_keys.assign(top.keys, top.keys + top.n);
        border.keys = border_keys.data();
        border.n = border_keys.size();
    }
    run_start start;
    start.below_layer = border.n > 0 ? &below_layer : nullptr;
    const std::uint64_t first_own = job.first_vertex + border.n;
    QELCU_TRY(sink.begin(job, start));

    double cells = 0.0;
    for (std::size_t i = job.first; i < end; ++i)
        cells += (double)mt_slab_cells(job.grid, job.slabs[i]);
    const auto t0 = std::chrono::steady_clock::now();
    const float c0 = (float)util::time_msec();
    std::uint64_t vertices = first_own;
    double done = 0.0;
    // Marching cubes measures the area on its own mesh, as it makes it.
    const bool cubes = job.method == mesh_method::cubes;
    const bool cubes_area = cubes && job.area;
    double area_seconds = 0.0;
    if (job.kind != mesh_kind::none || cubes_area) {
        obs.on_stage(job.kind != mesh_kind::none ? job.stage_name : "area", cells, "cells");
        for (std::size_t i = job.first; i < end; ++i) {
            QELCU_TRY(obs.on_check());
            slab_result r;
            r.index = i;
            r.slab = job.slabs[i];
            r.welded = totals.welded;
            double part = 0.0;
            if (totals.welded) {
                QELCU_TRY(detail::welded_slab(job, field, r.slab, border, vertices, orient, r.mesh));
                if (cubes_area) {
                    const auto a0 = std::chrono::steady_clock::now();
                    part = weld::faces_area(r.mesh, border_xyz.data(), border.first_index);
                    detail::keep_top_plane(r.mesh, border_xyz);
                    area_seconds += detail::seconds_since(a0);
                }
                const weld::weld_border top = r.mesh.top_border();
                border_keys.assign(top.keys, top.keys + top.n);
                border.keys = border_keys.data();
                border.n = border_keys.size();
                border.first_index = top.first_index;
                vertices += r.mesh.nvertices;
                r.ntriangles = r.mesh.nfaces;
            } else if (cubes) {
                QELCU_TRY(detail::cubes_soup_slab(job, field, orient, r, cubes_area ? &part : nullptr));
            } else {
                QELCU_TRY(detail::soup_slab(job, field, i, obs, r));
            }
            if (cubes_area) {
                totals.area_parts.push_back(part);
                totals.area += part;
            }
            if (job.kind == mesh_kind::none) {
                done += (double)mt_slab_cells(job.grid, job.slabs[i]);
                obs.on_progress(done);
                continue;
            }
            if (job.world.active) {
                if (totals.welded)
                    job.world.apply(r.mesh.xyz.get(), r.mesh.nvertices);
                else
                    job.world.apply(r.tri, 3 * r.ntriangles);
            }
            totals.triangles += r.ntriangles;
            QELCU_TRY(obs.on_slab(job, r));
            const auto w0 = std::chrono::steady_clock::now();
            QELCU_TRY(sink.take(std::move(r)));
            totals.sink_seconds += detail::seconds_since(w0);
            done += (double)mt_slab_cells(job.grid, job.slabs[i]);
            obs.on_progress(done);
        }
        obs.on_stage_end();
    }
    totals.vertices = vertices - first_own;
    totals.mesh_cpu_msec = (float)util::time_msec() - c0;
    totals.mesh_seconds = detail::seconds_since(t0) - totals.sink_seconds - area_seconds;
    if (job.kind != mesh_kind::none)
        obs.on_meshed(job, totals);

    if (cubes_area) {
        totals.area_done = true;
        totals.area_seconds = area_seconds;
        obs.on_area(job, totals);
    } else if (job.area) {
        const auto a0 = std::chrono::steady_clock::now();
        const float ca = (float)util::time_msec();
        obs.on_stage("area", cells, "cells");
        done = 0.0;
        for (std::size_t i = job.first; i < end; ++i) {
            QELCU_TRY(obs.on_check());
            const mt_slab& s = job.slabs[i];
            int nblocks = 0;
            mt_launch_threads(mt_slab_cells(job.grid, s), nblocks);
            obs.on_launch("marchingtets_gpu_areacount", nblocks, mt_threads_per_block);
            double part = 0.0;
            QELCU_TRY((mt_area_slab<tool_rule, double>(job.grid, s, field, part)));
            totals.area_parts.push_back(part);
            totals.area += part;
            done += (double)mt_slab_cells(job.grid, s);
            obs.on_progress(done);
        }
        obs.on_stage_end();
        totals.area_done = true;
        totals.area_cpu_msec = (float)util::time_msec() - ca;
        totals.area_seconds = detail::seconds_since(a0);
        obs.on_area(job, totals);
    }

    const auto f0 = std::chrono::steady_clock::now();
    QELCU_TRY(sink.finish(totals));
    totals.sink_seconds += detail::seconds_since(f0);
    obs.on_finished(job, totals);
    return run_status::ok();
}

} // namespace run
} // namespace qelcuda
