// The weld pipeline for any field: count welded triangles per thread, scan, fill their key
// triples, sort and unique the keys into the vertex list, compute the vertices from their keys,
// and number the faces' keys by binary search. Whole grids and slabs alike.
#pragma once

#include "../hostrt/device_buffer.hpp"
#include "../hostrt/qelcu_sort.hpp"
#include "weld_passes.hpp"
#include "welded_mesh.hpp"

#include <algorithm>
#include <string>

namespace qelcuda {
namespace weld {

// Threads per block of the kernels over keys and faces. The vertices kernel evaluates the field,
// whose shared scratch has a column per thread.
constexpr int weld_item_threads = 256;
static_assert(weld_item_threads <= fields::field_gpu_block_threads, "a field's shared scratch is too small");

// Blocks of weld_item_threads threads for n items, at most 65536 (threads then take several).
inline int weld_item_blocks(long n)
{
    const long b = (n + weld_item_threads - 1) / weld_item_threads;
    return (int)(b < 1 ? 1 : (b > 65536 ? 65536 : b));
}

// The pipeline's steps that do not depend on the field.
namespace detail {

inline run_status to_host(void* dst, const void* src, std::size_t bytes)
{
    return copy_bytes(dst, src, bytes, cudaMemcpyDeviceToHost, "to the host");
}

inline run_status to_device(void* dst, const void* src, std::size_t bytes)
{
    return copy_bytes(dst, src, bytes, cudaMemcpyHostToDevice, "to the device");
}

// The grid, slab and border the weld can take.
inline run_status check_input(const fractallevelset::marchingtet_pars& grid, const fractallevelset::mt_slab& slab,
                              const weld_border& below)
{
    if (grid.nx < 1 || grid.ny < 1 || grid.nz < 1)
        return run_status::failed("weld: the grid has no cells");
    if (slab.z0 < 0 || slab.nz < 1 || slab.z0 + slab.nz > (long)grid.nz)
        return run_status::failed("weld: the slab does not lie within the grid's layers");
    if (!weld_lattice_fits(grid.nx, grid.ny, grid.nz))
        return run_status::failed("weld: the grid is too large for 64-bit vertex keys");
    if (below.n == 0)
        return run_status::ok();
    if (below.keys == nullptr || below.first_index > 0xffffffffULL || below.n > 0xffffffffULL - below.first_index)
        return run_status::failed("weld: the border below is not a valid list of vertices");
    const weld_lattice lat = weld_lattice::of_cells(grid.nx, grid.ny);
    const std::uint64_t plane = 4 * (std::uint64_t)slab.z0;
    for (std::size_t i = 0; i < below.n; ++i)
        if (weld_half_layer(lat, below.keys[i]) != plane || (i > 0 && below.keys[i] <= below.keys[i - 1]))
            return run_status::failed(
                "weld: the border below holds keys that are not increasing keys of the slab's bottom plane");
    return run_status::ok();
}

// Drops from the slab's keys (host copy hk of n, increasing) those of its bottom plane that the
// border owns, keeping the order. Returns the number left.
inline std::size_t drop_border_keys(std::uint64_t* hk, std::size_t n, const weld_lattice& lat, long z0,
                                    const weld_border& below)
{
    if (below.n == 0)
        return n;
    const std::uint64_t end = lat.half_layer_start(4 * (std::uint64_t)z0 + 1);
    const std::size_t plane = (std::size_t)(std::lower_bound(hk, hk + n, end) - hk);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < plane; ++i)
        if (!std::binary_search(below.keys, below.keys + below.n, hk[i]))
            hk[kept++] = hk[i];
    std::copy(hk + plane, hk + n, hk + kept);
    return kept + (n - plane);
}

} // namespace detail

// Welds the zero level set of field over the slab of grid into out, replacing it. The slab's
// vertices are numbered first_vertex + i in key order; the vertices of its bottom plane that
// below lists are the lower slab's and are referenced, not repeated. Slab by slab, each slab
// given the top_border() of the one below and the count of vertices before it, the faces are
// those of the whole grid's weld. On failure out is empty.
template <class Field>
run_status weld_mesh_field(const fractallevelset::marchingtet_pars& grid, const Field& field,
                           const fractallevelset::mt_slab& slab, const weld_border& below, std::uint64_t first_vertex,
                           weld_orientation orientation, welded_mesh& out)
{
    using namespace fractallevelset;
    out = welded_mesh();
    QELCU_TRY(detail::check_input(grid, slab, below));
    int nblocks = 0;
    const int T = mt_launch_threads(mt_slab_cells(grid, slab), nblocks);
    if (T == 0)
        return run_status::failed("weld: the slab has too many cells to launch");
    const weld_lattice lat = weld_lattice::of_cells(grid.nx, grid.ny);
    const std::string weld = "weld: ";

    // Welded triangles per thread, and each thread's first triangle.
    device_buffer<int> counts;
    device_buffer<long> offsets;
    QELCU_TRY(counts.allocate((std::size_t)T, "the per-thread counts").prefixed(weld));
    QELCU_TRY(offsets.allocate((std::size_t)T, "the per-thread counts").prefixed(weld));
    qelcu_launch_batched(weld_count_kf<Field>, nblocks, mt_threads_per_block, grid, slab, field, counts.get());
    QELCU_TRY(finish_pass("the counting pass").prefixed(weld));
    long nfaces = 0;
    std::string error;
    if (!qelcu_exclusive_scan_counts(counts.get(), offsets.get(), (long)T, nfaces, error))
        return run_status::failed(weld + error);
    counts.release();

    // The key triples, and a copy of their keys to sort into the vertex list.
    const std::size_t nkeys = 3 * (std::size_t)nfaces;
    device_buffer<std::uint64_t> tris, keys;
    QELCU_TRY(tris.allocate(nkeys, "the triangles' keys").prefixed(weld));
    QELCU_TRY(keys.allocate(nkeys, "the triangles' keys").prefixed(weld));
    if (nfaces > 0) {
        qelcu_launch_batched(weld_fill_kf<Field>, nblocks, mt_threads_per_block, grid, slab, field,
                             (const long*)offsets.get(), tris.get(), keys.get());
        QELCU_TRY(finish_pass("the filling pass").prefixed(weld));
    }
    offsets.release();
    std::size_t nunique = 0;
    if (!qelcu_sort_unique_keys(keys.get(), nkeys, nunique, error))
        return run_status::failed(weld + error);

    // The slab's own vertices: its keys without those the slab below owns.
    std::unique_ptr<std::uint64_t[]> hk(qelcu_host_new<std::uint64_t>(nunique));
    if (!hk)
        return run_status::failed("weld: cannot allocate the vertex keys");
    QELCU_TRY(detail::to_host(hk.get(), keys.get(), nunique * sizeof(std::uint64_t)).prefixed(weld));
    const std::size_t nown = detail::drop_border_keys(hk.get(), nunique, lat, slab.z0, below);
    if (first_vertex > 0xffffffffULL || nown > 0xffffffffULL - first_vertex)
        return run_status::failed("weld: the mesh has more than 4294967295 vertices, beyond 32-bit vertex numbers");
    device_buffer<std::uint64_t> border;
    QELCU_TRY(border.allocate(below.n, "the border's keys").prefixed(weld));
    if (nown != nunique)
        QELCU_TRY(detail::to_device(keys.get(), hk.get(), nown * sizeof(std::uint64_t)).prefixed(weld));
    QELCU_TRY(detail::to_device(border.get(), below.keys, below.n * sizeof(std::uint64_t)).prefixed(weld));

    // Vertex positions from the keys, and the faces as vertex numbers.
    device_buffer<float> xyz;
    device_buffer<std::uint32_t> faces;
    device_buffer<int> missing;
    QELCU_TRY(xyz.allocate(3 * nown, "the vertices and faces").prefixed(weld));
    QELCU_TRY(faces.allocate(nkeys, "the vertices and faces").prefixed(weld));
    QELCU_TRY(missing.allocate(1, "the vertices and faces").prefixed(weld));
    const int no = 0;
    QELCU_TRY(detail::to_device(missing.get(), &no, sizeof(int)).prefixed(weld));
    if (nown > 0)
        qelcu_launch_batched(weld_vertices_kf<Field>, weld_item_blocks((long)nown), weld_item_threads, grid, field,
                             (const std::uint64_t*)keys.get(), (long)nown, xyz.get());
    // A directory of the own keys: each face key is then searched within its bucket alone.
    device_buffer<long> directory;
    weld_directory dir{nullptr, 0, 0, 0};
    if (nown > 0) {
        const std::uint64_t* own = hk.get();
        dir.base = own[0];
        dir.shift = weld_directory_shift(own[0], own[nown - 1], (long)nown);
        dir.nbuckets = (long)((own[nown - 1] - own[0]) >> dir.shift) + 1;
        QELCU_TRY(directory.allocate((std::size_t)dir.nbuckets + 1, "the key directory").prefixed(weld));
        qelcu_launch_batched(weld_directory_kf, weld_item_blocks(dir.nbuckets + 1), weld_item_threads,
                             (const std::uint64_t*)keys.get(), (long)nown, dir.base, dir.shift, dir.nbuckets,
                             directory.get());
        dir.start = directory.get();
    }
    if (nfaces > 0) {
        const weld_lookup lookup{keys.get(), (long)nown, first_vertex, dir, border.get(), (long)below.n,
                                 below.first_index};
        qelcu_launch_batched(weld_faces_kf, weld_item_blocks(nfaces), weld_item_threads,
                             (const std::uint64_t*)tris.get(), nfaces, lookup,
                             orientation == weld_orientation::outward ? 1 : 0, faces.get(), missing.get());
    }
    QELCU_TRY(finish_pass("the vertex and face passes").prefixed(weld));
    int lost = 0;
    QELCU_TRY(detail::to_host(&lost, missing.get(), sizeof(int)).prefixed(weld));
    if (lost != 0)
        return run_status::failed("weld: a face refers to a vertex that no slab owns");

    welded_mesh m;
    m.xyz.reset(qelcu_host_new<float>(3 * nown));
    m.faces.reset(qelcu_host_new<std::uint32_t>(nkeys));
    if (!m.xyz || !m.faces)
        return run_status::failed("weld: cannot allocate the mesh");
    QELCU_TRY(detail::to_host(m.xyz.get(), xyz.get(), 3 * nown * sizeof(float)).prefixed(weld));
    QELCU_TRY(detail::to_host(m.faces.get(), faces.get(), nkeys * sizeof(std::uint32_t)).prefixed(weld));
    m.keys = std::move(hk);
    m.nvertices = nown;
    m.nfaces = (std::size_t)nfaces;
    m.first_vertex = first_vertex;
    const std::uint64_t top = lat.half_layer_start(4 * (std::uint64_t)(slab.z0 + slab.nz));
    m.ntop = (std::size_t)(m.keys.get() + nown - std::lower_bound(m.keys.get(), m.keys.get() + nown, top));
    out = std::move(m);
    return run_status::ok();
}

// The weld of the whole grid.
template <class Field>
run_status weld_mesh_field(const fractallevelset::marchingtet_pars& grid, const Field& field,
                           weld_orientation orientation, welded_mesh& out)
{
    return weld_mesh_field(grid, field, fractallevelset::mt_whole_grid(grid), weld_border(), 0, orientation, out);
}

// The weld of the run's sphere (main_function with grid.fpars) over the whole grid.
run_status weld_mesh(const fractallevelset::marchingtet_pars& grid, weld_orientation orientation, welded_mesh& out);

} // namespace weld
} // namespace qelcuda
