// The marching-cubes mesh of a field over a slab of the grid, with the weld's contract: an
// indexed mesh in host memory whose vertices are numbered in key order, the slab's top plane
// last, the vertices of a slab border the lower slab's. Slab by slab the meshes are the bytes of
// the whole grid's.
#pragma once

#include "../hostrt/qelcu_sort.hpp"
#include "../levelset/cell_walk.hpp"
#include "../weld/weld_mesh.hpp"
#include "cubes_passes.hpp"
#include "cubes_table.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace qelcuda {
namespace cubes {

// Rows per block of the passes (a field's shared scratch has a column per thread).
constexpr int cubes_row_threads = cubes_pass_threads;
static_assert(cubes_row_threads <= fields::field_gpu_block_threads, "a field's shared scratch is too small");
static_assert(cubes_row_threads <= qelcu_batch_max || qelcu_batch_max == 1, "a block is one batch on the host");

inline int cubes_row_blocks(long n)
{
    const long b = (n + cubes_row_threads - 1) / cubes_row_threads;
    return (int)(b < 1 ? 1 : (b > 65536 ? 65536 : b));
}

// True when a grid of nx * ny * nz cells has keys within 64 bits, and a row's vertices and
// triangles (at most 12 per cell) 32-bit counts.
inline bool cubes_lattice_fits(long nx, long ny, long nz)
{
    if (nx < 1 || ny < 1 || nz < 1 || nx > (1L << 26) || ny >= 0x7fffffffL || nz >= 0x7fffffffL)
        return false;
    const std::uint64_t a = (std::uint64_t)nx + 1, b = 4 * ((std::uint64_t)ny + 1), c = 2 * ((std::uint64_t)nz + 1);
    return b <= ~std::uint64_t(0) / a && c <= ~std::uint64_t(0) / (a * b);
}

// First key of half-layer h (2 k: plane k's own vertices; 2 k + 1: the z-edges rising from it).
inline std::uint64_t cubes_half_layer_start(const fractallevelset::marchingtet_pars& grid, std::uint64_t h)
{
    return h * ((std::uint64_t)grid.ny + 1) * 4u * ((std::uint64_t)grid.nx + 1);
}

// The bytes of device memory the passes hold at once for a slab, beside the mesh itself: the
// samples of its planes and one beyond each end, and per row a few words.
inline std::size_t cubes_slab_scratch_bytes(const fractallevelset::marchingtet_pars& grid,
                                            const fractallevelset::mt_slab& slab)
{
    const std::size_t row = (std::size_t)grid.nx + 1, rows = (std::size_t)grid.ny + 1;
    const std::size_t planes = (std::size_t)slab.nz + 3;
    return planes * rows *
           (row * sizeof(float) + sizeof(cubes_row_span) + sizeof(cubes_row_count) + 3 * (sizeof(int) + sizeof(long)));
}

namespace detail {

inline bool kernels_done(const char* what, std::string& error)
{
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess)
        return true;
    error = std::string("cubes: ") + what + " failed: " + cudaGetErrorString(err);
    return false;
}

inline bool copy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind, std::string& error)
{
    if (bytes == 0 || cudaMemcpy(dst, src, bytes, kind) == cudaSuccess)
        return true;
    error = std::string("cubes: a copy ") + (kind == cudaMemcpyDeviceToHost ? "to the host" : "to the device") +
            " failed: " + cudaGetErrorString(cudaGetLastError());
    return false;
}

inline bool check_input(const fractallevelset::marchingtet_pars& grid, const fractallevelset::mt_slab& slab,
                        const weld::weld_border& below, std::string& error)
{
    if (grid.nx < 1 || grid.ny < 1 || grid.nz < 1) {
        error = "cubes: the grid has no cells";
        return false;
    }
    if (slab.z0 < 0 || slab.nz < 1 || slab.z0 + slab.nz > (long)grid.nz) {
        error = "cubes: the slab does not lie within the grid's layers";
        return false;
    }
    if (!cubes_lattice_fits(grid.nx, grid.ny, grid.nz)) {
        error = "cubes: the grid is too large (at most 2^26 cells along x, and 64-bit vertex keys)";
        return false;
    }
    if (below.n == 0)
        return true;
    if (below.keys == nullptr || below.first_index > 0xffffffffULL || below.n > 0xffffffffULL - below.first_index) {
        error = "cubes: the border below is not a valid list of vertices";
        return false;
    }
    const std::uint64_t lo = cubes_half_layer_start(grid, 2 * (std::uint64_t)slab.z0);
    const std::uint64_t hi = cubes_half_layer_start(grid, 2 * (std::uint64_t)slab.z0 + 1);
    for (std::size_t i = 0; i < below.n; ++i) {
        if (below.keys[i] < lo || below.keys[i] >= hi || (i > 0 && below.keys[i] <= below.keys[i - 1])) {
            error = "cubes: the border below holds keys that are not increasing keys of the slab's bottom plane";
            return false;
        }
    }
    return true;
}

} // namespace detail

