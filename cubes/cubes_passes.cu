#include "cubes_passes.hpp"

namespace qelcuda {
namespace cubes {

namespace {

__host__ __device__ inline long own_half_row(const cubes_geometry& g, int plane, bool z_edges, int j)
{
    return (2L * plane + (z_edges ? 1 : 0)) * (long)(g.ny + 1) + j;
}

// Rank of point i among the n increasing sample points pts.
__host__ __device__ inline std::uint32_t rank_of(const int* pts, int n, int i)
{
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (pts[mid] < i)
            lo = mid + 1;
        else
            hi = mid;
    }
    return (std::uint32_t)lo;
}

// The zero of the linear interpolation from (p0, f0) to (p1, f1), whose values have opposite
// signs: at an end when the other value is infinite, midway when both are; never NaN.
__host__ __device__ inline float crossing(float p0, float p1, float f0, float f1)
{
    float t = f0 / (f0 - f1);
    if (!(t == t))
        t = f1 - f1 == 0.0f ? 1.0f : 0.5f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const float span = p1 - p0;
    return t <= 0.5f ? p0 + t * span : p1 - (1.0f - t) * span;
}

} // namespace

QELCU_LAUNCH_BOUNDS(cubes_pass_threads, 4)
__global__ void cubes_count_kf(cubes_geometry g, cubes_table_view table, const float* vals, const cubes_row_span* spans,
                               const std::uint64_t* bits, cubes_row_count* counts, int* own, int* ref, int* tris)
{
    const long nrows = (long)(g.nzs + 1) * (long)(g.ny + 1);
    cubes_for_rows(nrows, [&](long r) {
        const cubes_rows w = cubes_slab_row(g, r);
        const float* v00 = cubes_row_values(vals, g, w.k, w.j);
        const float* v10 = w.up_y ? cubes_row_values(vals, g, w.k, w.j + 1) : v00;
        const float* v01 = w.up_z ? cubes_row_values(vals, g, w.k + 1, w.j) : v00;
        const int nw = cubes_row_words(g);
        const std::uint64_t* b00 = cubes_row_bits(bits, g, w.k, w.j);
        const std::uint64_t* b10 = w.up_y ? cubes_row_bits(bits, g, w.k, w.j + 1) : b00;
        const std::uint64_t* b01 = w.up_z ? cubes_row_bits(bits, g, w.k + 1, w.j) : b00;
        cubes_row_count c{0, 0, 0, 0};
        int lo, hi;
        cubes_vertex_range(g, spans, w, lo, hi);
        cubes_sweep(
            lo, hi, [&](int wd) { return cubes_vertex_candidates(b00, b10, b01, nw, wd); },
            [&](int i) {
                const float a = v00[i];
                c.xs += (i < g.nx && cubes_edge_cut(a, v00[i + 1])) ? 1 : 0;
                c.ys += (w.up_y && cubes_edge_cut(a, v10[i])) ? 1 : 0;
                c.zs += (w.up_z && cubes_edge_cut(a, v01[i])) ? 1 : 0;
                if (cubes_class(a) == cubes_tie && cubes_sample_used(vals, g, i, w.j, w.k))
                    ++c.samples;
            });
        const int p = w.k - g.z0;
        if (w.up_y && w.up_z) {
            const float* v11 = cubes_row_values(vals, g, w.k + 1, w.j + 1);
            const std::uint64_t* b11 = cubes_row_bits(bits, g, w.k + 1, w.j + 1);
            int nt = 0;
            cubes_cell_range(g, spans, w, lo, hi);
            cubes_sweep(
                lo, hi - 1, [&](int wd) { return cubes_cell_candidates(b00, b10, b01, b11, wd); },
                [&](int i) {
                    float v[8];
                    cubes_cell_values(v00, v10, v01, v11, i, v);
                    nt += cubes_cell_triangles(table, v, [](int, int, int) {});
                });
            tris[(long)p * g.ny + w.j] = nt;
        }
        counts[r] = c;
        const int in_plane = c.samples + c.xs + c.ys;
        const bool is_ref = g.referenced && p == 0;
        own[own_half_row(g, p, false, w.j)] = is_ref ? 0 : in_plane;
        own[own_half_row(g, p, true, w.j)] = c.zs;
        if (is_ref)
            ref[w.j] = in_plane;
    });
}

QELCU_LAUNCH_BOUNDS(cubes_pass_threads, 4)
__global__ void cubes_vertices_kf(cubes_geometry g, const float* vals, const cubes_row_span* spans,
                                  const std::uint64_t* bits, const cubes_row_count* counts, const long* own_off,
                                  const long* ref_off, float* xyz, std::uint64_t* keys, int* points, int* ref_points,
                                  const std::uint64_t* below_keys, int* mismatch)
{
    const long nrows = (long)(g.nzs + 1) * (long)(g.ny + 1);
    cubes_for_rows(nrows, [&](long r) {
        const cubes_rows w = cubes_slab_row(g, r);
        const float* v00 = cubes_row_values(vals, g, w.k, w.j);
        const float* v10 = w.up_y ? cubes_row_values(vals, g, w.k, w.j + 1) : v00;
        const float* v01 = w.up_z ? cubes_row_values(vals, g, w.k + 1, w.j) : v00;
        const cubes_row_count c = counts[r];
        const int p = w.k - g.z0;
        const bool is_ref = g.referenced && p == 0;
        long s_pos = is_ref ? ref_off[w.j] : own_off[own_half_row(g, p, false, w.j)];
        long x_pos = s_pos + c.samples, y_pos = x_pos + c.xs;
        long z_pos = own_off[own_half_row(g, p, true, w.j)];
        const std::uint64_t NX1 = (std::uint64_t)g.nx + 1u, NY1 = (std::uint64_t)g.ny + 1u;
        const std::uint64_t row_key = (2u * (std::uint64_t)w.k * NY1 + (std::uint64_t)w.j) * 4u;
        const std::uint64_t z_key = ((2u * (std::uint64_t)w.k + 1u) * NY1 + (std::uint64_t)w.j) * 4u + 3u;
        const float y = cubes_coordinate(g, 1, w.j), z = cubes_coordinate(g, 2, w.k);
        const float y1 = cubes_coordinate(g, 1, w.j + 1), z1 = cubes_coordinate(g, 2, w.k + 1);
        auto put = [&](long& pos, std::uint64_t key, bool own, int i, float px, float py, float pz) {
            if (own) {
                xyz[3 * pos] = px;
                xyz[3 * pos + 1] = py;
                xyz[3 * pos + 2] = pz;
                keys[pos] = key;
                points[pos] = i;
            } else {
                if (below_keys[pos] != key)
                    *mismatch = 1;
                ref_points[pos] = i;
            }
            ++pos;
        };
        const int nw = cubes_row_words(g);
        const std::uint64_t* b00 = cubes_row_bits(bits, g, w.k, w.j);
        const std::uint64_t* b10 = w.up_y ? cubes_row_bits(bits, g, w.k, w.j + 1) : b00;
        const std::uint64_t* b01 = w.up_z ? cubes_row_bits(bits, g, w.k + 1, w.j) : b00;
        int lo, hi;
        cubes_vertex_range(g, spans, w, lo, hi);
        cubes_sweep(
            lo, hi, [&](int wd) { return cubes_vertex_candidates(b00, b10, b01, nw, wd); },
            [&](int i) {
                const float a = v00[i];
                const float x = cubes_coordinate(g, 0, i);
                if (cubes_class(a) == cubes_tie && cubes_sample_used(vals, g, i, w.j, w.k))
                    put(s_pos, (row_key + (std::uint64_t)cubes_kind_sample) * NX1 + (std::uint64_t)i, !is_ref, i, x, y,
                        z);
                if (i < g.nx && cubes_edge_cut(a, v00[i + 1]))
                    put(x_pos, (row_key + (std::uint64_t)cubes_kind_x) * NX1 + (std::uint64_t)i, !is_ref, i,
                        crossing(x, cubes_coordinate(g, 0, i + 1), a, v00[i + 1]), y, z);
                if (w.up_y && cubes_edge_cut(a, v10[i]))
                    put(y_pos, (row_key + (std::uint64_t)cubes_kind_y) * NX1 + (std::uint64_t)i, !is_ref, i, x,
                        crossing(y, y1, a, v10[i]), z);
                if (w.up_z && cubes_edge_cut(a, v01[i]))
                    put(z_pos, z_key * NX1 + (std::uint64_t)i, true, i, x, y, crossing(z, z1, a, v01[i]));
            });
    });
}

QELCU_LAUNCH_BOUNDS(cubes_pass_threads, 4)
__global__ void cubes_faces_kf(cubes_geometry g, cubes_table_view table, const float* vals, const cubes_row_span* spans,
                               const std::uint64_t* bits, const cubes_row_count* counts, const long* own_off,
                               const long* ref_off, const int* points, const int* ref_points, const long* tri_off,
                               long nfaces, cubes_numbering numbering, std::uint32_t* faces, int* mismatch)
{
    const long nvr = (long)g.nzs * (long)g.ny;
    cubes_for_rows(nvr, [&](long vr) {
        const int p = (int)(vr / g.ny), j = (int)(vr % g.ny);
        const cubes_rows w{j, g.z0 + p, true, true};
        const float* v00 = cubes_row_values(vals, g, w.k, j);
        const long sy = (long)g.nx + 1, sz = sy * (long)(g.ny + 1);
        const long r00 = (long)p * (long)(g.ny + 1) + j;
        // Row q (0: (j, k), 1: (j + 1, k), 2: (j, k + 1), 3: (j + 1, k + 1)): its slab row, and the
        // place of its plane's own vertices (ref: the slab below's numbering).
        auto slab_row = [&](int q) { return r00 + (q & 1) + ((q >> 1) ? (long)(g.ny + 1) : 0L); };
        auto is_ref = [&](int q) { return g.referenced && p + (q >> 1) == 0; };
        auto place = [&](int q) {
            const int plane = p + (q >> 1), jq = j + (q & 1);
            return is_ref(q) ? ref_off[jq] : own_off[own_half_row(g, plane, false, jq)];
        };
        auto first = [&](int q) {
            return (is_ref(q) ? numbering.first_ref : numbering.first_own) + (std::uint32_t)place(q);
        };
        // The next x-, y- and z-edge vertex numbers of the rows along the sweep.
        std::uint32_t xn0 = first(0) + (std::uint32_t)counts[slab_row(0)].samples;
        std::uint32_t xn1 = first(1) + (std::uint32_t)counts[slab_row(1)].samples;
        std::uint32_t xn2 = first(2) + (std::uint32_t)counts[slab_row(2)].samples;
        std::uint32_t xn3 = first(3) + (std::uint32_t)counts[slab_row(3)].samples;
        std::uint32_t yn0 = xn0 + (std::uint32_t)counts[slab_row(0)].xs;
        std::uint32_t yn1 = xn2 + (std::uint32_t)counts[slab_row(2)].xs;
        std::uint32_t zn0 = numbering.first_own + (std::uint32_t)own_off[own_half_row(g, p, true, j)];
        std::uint32_t zn1 = numbering.first_own + (std::uint32_t)own_off[own_half_row(g, p, true, j + 1)];
        long t = tri_off[vr];
        const long end = vr + 1 < nvr ? tri_off[vr + 1] : nfaces;
        int lo, hi;
        cubes_cell_range(g, spans, w, lo, hi);
        const std::uint64_t* b00 = cubes_row_bits(bits, g, w.k, j);
        const std::uint64_t* b01 = cubes_row_bits(bits, g, w.k + 1, j);
        const long sb = 2L * cubes_row_words(g);
        // A cell all inside or all outside has no triangle and no vertex on its edges, so the
        // counters need not stop at it.
        cubes_sweep(
            lo, hi - 1, [&](int wd) { return cubes_cell_candidates(b00, b00 + sb, b01, b01 + sb, wd); },
            [&](int i) {
                float v[8];
                cubes_cell_values(v00, v00 + sy, v00 + sz, v00 + sz + sy, i, v);
                const std::uint32_t hy0 = cubes_edge_cut(v[0], v[2]) ? 1u : 0u;
                const std::uint32_t hy1 = cubes_edge_cut(v[4], v[6]) ? 1u : 0u;
                const std::uint32_t hz0 = cubes_edge_cut(v[0], v[4]) ? 1u : 0u;
                const std::uint32_t hz1 = cubes_edge_cut(v[2], v[6]) ? 1u : 0u;
                auto number = [&](int id) -> std::uint32_t {
                    if (id < 4)
                        return (id & 2) ? ((id & 1) ? xn3 : xn2) : ((id & 1) ? xn1 : xn0);
                    if (id < 8) {
                        const int e = id - 4, bx = e & 1;
                        return (e >> 1) ? yn1 + (bx ? hy1 : 0u) : yn0 + (bx ? hy0 : 0u);
                    }
                    if (id < 12) {
                        const int e = id - 8, bx = e & 1;
                        return (e >> 1) ? zn1 + (bx ? hz1 : 0u) : zn0 + (bx ? hz0 : 0u);
                    }
                    // A sample: its rank among the samples of its row, which come first in its plane.
                    const int c = id - 12, q = c >> 1;
                    const int* pts = (is_ref(q) ? ref_points : points) + place(q);
                    return first(q) + rank_of(pts, counts[slab_row(q)].samples, i + (c & 1));
                };
                cubes_cell_triangles(table, v, [&](int a, int b, int c) {
                    if (t < end) {
                        const std::uint32_t na = number(a), nb = number(b), nc = number(c);
                        faces[3 * t] = numbering.outward ? nb : na;
                        faces[3 * t + 1] = numbering.outward ? na : nb;
                        faces[3 * t + 2] = nc;
                    }
                    ++t;
                });
                xn0 += cubes_edge_cut(v[0], v[1]) ? 1u : 0u;
                xn1 += cubes_edge_cut(v[2], v[3]) ? 1u : 0u;
                xn2 += cubes_edge_cut(v[4], v[5]) ? 1u : 0u;
                xn3 += cubes_edge_cut(v[6], v[7]) ? 1u : 0u;
                yn0 += hy0;
                yn1 += hy1;
                zn0 += hz0;
                zn1 += hz1;
            });
        if (t != end)
            *mismatch = 1;
    });
}

} // namespace cubes
} // namespace qelcuda
