// The weld pipeline for any field: count welded triangles per thread, scan, fill their key
// triples, sort and unique the keys into the vertex list, compute the vertices from their keys,
// and number the faces' keys by binary search. Whole grids and slabs alike.
#pragma once

#include "../hostrt/qelcu_sort.hpp"
#include "weld_passes.hpp"
#include "welded_mesh.hpp"

#include <algorithm>
#include <string>

namespace qelcuda {
namespace weld {

// One device array, freed with its owner.
template <class T>
class weld_device_array {
public:
    weld_device_array() = default;
    weld_device_array(const weld_device_array&) = delete;
    weld_device_array& operator=(const weld_device_array&) = delete;
    ~weld_device_array() { release(); }

    // False when n > 0 elements cannot be had.
    bool allocate(std::size_t n)
    {
        release();
        if (n == 0)
            return true;
        if (cudaMalloc((void**)&p_, n * sizeof(T)) != cudaSuccess || p_ == nullptr) {
            cudaGetLastError(); // reported by the caller; must not show up as a kernel's error
            p_ = nullptr;
            return false;
        }
        return true;
    }
    void release()
    {
        if (p_ != nullptr)
            cudaFree(p_);
        p_ = nullptr;
    }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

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

// Waits for the kernels; false with error set when one failed.
inline bool kernels_done(const char* what, std::string& error)
{
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess)
        return true;
    error = std::string("weld: ") + what + " failed: " + cudaGetErrorString(err);
    return false;
}

inline bool to_host(void* dst, const void* src, std::size_t bytes, std::string& error)
{
    if (bytes == 0 || cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost) == cudaSuccess)
        return true;
    error = std::string("weld: copy to the host failed: ") + cudaGetErrorString(cudaGetLastError());
    return false;
}

inline bool to_device(void* dst, const void* src, std::size_t bytes, std::string& error)
{
    if (bytes == 0 || cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice) == cudaSuccess)
        return true;
    error = std::string("weld: copy to the device failed: ") + cudaGetErrorString(cudaGetLastError());
    return false;
}

