// The triangles of one cell as triples of vertex identities: the marching-tetrahedra rules and
// orientations of the soup, each vertex named by its lattice edge (or sample point) instead of
// being interpolated.
#pragma once

#include "weld_key.hpp"

namespace qelcuda {
namespace weld {

// Tetrahedra of a cell: row j is (8, 9 + j / 4, v2, v3), v2 and v3 hex digit j (from the left) of
// these words, rows 16..23 in the second word; the cell's own table, in the same order.
constexpr unsigned long long weld_tet_v2_a = 0x0154237630471265ULL;
constexpr unsigned long long weld_tet_v2_b = 0x10325674ULL;
constexpr unsigned long long weld_tet_v3_a = 0x1540376204732651ULL;
constexpr unsigned long long weld_tet_v3_b = 0x03216745ULL;

__host__ __device__ inline int weld_tet_digit(unsigned long long a, unsigned long long b, int j)
{
    return j < 16 ? (int)((a >> (4 * (15 - j))) & 15u) : (int)((b >> (4 * (23 - j))) & 15u);
}

// Sample point k of a cell on the doubled lattice, relative to the cell's lower corner (2 ix, 2 iy,
// 2 iz): 0 lower, 2 upper, 1 midpoint per axis.
__host__ __device__ inline weld_point weld_sample_point(long ix, long iy, long iz, int k)
{
    constexpr int off[3][15] = {{0, 2, 2, 0, 0, 2, 2, 0, 1, 1, 1, 0, 2, 1, 1},
                                {0, 0, 2, 2, 0, 0, 2, 2, 1, 0, 2, 1, 1, 1, 1},
                                {0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 2}};
    return weld_point{2 * ix + off[0][k], 2 * iy + off[1][k], 2 * iz + off[2][k]};
}

// A triangle vertex in cell terms: the edge between sample points a < b, or point a when a == b.
struct weld_ref {
    int a, b;
};

__host__ __device__ inline bool operator==(const weld_ref& p, const weld_ref& q)
{
    return p.a == q.a && p.b == q.b;
}

__host__ __device__ inline int weld_sign(float x)
{
    return (x > 0.0f) - (x < 0.0f);
}

// The vertex on the edge between sample points a and b: a sample point of sign 0 (its value
// exactly zero, or NaN, which the rules take for zero) is the vertex itself, for every edge
// through it.
__host__ __device__ inline weld_ref weld_edge_ref(const float* f, int a, int b)
{
    if (weld_sign(f[a]) == 0)
        return weld_ref{a, a};
    if (weld_sign(f[b]) == 0)
        return weld_ref{b, b};
    return a < b ? weld_ref{a, b} : weld_ref{b, a};
}

// Hands the triangles of tetrahedron (v[0], v[1], v[2], v[3]) over the cell's values f to
// emit(r0, r1, r2), by the rules and in the order of mt_find_triangles, leaving out those whose
// vertices collapse into fewer than three.
template <class Emit>
__host__ __device__ inline void weld_tet_triangles(const int* v, const float* f, Emit& emit)
{
    const int s0 = weld_sign(f[v[0]]), s1 = weld_sign(f[v[1]]), s2 = weld_sign(f[v[2]]), s3 = weld_sign(f[v[3]]);
    const bool c1 = s0 != 0 && s1 != 0 && s1 == -s0;
    const bool c2 = s0 != 0 && s2 != 0 && s2 == -s0;
    const bool c3 = s0 != 0 && s3 != 0 && s3 == -s0;
    auto E = [&](int i, int j) { return weld_edge_ref(f, v[i], v[j]); };
    auto P = [&](int i) { return weld_ref{v[i], v[i]}; };

    weld_ref t1[3], t2[3];
    bool flip1 = false; // the swap of the face rules on the sign of the fourth vertex
    int count = 0;
    auto set = [](weld_ref* t, const weld_ref& a, const weld_ref& b, const weld_ref& c) {
        t[0] = a;
        t[1] = b;
        t[2] = c;
    };
    if (s0 == 0 && s1 == 0 && s2 == 0 && s3 != 0) {
        set(t1, P(1), P(0), P(2));
        flip1 = s3 == -1;
        count = 1;
    } else if (s0 == 0 && s1 == 0 && s3 == 0 && s2 != 0) {
        set(t1, P(0), P(1), P(3));
        flip1 = s2 == -1;
        count = 1;
    } else if (s0 == 0 && s2 == 0 && s3 == 0 && s1 != 0) {
        set(t1, P(2), P(0), P(3));
        flip1 = s1 == -1;
        count = 1;
    } else if (s1 == 0 && s2 == 0 && s3 == 0 && s0 != 0) {
        set(t1, P(1), P(2), P(3));
        flip1 = s0 == -1;
        count = 1;
    } else if (c1 && c2 && c3) {
        set(t1, E(0, 1), E(0, 2), E(0, 3));
        count = 1;
    } else if (!c1 && c2 && c3) {
        set(t1, E(0, 2), E(0, 3), E(3, 1));
        set(t2, E(1, 2), E(0, 2), E(3, 1));
        count = 2;
    } else if (c1 && !c2 && c3) {
        set(t1, E(0, 1), E(3, 2), E(0, 3));
        set(t2, E(1, 2), E(3, 2), E(0, 1));
        count = 2;
    } else if (!c1 && !c2 && c3) {
        set(t1, E(3, 0), E(3, 1), E(3, 2));
        count = 1;
    } else if (c1 && c2 && !c3) {
        set(t1, E(0, 1), E(0, 2), E(3, 1));
        set(t2, E(3, 1), E(0, 2), E(3, 2));
        count = 2;
    } else if (!c1 && c2 && !c3) {
        set(t1, E(2, 1), E(2, 0), E(2, 3));
        count = 1;
    } else if (c1 && !c2 && !c3) {
        set(t1, E(1, 0), E(1, 2), E(1, 3));
        count = 1;
    }
    if (count == 0)
        return;
    // The triangles above face the negative side when vertex 0 is positive: turn them over.
    const bool flip = s0 == 1;
    weld_ref* ts[2] = {t1, t2};
    for (int i = 0; i < count; ++i) {
        weld_ref* t = ts[i];
        if (i == 0 && flip1) {
            const weld_ref r = t[0];
            t[0] = t[1];
            t[1] = r;
        }
        if (flip) {
            const weld_ref r = t[0];
            t[0] = t[1];
            t[1] = r;
        }
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            continue;
        emit(t[0], t[1], t[2]);
    }
}

// Every triangle of a cell with values f (its 15 sample points), tetrahedron by tetrahedron.
template <class Emit>
__host__ __device__ inline void weld_cell_triangles(const float* f, Emit& emit)
{
    for (int j = 0; j < 24; ++j) {
        int v[4] = {8, 9 + j / 4, weld_tet_digit(weld_tet_v2_a, weld_tet_v2_b, j),
                    weld_tet_digit(weld_tet_v3_a, weld_tet_v3_b, j)};
        const float f0 = f[v[0]], f1 = f[v[1]], f2 = f[v[2]], f3 = f[v[3]];
        // Four values of one nonzero sign yield nothing.
        if ((f0 > 0.0f && f1 > 0.0f && f2 > 0.0f && f3 > 0.0f) || (f0 < 0.0f && f1 < 0.0f && f2 < 0.0f && f3 < 0.0f))
            continue;
        weld_tet_triangles(v, f, emit);
    }
}

// The welded triangles of a tetrahedron from the signs of its values, as weld_tet_triangles
// emits them: the rules' count, less the second triangle of the two-triangle rules when their
// odd vertex (the one not across from vertex 0) is zero, which collapses it.
__host__ __device__ inline int weld_tet_count(int s0, int s1, int s2, int s3)
{
    const int zeros = (s0 == 0) + (s1 == 0) + (s2 == 0) + (s3 == 0);
    if (zeros == 3)
        return 1;
    const bool c1 = s0 != 0 && s1 == -s0;
    const bool c2 = s0 != 0 && s2 == -s0;
    const bool c3 = s0 != 0 && s3 == -s0;
    // Triangles by crossing pattern c1 + 2 c2 + 4 c3, two bits each, as the rules give them.
    const int pattern = (int)c1 | ((int)c2 << 1) | ((int)c3 << 2);
    const int n = (0x6994 >> (2 * pattern)) & 3;
    if (n != 2)
        return n;
    const int odd = !c1 ? s1 : (!c2 ? s2 : s3);
    return odd == 0 ? 1 : 2;
}

// The welded triangles of a cell with values f, from the signs alone.
__host__ __device__ inline int weld_cell_count(const float* f)
{
    int s[15];
    for (int k = 0; k < 15; ++k)
        s[k] = weld_sign(f[k]);
    int n = 0;
    for (int j = 0; j < 24; ++j)
        n += weld_tet_count(s[8], s[9 + j / 4], s[weld_tet_digit(weld_tet_v2_a, weld_tet_v2_b, j)],
                            s[weld_tet_digit(weld_tet_v3_a, weld_tet_v3_b, j)]);
    return n;
}

// Writes the welded triangles of cell (ix, iy, iz) as key triples at tris[3 * offset] on, and
// the same keys into keys, and advances offset by their number.
__host__ __device__ inline void weld_cell_fill(const weld_lattice& lat, long ix, long iy, long iz, const float* f,
                                               std::uint64_t* tris, std::uint64_t* keys, long& offset)
{
    weld_point p[15];
    for (int k = 0; k < 15; ++k)
        p[k] = weld_sample_point(ix, iy, iz, k);
    auto key = [&](const weld_ref& r) { return lat.edge_key(p[r.a], p[r.b]); };
    auto write = [&](const weld_ref& a, const weld_ref& b, const weld_ref& c) {
        const std::uint64_t ka = key(a), kb = key(b), kc = key(c);
        std::uint64_t* out = tris + 3 * offset;
        std::uint64_t* copy = keys + 3 * offset;
        out[0] = copy[0] = ka;
        out[1] = copy[1] = kb;
        out[2] = copy[2] = kc;
        ++offset;
    };
    weld_cell_triangles(f, write);
}

} // namespace weld
} // namespace qelcuda
