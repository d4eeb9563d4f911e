// The marching-cubes passes over the lattice rows of a slab, in the flying-edges manner.
//
// A lattice row is the nx + 1 samples (i, j, k), i = 0..nx. Pass one samples the field along each
// row once and records where the row changes between inside and outside (its first and last
// crossed x-edge) and where it has ties; rows are then trimmed: outside the union of their
// neighbours' spans, cells are all inside or all outside. Pass two counts per row the vertices it
// owns (the x-, y- and z-edges leaving its samples, and the samples that crossings land on) and
// the triangles of the cells between it and the rows above it in y and z. Prefix sums place every
// row's output; pass three writes the vertices and pass four the faces, each edge's vertex found
// by counting along the rows, so that no sort is needed.
//
// Vertex keys (increasing in the order of the vertices):
//     key = ((h * (ny + 1) + j) * 4 + kind) * (nx + 1) + i,   h = 2 k + (kind == z-edge),
// kind 0 a sample, 1 the x-edge from it, 2 its y-edge, 3 its z-edge. A plane's own vertices
// (samples, x- and y-edges) come before the z-edges rising from it, so a slab's top plane is the
// end of its keys and its bottom plane the start.
#pragma once

#include "../fields/field.hpp"
#include "../hostrt/batch_launch.hpp"
#include "../levelset/mesh_passes.hpp"
#include "cubes_cell.hpp"

#include <cstdint>

namespace qelcuda {
namespace cubes {

// Threads per block of the passes; the counting, vertex and face passes are held to 64
// registers (four blocks per multiprocessor).
constexpr int cubes_pass_threads = 256;

constexpr int cubes_kind_sample = 0;
constexpr int cubes_kind_x = 1;
constexpr int cubes_kind_y = 2;
constexpr int cubes_kind_z = 3;

// The slab and the lattice planes whose samples it keeps: one beyond each end where the grid
// goes on, which decide whether the samples of its end planes are vertices.
struct cubes_geometry {
    int nx, ny, nz;   // cells of the grid
    int z0, nzs;      // the slab's first layer and its layers
    int kc0, nplanes; // first kept plane, kept planes
    float o[3], d[3]; // box_min and the cell steps, as the cells' corners take them
    int referenced;   // the bottom plane's own vertices are the slab below's
};

// Where a row changes: its first and last x-edge whose ends differ in insideness (first > last
// when none), its first and last tie (likewise), bit 0 of ends set when sample 0 is inside and
// bit 1 when sample nx is.
struct cubes_row_span {
    int first, last;
    int tie_first, tie_last;
    int ends;
};

// The vertices a row owns, by kind.
struct cubes_row_count {
    int samples, xs, ys, zs;
};

__host__ __device__ inline float cubes_coordinate(const cubes_geometry& g, int axis, int i)
{
    return g.o[axis] + (float)i * g.d[axis];
}

__host__ __device__ inline long cubes_plane_row(const cubes_geometry& g, int k, int j)
{
    return (long)(k - g.kc0) * (long)(g.ny + 1) + j;
}

__host__ __device__ inline const float* cubes_row_values(const float* vals, const cubes_geometry& g, int k, int j)
{
    return vals + (std::size_t)cubes_plane_row(g, k, j) * (std::size_t)(g.nx + 1);
}

// An edge has a vertex of its own when one end is inside and the other outside but not a tie.
__host__ __device__ inline bool cubes_edge_cut(float a, float b)
{
    return (a > 0.0f && b < 0.0f) || (b > 0.0f && a < 0.0f);
}

// The points a set of rows may have a crossing between, accumulated row by row.
struct cubes_trim {
    int first = 0x7fffffff, last = -1;
    int lead = -1, trail = -1;
    bool lead_differs = false, trail_differs = false;