// The grid, slab and border the weld can take, or false with error set.
inline bool check_input(const fractallevelset::marchingtet_pars& grid, const fractallevelset::mt_slab& slab,
                        const weld_border& below, std::string& error)
{
    if (grid.nx < 1 || grid.ny < 1 || grid.nz < 1) {
        error = "weld: the grid has no cells";
        return false;
    }
    if (slab.z0 < 0 || slab.nz < 1 || slab.z0 + slab.nz > (long)grid.nz) {
        error = "weld: the slab does not lie within the grid's layers";
        return false;
    }
    if (!weld_lattice_fits(grid.nx, grid.ny, grid.nz)) {
        error = "weld: the grid is too large for 64-bit vertex keys";
        return false;
    }
    if (below.n == 0)
        return true;
    if (below.keys == nullptr || below.first_index > 0xffffffffULL || below.n > 0xffffffffULL - below.first_index) {
        error = "weld: the border below is not a valid list of vertices";
        return false;
    }
    const weld_lattice lat = weld_lattice::of_cells(grid.nx, grid.ny);
    const std::uint64_t plane = 4 * (std::uint64_t)slab.z0;
    for (std::size_t i = 0; i < below.n; ++i) {
        if (weld_half_layer(lat, below.keys[i]) != plane || (i > 0 && below.keys[i] <= below.keys[i - 1])) {
            error = "weld: the border below holds keys that are not increasing keys of the slab's bottom plane";
            return false;
        }
    }
    return true;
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
// those of the whole grid's weld. Rule and B as the kernels take them (weld_passes.hpp). False
// with one line in error (and out empty) on failure, a filling pass that does not match the count
// (the field changed in between) among them.
template <class Rule = fractallevelset::mt_signs_rule, int B = qelcu_batch_max, class Field>
bool weld_mesh_field(const fractallevelset::marchingtet_pars& grid, const Field& field,
                     const fractallevelset::mt_slab& slab, const weld_border& below, std::uint64_t first_vertex,
                     weld_orientation orientation, welded_mesh& out, std::string& error)
{
    using namespace fractallevelset;
    out = welded_mesh();
    if (!detail::check_input(grid, slab, below, error))
        return false;
    int nblocks = 0;
    const int T = mt_launch_threads(mt_slab_cells(grid, slab), nblocks);
    if (T == 0) {
        error = "weld: the slab has too many cells to launch";
        return false;
    }
    const weld_lattice lat = weld_lattice::of_cells(grid.nx, grid.ny);

    // Welded triangles per thread, and each thread's first triangle.
    weld_device_array<int> counts;
    weld_device_array<long> offsets;
    weld_device_array<int> missing; // the fill's mismatch, then the faces' missing keys
    if (!counts.allocate((std::size_t)T) || !offsets.allocate((std::size_t)T) || !missing.allocate(1)) {
        error = "weld: failed to allocate the per-thread counts";
        return false;
    }
    qelcu_launch_batched<B>(weld_count_kf<Field, Rule, B>, nblocks, mt_threads_per_block, grid, slab, field,
                            counts.get());
    if (!detail::kernels_done("the counting pass", error))
        return false;
    long nfaces = 0;
    if (!qelcu_exclusive_scan_counts(counts.get(), offsets.get(), (long)T, nfaces, error)) {
        error = "weld: " + error;
        return false;
    }
    counts.release();

    // The key triples, and a copy of their keys to sort into the vertex list.
    const std::size_t nkeys = 3 * (std::size_t)nfaces;
    weld_device_array<std::uint64_t> tris, keys;
    if (!tris.allocate(nkeys) || !keys.allocate(nkeys)) {
        error = "weld: failed to allocate the triangles' keys";
        return false;
    }
    const int no = 0;
    if (nfaces > 0) {
        if (!detail::to_device(missing.get(), &no, sizeof(int), error))
            return false;
        qelcu_launch_batched<B>(weld_fill_kf<Field, Rule, B>, nblocks, mt_threads_per_block, grid, slab, field,
                                (const long*)offsets.get(), tris.get(), keys.get(), nfaces, missing.get());
        if (!detail::kernels_done("the filling pass", error))
            return false;
        int mismatch = 0;
        if (!detail::to_host(&mismatch, missing.get(), sizeof(int), error))
            return false;
        if (mismatch != 0) {
            error = "weld: the filling pass did not match the counting pass (the field changed in between)";
            return false;
        }
    }
    offsets.release();
    std::size_t nunique = 0;
    if (!qelcu_sort_unique_keys(keys.get(), nkeys, nunique, error)) {
        error = "weld: " + error;
        return false;
    }

    // The slab's own vertices: its keys without those the slab below owns.
    std::unique_ptr<std::uint64_t[]> hk(qelcu_host_new<std::uint64_t>(nunique));
    if (!hk) {
        error = "weld: failed to allocate the vertex keys";
        return false;
    }
    if (!detail::to_host(hk.get(), keys.get(), nunique * sizeof(std::uint64_t), error))
        return false;
    const std::size_t nown = detail::drop_border_keys(hk.get(), nunique, lat, slab.z0, below);
    if (first_vertex > 0xffffffffULL || nown > 0xffffffffULL - first_vertex) {
        error = "weld: the mesh has more than 4294967295 vertices, beyond 32-bit vertex numbers";
        return false;
    }
    weld_device_array<std::uint64_t> border;
    if (!border.allocate(below.n)) {
        error = "weld: failed to allocate the border's keys";
        return false;
    }
    if (nown != nunique && !detail::to_device(keys.get(), hk.get(), nown * sizeof(std::uint64_t), error))
        return false;
    if (!detail::to_device(border.get(), below.keys, below.n * sizeof(std::uint64_t), error))
        return false;

    // Vertex positions from the keys, and the faces as vertex numbers.
    weld_device_array<float> xyz;
    weld_device_array<std::uint32_t> faces;
    if (!xyz.allocate(3 * nown) || !faces.allocate(nkeys)) {
        error = "weld: failed to allocate the vertices and faces";
        return false;
    }
    if (!detail::to_device(missing.get(), &no, sizeof(int), error))
        return false;
    if (nown > 0)
        qelcu_launch_batched<B>(weld_vertices_kf<Field, Rule, B>, weld_item_blocks((long)nown), weld_item_threads,
                                grid, field, (const std::uint64_t*)keys.get(), (long)nown, xyz.get());
    // A directory of the own keys: each face key is then searched within its bucket alone.
    weld_device_array<long> directory;
    weld_directory dir{nullptr, 0, 0, 0};
    if (nown > 0) {
        const std::uint64_t* own = hk.get();
        dir.base = own[0];
        dir.shift = weld_directory_shift(own[0], own[nown - 1], (long)nown);
        dir.nbuckets = (long)((own[nown - 1] - own[0]) >> dir.shift) + 1;
        if (!directory.allocate((std::size_t)dir.nbuckets + 1)) {
            error = "weld: failed to allocate the key directory";
            return false;
        }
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
    if (!detail::kernels_done("the vertex and face passes", error))
        return false;
    int lost = 0;
    if (!detail::to_host(&lost, missing.get(), sizeof(int), error))
        return false;
    if (lost != 0) {
        error = "weld: a face refers to a vertex that no slab owns";
        return false;
    }

    welded_mesh m;
    m.xyz.reset(qelcu_host_new<float>(3 * nown));
    m.faces.reset(qelcu_host_new<std::uint32_t>(nkeys));
    if (!m.xyz || !m.faces) {
        error = "weld: failed to allocate the mesh";
        return false;
    }
    if (!detail::to_host(m.xyz.get(), xyz.get(), 3 * nown * sizeof(float), error) ||
        !detail::to_host(m.faces.get(), faces.get(), nkeys * sizeof(std::uint32_t), error))
        return false;
    m.keys = std::move(hk);
    m.nvertices = nown;
    m.nfaces = (std::size_t)nfaces;
    m.first_vertex = first_vertex;
    const std::uint64_t top = lat.half_layer_start(4 * (std::uint64_t)(slab.z0 + slab.nz));
    m.ntop = (std::size_t)(m.keys.get() + nown - std::lower_bound(m.keys.get(), m.keys.get() + nown, top));
    out = std::move(m);
    return true;
}

// The weld of the whole grid.
template <class Rule = fractallevelset::mt_signs_rule, int B = qelcu_batch_max, class Field>
bool weld_mesh_field(const fractallevelset::marchingtet_pars& grid, const Field& field, weld_orientation orientation,
                     welded_mesh& out, std::string& error)
{
    return weld_mesh_field<Rule, B>(grid, field, fractallevelset::mt_whole_grid(grid), weld_border(), 0, orientation,
                                    out, error);
}

// The weld of the run's sphere (main_function with grid.fpars) over the whole grid.
bool weld_mesh(const fractallevelset::marchingtet_pars& grid, weld_orientation orientation, welded_mesh& out,
               std::string& error);

} // namespace weld
} // namespace qelcuda