// Meshes the surface field > 0 over the slab of grid into out, replacing it. The slab's own
// vertices are numbered first_vertex + i in key order; when below lists vertices, they must be
// exactly those of the slab's bottom plane (the top_border() of the slab below), which are then
// referenced, not repeated. outward turns every face over. False with one line in error (and out
// empty) on failure.
template <class Field>
bool cubes_mesh_field(const fractallevelset::marchingtet_pars& grid, const Field& field,
                      const fractallevelset::mt_slab& slab, const weld::weld_border& below, std::uint64_t first_vertex,
                      weld::weld_orientation orientation, weld::welded_mesh& out, std::string& error)
{
    out = weld::welded_mesh();
    if (!detail::check_input(grid, slab, below, error))
        return false;

    cubes_geometry g;
    g.nx = grid.nx;
    g.ny = grid.ny;
    g.nz = grid.nz;
    g.z0 = (int)slab.z0;
    g.nzs = (int)slab.nz;
    g.kc0 = g.z0 > 0 ? g.z0 - 1 : 0;
    const int kc1 = g.z0 + g.nzs < g.nz ? g.z0 + g.nzs + 1 : g.nz;
    g.nplanes = kc1 - g.kc0 + 1;
    g.o[0] = grid.box_min.x;
    g.o[1] = grid.box_min.y;
    g.o[2] = grid.box_min.z;
    g.d[0] = (grid.box_max.x - grid.box_min.x) / (float)grid.nx;
    g.d[1] = (grid.box_max.y - grid.box_min.y) / (float)grid.ny;
    g.d[2] = (grid.box_max.z - grid.box_min.z) / (float)grid.nz;
    g.referenced = below.n > 0 ? 1 : 0;

    const std::size_t NX1 = (std::size_t)grid.nx + 1, NY1 = (std::size_t)grid.ny + 1;
    const std::size_t kept_rows = (std::size_t)g.nplanes * NY1;
    const std::size_t slab_rows = ((std::size_t)g.nzs + 1) * NY1;
    const std::size_t half_rows = 2 * slab_rows;
    const std::size_t voxel_rows = (std::size_t)g.nzs * (std::size_t)grid.ny;
    if (kept_rows > (std::size_t)0x7fffffff || kept_rows * NX1 / NX1 != kept_rows) {
        error = "cubes: the slab has too many rows to launch";
        return false;
    }

    // The table, the samples and the rows' spans and counts.
    const std::vector<std::uint16_t>& words = cubes_table_words();
    const cubes_table_layout shape = cubes_table_shape();
    device_buffer<std::uint16_t> table;
    device_buffer<float> vals;
    device_buffer<cubes_row_span> spans;
    device_buffer<std::uint64_t> bits;
    device_buffer<cubes_row_count> counts;
    device_buffer<int> own, ref, tris;
    device_buffer<long> own_off, ref_off, tri_off;
    if (!table.try_allocate(words.size()) || !vals.try_allocate(kept_rows * NX1) || !spans.try_allocate(kept_rows) ||
        !bits.try_allocate(kept_rows * 2 * (std::size_t)cubes_row_words(g)) || !counts.try_allocate(slab_rows) ||
        !own.try_allocate(half_rows) || !ref.try_allocate(NY1) || !tris.try_allocate(voxel_rows) || !own_off.try_allocate(half_rows) ||
        !ref_off.try_allocate(NY1) || !tri_off.try_allocate(voxel_rows)) {
        error = "cubes: failed to allocate the slab's samples and row counts";
        return false;
    }
    if (!detail::copy(table.get(), words.data(), words.size() * sizeof(std::uint16_t), cudaMemcpyHostToDevice, error))
        return false;
    const cubes_table_view tv{table.get(), table.get() + 256, table.get() + 256 + shape.nvariants + 1};

    qelcu_launch_batched(cubes_classify_kf<Field>, cubes_row_blocks((long)kept_rows), cubes_row_threads, g, field,
                         vals.get(), spans.get(), bits.get());
    qelcu_launch_batched(cubes_count_kf, cubes_row_blocks((long)slab_rows), cubes_row_threads, g, tv,
                         (const float*)vals.get(), (const cubes_row_span*)spans.get(), (const std::uint64_t*)bits.get(),
                         counts.get(), own.get(), ref.get(), tris.get());
    if (!detail::kernels_done("the sampling and counting passes", error))
        return false;
    long nown = 0, nref = 0, nfaces = 0;
    if (!qelcu_exclusive_scan_counts(own.get(), own_off.get(), (long)half_rows, nown, error) ||
        (g.referenced && !qelcu_exclusive_scan_counts(ref.get(), ref_off.get(), (long)NY1, nref, error)) ||
        !qelcu_exclusive_scan_counts(tris.get(), tri_off.get(), (long)voxel_rows, nfaces, error)) {
        error = "cubes: " + error;
        return false;
    }
    own.release();
    ref.release();
    tris.release();
    if (g.referenced && (std::size_t)nref != below.n) {
        error = "cubes: the border below does not match the vertices of the slab's bottom plane";
        return false;
    }
    if (first_vertex > 0xffffffffULL || (std::uint64_t)nown > 0xffffffffULL - first_vertex) {
        error = "cubes: the mesh has more than 4294967295 vertices, beyond 32-bit vertex numbers";
        return false;
    }

    // Vertices at their places, then the faces.
    device_buffer<float> xyz;
    device_buffer<std::uint64_t> keys, border;
    device_buffer<int> points, ref_points, mismatch;
    device_buffer<std::uint32_t> faces;
    if (!xyz.try_allocate(3 * (std::size_t)nown) || !keys.try_allocate((std::size_t)nown) ||
        !points.try_allocate((std::size_t)nown) || !border.try_allocate(below.n) || !ref_points.try_allocate(below.n) ||
        !mismatch.try_allocate(2) || !faces.try_allocate(3 * (std::size_t)nfaces)) {
        error = "cubes: failed to allocate the vertices and faces";
        return false;
    }
    const int none[2] = {0, 0};
    if (!detail::copy(mismatch.get(), none, sizeof none, cudaMemcpyHostToDevice, error) ||
        !detail::copy(border.get(), below.keys, below.n * sizeof(std::uint64_t), cudaMemcpyHostToDevice, error))
        return false;
    qelcu_launch_batched(cubes_vertices_kf, cubes_row_blocks((long)slab_rows), cubes_row_threads, g,
                         (const float*)vals.get(), (const cubes_row_span*)spans.get(), (const std::uint64_t*)bits.get(),
                         (const cubes_row_count*)counts.get(), (const long*)own_off.get(), (const long*)ref_off.get(),
                         xyz.get(), keys.get(), points.get(), ref_points.get(), (const std::uint64_t*)border.get(),
                         mismatch.get());
    if (nfaces > 0) {
        const cubes_numbering numbering{(std::uint32_t)first_vertex, (std::uint32_t)below.first_index,
                                        orientation == weld::weld_orientation::outward ? 1 : 0};
        qelcu_launch_batched(cubes_faces_kf, cubes_row_blocks((long)voxel_rows), cubes_row_threads, g, tv,
                             (const float*)vals.get(), (const cubes_row_span*)spans.get(),
                             (const std::uint64_t*)bits.get(), (const cubes_row_count*)counts.get(),
                             (const long*)own_off.get(), (const long*)ref_off.get(), (const int*)points.get(),
                             (const int*)ref_points.get(), (const long*)tri_off.get(), nfaces, numbering, faces.get(),
                             mismatch.get() + 1);
    }
    if (!detail::kernels_done("the vertex and face passes", error))
        return false;
    int bad[2] = {0, 0};
    if (!detail::copy(bad, mismatch.get(), sizeof bad, cudaMemcpyDeviceToHost, error))
        return false;
    if (bad[0] != 0) {
        error = "cubes: the border below does not match the vertices of the slab's bottom plane";
        return false;
    }
    if (bad[1] != 0) {
        error = "cubes: the face pass disagrees with the counting pass";
        return false;
    }

    weld::welded_mesh m;
    m.xyz.reset(qelcu_host_new<float>(3 * (std::size_t)nown));
    m.faces.reset(qelcu_host_new<std::uint32_t>(3 * (std::size_t)nfaces));
    m.keys.reset(qelcu_host_new<std::uint64_t>((std::size_t)nown));
    if (!m.xyz || !m.faces || !m.keys) {
        error = "cubes: failed to allocate the mesh";
        return false;
    }
    if (!detail::copy(m.xyz.get(), xyz.get(), 3 * (std::size_t)nown * sizeof(float), cudaMemcpyDeviceToHost, error) ||
        !detail::copy(m.faces.get(), faces.get(), 3 * (std::size_t)nfaces * sizeof(std::uint32_t),
                      cudaMemcpyDeviceToHost, error) ||
        !detail::copy(m.keys.get(), keys.get(), (std::size_t)nown * sizeof(std::uint64_t), cudaMemcpyDeviceToHost,
                      error))
        return false;
    m.nvertices = (std::size_t)nown;
    m.nfaces = (std::size_t)nfaces;
    m.first_vertex = first_vertex;
    const std::uint64_t top = cubes_half_layer_start(grid, 2 * (std::uint64_t)(slab.z0 + slab.nz));
    m.ntop = (std::size_t)(m.keys.get() + nown - std::lower_bound(m.keys.get(), m.keys.get() + nown, top));
    out = std::move(m);
    return true;
}

// The mesh of the whole grid.
template <class Field>
bool cubes_mesh_field(const fractallevelset::marchingtet_pars& grid, const Field& field,
                      weld::weld_orientation orientation, weld::welded_mesh& out, std::string& error)
{
    return cubes_mesh_field(grid, field, fractallevelset::mt_whole_grid(grid), weld::weld_border(), 0, orientation, out,
                            error);
}

// The mesh of the run's sphere (main_function with grid.fpars) over the whole grid.
bool cubes_mesh(const fractallevelset::marchingtet_pars& grid, weld::weld_orientation orientation,
                weld::welded_mesh& out, std::string& error);

} // namespace cubes
} // namespace qelcuda
