// The weld's kernels: count and fill walk the cells of a slab as the soup's passes do; vertices
// and faces run over the sorted keys and the key triples.
#pragma once

#include "../levelset/mesh_passes.hpp"
#include "weld_cell.hpp"

#include <cstdint>

namespace qelcuda {
namespace weld {

// counts[I] = welded triangles of the cells thread I visits. Rule (tet_rules.hpp) classifies the
// values; B is the batch width of the walk (1: the GPU's form, on either backend).
template <class Field, class Rule = fractallevelset::mt_signs_rule, int B = qelcu_batch_max>
QELCU_KERNEL_FLAT __global__ void weld_count_kf(fractallevelset::marchingtet_pars grid, fractallevelset::mt_slab slab,
                                                Field field, int* counts)
{
    const long first = qelcu_batch_first<B>();
    const int n = qelcu_batch_size<B>();
    int count[B];
    for (int j = 0; j < n; ++j)
        count[j] = 0;
    fractallevelset::mt_walk_cells<B, Rule>(grid, slab, field, first, n,
                                            [&](int j, fractallevelset::mtcube& cube, const fractallevelset::mt_cell_at&) {
                                                count[j] += weld_cell_count<Rule>(cube.fevals);
                                            });
    for (int j = 0; j < n; ++j)
        counts[first + j] = count[j];
}

// Thread I writes its cells' welded triangles, three keys each, into tris from triangle offsets[I]
// on, and a copy of the keys at the same places in keys (to be sorted), within its share of the
// capacity triangles (fractallevelset::mt_thread_share). A thread whose cells yield other than its
// share writes none beyond it and sets *mismatch.
template <class Field, class Rule = fractallevelset::mt_signs_rule, int B = qelcu_batch_max>
QELCU_KERNEL_FLAT __global__ void weld_fill_kf(fractallevelset::marchingtet_pars grid, fractallevelset::mt_slab slab,
                                               Field field, const long* offsets, std::uint64_t* tris,
                                               std::uint64_t* keys, long capacity, int* mismatch)
{
    const long first = qelcu_batch_first<B>();
    const int n = qelcu_batch_size<B>();
    const weld_lattice lat = weld_lattice::of_cells(grid.nx, grid.ny);
    long offset[B];
    int left[B];
    for (int j = 0; j < n; ++j)
        left[j] = fractallevelset::mt_thread_share(offsets, first + j, fractallevelset::mt_thread_stride(), capacity,
                                                   1, offset[j]);
    fractallevelset::mt_walk_cells<B, Rule>(
        grid, slab, field, first, n, [&](int j, fractallevelset::mtcube& cube, const fractallevelset::mt_cell_at& at) {
            weld_cell_fill<Rule>(lat, at.ix, at.iy, at.iz, cube.fevals, tris, keys, offset[j], left[j]);
        });
    for (int j = 0; j < n; ++j)
        if (left[j] != 0)
            *mismatch = 1;
}

// Coordinate of lattice position L on one axis, the floats the cells compute: a corner
// o + (float)i * d, a midpoint (lower + upper) * 0.5f.
__host__ __device__ inline float weld_lattice_coordinate(float o, float d, long L)
{
    const int i = (int)(L >> 1);
    const float lo = o + (float)i * d;
    if ((L & 1) == 0)
        return lo;
    const float up = o + (float)(i + 1) * d;
    return (lo + up) * 0.5f;
}

// The zero of the field's linear interpolation between the key's smaller endpoint a and b, in
// that order; a coordinate both ends share is kept as it is, so that vertices of a cell face lie
// in it. The sound rule's vertex is fractallevelset::mt_sound_coordinate instead.
__host__ __device__ inline float weld_interpolate(float pa, float pb, float fa, float fb)
{
    if (pa == pb)
        return pa;
    const float w = fa / (fb - fa);
    const float wa = w + 1.0f;
    const float wb = (-fa) / (fb - fa);
    return pa * wa + pb * wb;
}

template <class Rule>
__host__ __device__ inline float weld_vertex_coordinate(float pa, float pb, float fa, float fb)
{
    if constexpr (Rule::sound)
        return fractallevelset::mt_sound_coordinate(pa, pb, fa, fb);
    else
        return weld_interpolate(pa, pb, fa, fb);
}

// xyz[3 i ..] = position of the vertex with key keys[i], for i < n: the field at both ends of its
// edge, evaluated for a batch of up to B vertices at a time, the vertex placed by Rule.
template <class Field, class Rule = fractallevelset::mt_signs_rule, int B = qelcu_batch_max>
QELCU_KERNEL_FLAT __global__ void weld_vertices_kf(fractallevelset::marchingtet_pars grid, Field field,
                                                   const std::uint64_t* keys, long n, float* xyz)
{
    const long first = qelcu_batch_first<B>();
    const int size = qelcu_batch_size<B>();
    const long stride = (long)gridDim.x * (long)blockDim.x;
    const weld_lattice lat = weld_lattice::of_cells(grid.nx, grid.ny);
    const float o[3] = {grid.box_min.x, grid.box_min.y, grid.box_min.z};
    const float d[3] = {(grid.box_max.x - grid.box_min.x) / (float)grid.nx,
                        (grid.box_max.y - grid.box_min.y) / (float)grid.ny,
                        (grid.box_max.z - grid.box_min.z) / (float)grid.nz};
    float pa[3][B], pb[3][B];
    float fa[B], fb[B];
    for (long base = first; base < n; base += stride) {
        const int m = n - base < (long)size ? (int)(n - base) : size;
        for (int j = 0; j < m; ++j) {
            const weld_edge e = lat.decode(keys[base + j]);
            const long a[3] = {e.a.x, e.a.y, e.a.z};
            const long b[3] = {e.a.x + e.dx, e.a.y + e.dy, e.a.z + e.dz};
            for (int c = 0; c < 3; ++c) {
                pa[c][j] = weld_lattice_coordinate(o[c], d[c], a[c]);
                pb[c][j] = weld_lattice_coordinate(o[c], d[c], b[c]);
            }
        }
        fields::field_eval_points(field, pa[0], pa[1], pa[2], fa, m);
        fields::field_eval_points(field, pb[0], pb[1], pb[2], fb, m);
        for (int j = 0; j < m; ++j) {
            float* out = xyz + 3 * (base + j);
            for (int c = 0; c < 3; ++c)
                out[c] = weld_vertex_coordinate<Rule>(pa[c][j], pb[c][j], fa[j], fb[j]);
        }
    }
}

// A directory over increasing keys: bucket b holds the keys k with (k - base) >> shift == b, at
// keys[start[b] .. start[b + 1]), so that a search runs over one bucket.
struct weld_directory {
    const long* start;
    long nbuckets;
    std::uint64_t base;
    int shift;
};

// Buckets of about weld_directory_keys keys each on average for n keys from kmin to kmax.
constexpr long weld_directory_keys = 16;

__host__ __device__ inline int weld_directory_shift(std::uint64_t kmin, std::uint64_t kmax, long n)
{
    const std::uint64_t most = (std::uint64_t)(n / weld_directory_keys + 1);
    int shift = 0;
    while (shift < 63 && ((kmax - kmin) >> shift) >= most)
        ++shift;
    return shift;
}

// start[b] = first index of keys[0 .. n) at or above base + (b << shift), for b <= nbuckets.
__global__ void weld_directory_kf(const std::uint64_t* keys, long n, std::uint64_t base, int shift, long nbuckets,
                                  long* start);

// Where the faces' keys find their global vertex numbers: the slab's own vertices (own[i] is
// first_own + i, searched through the directory), then those of the plane below that the
// previous slab owns.
struct weld_lookup {
    const std::uint64_t* own;
    long nown;
    std::uint64_t first_own;
    weld_directory dir;
    const std::uint64_t* border;
    long nborder;
    std::uint64_t first_border;
};

// faces[3 t ..] = the vertex numbers of key triple t, for t < nfaces; outward swaps the first
// two. A key found nowhere sets *missing.
__global__ void weld_faces_kf(const std::uint64_t* tris, long nfaces, weld_lookup lookup, int outward,
                              std::uint32_t* faces, int* missing);

} // namespace weld
} // namespace qelcuda