    __host__ __device__ void add(const cubes_row_span& s)
    {
        first = s.first < first ? s.first : first;
        last = s.last > last ? s.last : last;
        const int l = s.ends & 1, t = (s.ends >> 1) & 1;
        lead_differs = lead_differs || (lead >= 0 && lead != l);
        trail_differs = trail_differs || (trail >= 0 && trail != t);
        lead = l;
        trail = t;
    }
    // Points lo..hi (cells lo..hi - 1); lo > hi when none.
    __host__ __device__ void range(int nx, int& lo, int& hi) const
    {
        lo = lead_differs ? 0 : first;
        hi = trail_differs ? nx : last + 1;
        if (!lead_differs && first > last) {
            lo = 1;
            hi = 0;
        }
    }
};

// Whether the tie at (i, j, k) is a vertex: some cell around it has a triangle that keeps it.
// In a cell, the crossings landing on a tie s are consecutive on one loop; the loop collapses
// when s's three neighbours in the cell are all inside, or when two are and the third, t, is a
// tie whose own two other neighbours in the cell are inside (the loop is then s, t).
__host__ __device__ inline bool cubes_sample_used(const float* vals, const cubes_geometry& g, int i, int j, int k)
{
    auto cls = [&](int di, int dj, int dk) { return cubes_class(cubes_row_values(vals, g, k + dk, j + dj)[i + di]); };
    for (int o = 0; o < 8; ++o) {
        const int sx = (o & 1) ? 1 : -1, sy = (o & 2) ? 1 : -1, sz = (o & 4) ? 1 : -1;
        if (i + sx < 0 || i + sx > g.nx || j + sy < 0 || j + sy > g.ny || k + sz < 0 || k + sz > g.nz)
            continue;
        const int a = cls(sx, 0, 0), b = cls(0, sy, 0), c = cls(0, 0, sz);
        const int m = (a == cubes_in) + (b == cubes_in) + (c == cubes_in);
        if (m == 1)
            return true;
        if (m != 2)
            continue;
        const int t = a != cubes_in ? a : (b != cubes_in ? b : c);
        if (t == cubes_out)
            return true;
        // The tie t's other two neighbours in the cell.
        const bool both = a != cubes_in   ? (cls(sx, sy, 0) == cubes_in && cls(sx, 0, sz) == cubes_in)
                          : b != cubes_in ? (cls(sx, sy, 0) == cubes_in && cls(0, sy, sz) == cubes_in)
                                          : (cls(sx, 0, sz) == cubes_in && cls(0, sy, sz) == cubes_in);
        if (!both)
            return true;
    }
    return false;
}

// Words of the insideness bits of a row (64 points each, and one more of zeros for the bits of
// the next point); a kept row has these words for its inside samples, then as many for its ties.
__host__ __device__ inline int cubes_row_words(const cubes_geometry& g)
{
    return (g.nx + 1 + 63) / 64 + 1;
}

__host__ __device__ inline const std::uint64_t* cubes_row_bits(const std::uint64_t* bits, const cubes_geometry& g,
                                                               int k, int j)
{
    return bits + (std::size_t)cubes_plane_row(g, k, j) * (std::size_t)(2 * cubes_row_words(g));
}

// Bits of word w for the points one further on.
__host__ __device__ inline std::uint64_t cubes_next_bits(const std::uint64_t* b, int w)
{
    return (b[w] >> 1) | (b[w + 1] << 63);
}

// The lowest and the highest set bit of m (not 0).
__host__ __device__ inline int cubes_lowest_bit(std::uint64_t m)
{
#ifdef __CUDA_ARCH__
    return __ffsll((long long)m) - 1;
#else
    return __builtin_ctzll(m);
#endif
}

__host__ __device__ inline int cubes_highest_bit(std::uint64_t m)
{
#ifdef __CUDA_ARCH__
    return 63 - __clzll((long long)m);
#else
    return 63 - __builtin_clzll(m);
#endif
}

// Calls visit(i) for the points lo..hi that may have work: on the host those whose bit is set in
// candidates(w), the points 64 w .. 64 w + 63 (a superset of those with work), so that the long
// stretches inside or outside cost a word each; a GPU thread visits every point.
template <class Candidates, class Visit>
__host__ __device__ inline void cubes_sweep(int lo, int hi, Candidates&& candidates, Visit&& visit)
{
    if constexpr (qelcu_batch_max == 1) {
        for (int i = lo; i <= hi; ++i)
            visit(i);
    } else {
        if (lo > hi)
            return;
        for (int w = lo >> 6; w <= (hi >> 6); ++w) {
            std::uint64_t m = candidates(w);
            if (w == (lo >> 6))
                m &= ~std::uint64_t(0) << (lo & 63);
            if (w == (hi >> 6) && (hi & 63) != 63)
                m &= (std::uint64_t(1) << ((hi & 63) + 1)) - 1u;
            while (m != 0) {
                visit(64 * w + cubes_lowest_bit(m));
                m &= m - 1u;
            }
        }
    }
}

// Candidate points of a row's vertices: where it changes along x, differs from the row above in y
// or z, or has a tie.
__host__ __device__ inline std::uint64_t cubes_vertex_candidates(const std::uint64_t* b00, const std::uint64_t* b10,
                                                                 const std::uint64_t* b01, int nw, int w)
{
    const std::uint64_t a = b00[w];
    return (a ^ cubes_next_bits(b00, w)) | (a ^ b10[w]) | (a ^ b01[w]) | b00[nw + w];
}

// Candidate cells of a voxel row: those whose corners are not all inside or all outside.
__host__ __device__ inline std::uint64_t cubes_cell_candidates(const std::uint64_t* b00, const std::uint64_t* b10,
                                                               const std::uint64_t* b01, const std::uint64_t* b11,
                                                               int w)
{
    const std::uint64_t c0 = b00[w], c1 = cubes_next_bits(b00, w), c2 = b10[w], c3 = cubes_next_bits(b10, w);
    const std::uint64_t c4 = b01[w], c5 = cubes_next_bits(b01, w), c6 = b11[w], c7 = cubes_next_bits(b11, w);
    return (c0 | c1 | c2 | c3 | c4 | c5 | c6 | c7) & ~(c0 & c1 & c2 & c3 & c4 & c5 & c6 & c7);
}

// Rows first .. of a launch, by batches of consecutive threads.
template <class Row>
__device__ inline void cubes_for_rows(long nrows, Row&& row)
{
    const long first = qelcu_batch_first();
    const int n = qelcu_batch_size();
    const long stride = (long)gridDim.x * (long)blockDim.x;
    for (long base = first; base < nrows; base += stride)
        for (int t = 0; t < n && base + t < nrows; ++t)
            row(base + t);
}

// Pass one: every kept row's samples into vals, its span into spans and its bits into bits.
template <class Field>
QELCU_KERNEL_FLAT __global__ void cubes_classify_kf(cubes_geometry g, Field field, float* vals, cubes_row_span* spans,
                                                    std::uint64_t* bits)
{
    const long nrows = (long)g.nplanes * (long)(g.ny + 1);
    cubes_for_rows(nrows, [&](long q) {
        const int j = (int)(q % (g.ny + 1)), k = g.kc0 + (int)(q / (g.ny + 1));
        float* v = vals + (std::size_t)q * (std::size_t)(g.nx + 1);
        const float y = cubes_coordinate(g, 1, j), z = cubes_coordinate(g, 2, k);
        if constexpr (qelcu_batch_max == 1) {
            for (int i = 0; i <= g.nx; ++i)
                v[i] = fields::field_at(field, cubes_coordinate(g, 0, i), y, z);
        } else {
            constexpr int chunk = 256;
            float xs[chunk], ys[chunk], zs[chunk];
            for (int p = 0; p < chunk; ++p) {
                ys[p] = y;
                zs[p] = z;
            }
            for (int i0 = 0; i0 <= g.nx; i0 += chunk) {
                const int m = g.nx + 1 - i0 < chunk ? g.nx + 1 - i0 : chunk;
                for (int p = 0; p < m; ++p)
                    xs[p] = cubes_coordinate(g, 0, i0 + p);
                fields::field_eval_points(field, xs, ys, zs, v + i0, m);
            }
        }
        cubes_row_span s{g.nx, -1, g.nx + 1, -1, 0};
        s.ends = (v[0] > 0.0f ? 1 : 0) | (v[g.nx] > 0.0f ? 2 : 0);
        if constexpr (qelcu_batch_max > 1) {
            // The host's sweeps skip by the rows' bits, from which the span follows.
            const int nw = cubes_row_words(g);
            std::uint64_t* in = bits + (std::size_t)q * (std::size_t)(2 * nw);
            for (int w = 0; w < nw; ++w) {
                const float* x = v + 64 * w;
                const int end = 64 * w + 64 < g.nx + 1 ? 64 : g.nx + 1 - 64 * w;
                std::uint64_t a = 0, t = 0;
                // Eight points to a byte, without branches.
                for (int b0 = 0; b0 < end; b0 += 8) {
                    unsigned ab = 0, tb = 0;
                    const int m = end - b0 < 8 ? end - b0 : 8;
                    for (int b = 0; b < m; ++b) {
                        const float sample = x[b0 + b];
                        ab |= (unsigned)(sample > 0.0f) << b;
                        tb |= (unsigned)((sample == 0.0f) | (sample != sample)) << b;
                    }
                    a |= (std::uint64_t)ab << b0;
                    t |= (std::uint64_t)tb << b0;
                }
                in[w] = a;
                in[nw + w] = t;
            }
            for (int w = 0; w + 1 < nw; ++w) {
                // Crossed x-edges i < nx, and ties.
                const int left = g.nx - 64 * w;
                const std::uint64_t valid = left >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << left) - 1u;
                const std::uint64_t cut = (in[w] ^ cubes_next_bits(in, w)) & valid, tie = in[nw + w];
                if (cut != 0) {
                    s.first = s.first < g.nx ? s.first : 64 * w + cubes_lowest_bit(cut);
                    s.last = 64 * w + cubes_highest_bit(cut);
                }
                if (tie != 0) {
                    s.tie_first = s.tie_first <= g.nx ? s.tie_first : 64 * w + cubes_lowest_bit(tie);
                    s.tie_last = 64 * w + cubes_highest_bit(tie);
                }
            }
            spans[q] = s;
            return;
        }
        // Minima and maxima of selected indices, which the compiler vectorises.
        for (int i = 0; i < g.nx; ++i) {
            const bool cut = (v[i] > 0.0f) != (v[i + 1] > 0.0f);
            const int a = cut ? i : g.nx, b = cut ? i : -1;
            s.first = a < s.first ? a : s.first;
            s.last = b > s.last ? b : s.last;
        }
        for (int i = 0; i <= g.nx; ++i) {
            const bool tie = !(v[i] > 0.0f) && !(v[i] < 0.0f);
            const int a = tie ? i : g.nx + 1, b = tie ? i : -1;
            s.tie_first = a < s.tie_first ? a : s.tie_first;
            s.tie_last = b > s.tie_last ? b : s.tie_last;
        }
        spans[q] = s;
    });
}

// The rows of a slab's lattice row r: (j, k), and those above it in y, in z and in both.
struct cubes_rows {
    int j, k;
    bool up_y, up_z; // whether the row has y-edges (j < ny) and z-edges (k below the slab's top)
};

__host__ __device__ inline cubes_rows cubes_slab_row(const cubes_geometry& g, long r)
{
    cubes_rows w;
    w.j = (int)(r % (g.ny + 1));
    w.k = g.z0 + (int)(r / (g.ny + 1));
    w.up_y = w.j < g.ny;
    w.up_z = w.k < g.z0 + g.nzs;
    return w;
}

// The points of row w at which it may own a vertex.
__host__ __device__ inline void cubes_vertex_range(const cubes_geometry& g, const cubes_row_span* spans,
                                                   const cubes_rows& w, int& lo, int& hi)
{
    cubes_trim t;
    const cubes_row_span& s = spans[cubes_plane_row(g, w.k, w.j)];
    t.add(s);
    if (w.up_y)
        t.add(spans[cubes_plane_row(g, w.k, w.j + 1)]);
    if (w.up_z)
        t.add(spans[cubes_plane_row(g, w.k + 1, w.j)]);
    t.range(g.nx, lo, hi);
    if (s.tie_first <= s.tie_last) {
        lo = s.tie_first < lo ? s.tie_first : lo;
        hi = s.tie_last > hi ? s.tie_last : hi;
    }
}

// The cells of the voxel row from row w, lo..hi - 1 (lo >= hi when none).
__host__ __device__ inline void cubes_cell_range(const cubes_geometry& g, const cubes_row_span* spans,
                                                 const cubes_rows& w, int& lo, int& hi)
{
    cubes_trim t;
    t.add(spans[cubes_plane_row(g, w.k, w.j)]);
    t.add(spans[cubes_plane_row(g, w.k, w.j + 1)]);
    t.add(spans[cubes_plane_row(g, w.k + 1, w.j)]);
    t.add(spans[cubes_plane_row(g, w.k + 1, w.j + 1)]);
    t.range(g.nx, lo, hi);
}

// The eight values of cell i between rows r00 (j, k), r10 (j + 1, k), r01 (j, k + 1), r11.
__host__ __device__ inline void cubes_cell_values(const float* r00, const float* r10, const float* r01,
                                                  const float* r11, int i, float* v)
{
    v[0] = r00[i];
    v[1] = r00[i + 1];
    v[2] = r10[i];
    v[3] = r10[i + 1];
    v[4] = r01[i];
    v[5] = r01[i + 1];
    v[6] = r11[i];
    v[7] = r11[i + 1];
}

// Pass two: counts[r] (the vertices of slab row r by kind), own[h] (the vertices of half-row h:
// 2 p (ny + 1) + j for plane p's own, (2 p + 1) (ny + 1) + j for its z-edges), ref[j] (those of
// the bottom plane that the slab below owns) and tris[p ny + j] (the triangles of a voxel row).
QELCU_LAUNCH_BOUNDS(cubes_pass_threads, 4)
__global__ void cubes_count_kf(cubes_geometry g, cubes_table_view table, const float* vals, const cubes_row_span* spans,
                               const std::uint64_t* bits, cubes_row_count* counts, int* own, int* ref, int* tris);

// Pass three: the vertices of each slab row at their places (own_off, ref_off: the scanned own and
// ref counts): coordinates, keys and sample points (points[v] = i) of the own ones; for those of
// a referenced bottom plane, their sample points in ref_points and their keys checked against
// below_keys (*mismatch set when they differ).
QELCU_LAUNCH_BOUNDS(cubes_pass_threads, 4)
__global__ void cubes_vertices_kf(cubes_geometry g, const float* vals, const cubes_row_span* spans,
                                  const std::uint64_t* bits, const cubes_row_count* counts, const long* own_off,
                                  const long* ref_off, float* xyz, std::uint64_t* keys, int* points, int* ref_points,
                                  const std::uint64_t* below_keys, int* mismatch);

// Where pass four finds vertex numbers: the slab's own vertices are first_own + their place, those
// of a referenced bottom plane first_ref + theirs.
struct cubes_numbering {
    std::uint32_t first_own;
    std::uint32_t first_ref;
    int outward;
};

// Pass four: the faces of each voxel row at tri_off[vr] (nfaces in all), as vertex numbers;
// *mismatch set when a row's triangles are not those counted.
QELCU_LAUNCH_BOUNDS(cubes_pass_threads, 4)
__global__ void cubes_faces_kf(cubes_geometry g, cubes_table_view table, const float* vals, const cubes_row_span* spans,
                               const std::uint64_t* bits, const cubes_row_count* counts, const long* own_off,
                               const long* ref_off, const int* points, const int* ref_points, const long* tri_off,
                               long nfaces, cubes_numbering numbering, std::uint32_t* faces, int* mismatch);

} // namespace cubes
} // namespace qelcuda
