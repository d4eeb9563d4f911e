// The triangles of one cell as triples of vertex identities: the marching-tetrahedra rules and
// orientations of the soup, each vertex named by its lattice edge (or sample point) instead of
// being interpolated.
#pragma once

#include "../levelset/tet_rules.hpp"
#include "weld_key.hpp"

namespace qelcuda {
namespace weld {

// Sample point k of a cell on the doubled lattice, relative to the cell's lower corner (2 ix, 2 iy,
// 2 iz): 0 lower, 2 upper, 1 midpoint on axis a (0 x, 1 y, 2 z), bits 2k of one of these words
// (registers only, as k may be chosen at run time).
__host__ __device__ inline int weld_sample_offset(int k, int a)
{
    const unsigned word = a == 0 ? 0x16152828u : (a == 1 ? 0x1561a0a0u : 0x2155aa00u);
    return (int)((word >> (2 * k)) & 3u);
}

__host__ __device__ inline weld_point weld_sample_point(long ix, long iy, long iz, int k)
{
    return weld_point{2 * ix + weld_sample_offset(k, 0), 2 * iy + weld_sample_offset(k, 1),
                      2 * iz + weld_sample_offset(k, 2)};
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

// Hands the triangles of tetrahedron (v[0], v[1], v[2], v[3]), whose values have signs s[0..3],
// to emit(r0, r1, r2), by the rules and in the order of the soup's, leaving out those whose
// vertices collapse into fewer than three. The vertex on an edge with an end of sign 0 (a value
// exactly zero, or NaN, which the rules take for zero) is that end, for every edge through it.
template <class Emit>
__host__ __device__ inline void weld_tet_signed(const int* v, const int* s, Emit& emit)
{
    using fractallevelset::mt_tet_vertex;
    auto ref = [&](const mt_tet_vertex& t) {
        if (t.from == t.to || s[t.from] == 0)
            return weld_ref{v[t.from], v[t.from]};
        if (s[t.to] == 0)
            return weld_ref{v[t.to], v[t.to]};
        const int a = v[t.from], b = v[t.to];
        return a < b ? weld_ref{a, b} : weld_ref{b, a};
    };
    fractallevelset::mt_tet_rules(s[0], s[1], s[2], s[3],
                                  [&](const mt_tet_vertex& a, const mt_tet_vertex& b, const mt_tet_vertex& c) {
                                      const weld_ref ra = ref(a), rb = ref(b), rc = ref(c);
                                      if (!(ra == rb || rb == rc || ra == rc))
                                          emit(ra, rb, rc);
                                  });
}

// The same over the cell's values f (by sample point).
template <class Emit>
__host__ __device__ inline void weld_tet_triangles(const int* v, const float* f, Emit& emit)
{
    const int s[4] = {weld_sign(fractallevelset::mt_cell_value(f, v[0])),
                      weld_sign(fractallevelset::mt_cell_value(f, v[1])),
                      weld_sign(fractallevelset::mt_cell_value(f, v[2])),
                      weld_sign(fractallevelset::mt_cell_value(f, v[3]))};
    weld_tet_signed(v, s, emit);
}

// The sound rule's vertex t of tetrahedron (v[0], v[1], v[2], v[3]) with values fv: the sample
// its crossing lands on (a 0 or NaN outside end), else its edge.
__host__ __device__ inline weld_ref weld_sound_ref(const int* v, const float* fv, const fractallevelset::mt_tet_vertex& t)
{
    const bool from_in = fractallevelset::mt_inside(fv[t.from]);
    const int a = v[t.from], b = v[t.to];
    if (fractallevelset::mt_lands_on(from_in ? fv[t.to] : fv[t.from])) {
        const int p = from_in ? b : a;
        return weld_ref{p, p};
    }
    return a < b ? weld_ref{a, b} : weld_ref{b, a};
}

// Every triangle of a cell with values f (its 15 sample points), tetrahedron by tetrahedron, by
// Rule (tet_rules.hpp).
template <class Rule = fractallevelset::mt_signs_rule, class Emit>
__host__ __device__ inline void weld_cell_triangles(const float* f, Emit& emit)
{
    if constexpr (Rule::sound) {
        fractallevelset::mt_walk_tets<Rule>(f, [&](const int* v, const float* fv) {
            fractallevelset::mt_sound_tet_rules(fv, [&](const fractallevelset::mt_tet_vertex& a,
                                                        const fractallevelset::mt_tet_vertex& b,
                                                        const fractallevelset::mt_tet_vertex& c) {
                emit(weld_sound_ref(v, fv, a), weld_sound_ref(v, fv, b), weld_sound_ref(v, fv, c));
            });
        });
    } else {
        fractallevelset::mt_walk_tets(f, [&](const int* v, const float* fv) {
            const int s[4] = {weld_sign(fv[0]), weld_sign(fv[1]), weld_sign(fv[2]), weld_sign(fv[3])};
            weld_tet_signed(v, s, emit);
        });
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

// The welded triangles of a cell with values f, from the signs (the classes) alone.
template <class Rule = fractallevelset::mt_signs_rule>
__host__ __device__ inline int weld_cell_count(const float* f)
{
    if constexpr (Rule::sound) {
        return fractallevelset::mt_sound_cell_count(f);
    } else {
        int s[15];
        for (int k = 0; k < 15; ++k)
            s[k] = weld_sign(f[k]);
        int n = 0;
        for (int j = 0; j < 24; ++j) {
            int v[4];
            fractallevelset::mt_tet_points(j, v);
            n += weld_tet_count(s[v[0]], s[v[1]], s[v[2]], s[v[3]]);
        }
        return n;
    }
}

// Writes the welded triangles of cell (ix, iy, iz) as key triples at tris[3 * offset] on, and
// the same keys into keys, while left > 0: each advances offset and counts left down, and one
// beyond the share (left <= 0) is not written but still counts left down.
template <class Rule = fractallevelset::mt_signs_rule>
__host__ __device__ inline void weld_cell_fill(const weld_lattice& lat, long ix, long iy, long iz, const float* f,
                                               std::uint64_t* tris, std::uint64_t* keys, long& offset, int& left)
{
    // lat.edge_key(weld_sample_point(ix, iy, iz, a), weld_sample_point(ix, iy, iz, b)) in narrow
    // integers: the two points differ from the cell's lower corner by 0, 1 or 2 per axis, and the
    // grid's counts (int) keep 2 i + 2 and NX = 2 nx + 1 within 32 bits.
    const unsigned X0 = 2u * (unsigned)ix, Y0 = 2u * (unsigned)iy;
    const unsigned Z0 = 2u * (unsigned)iz;
    const unsigned NX = (unsigned)lat.NX, NY = (unsigned)lat.NY;
    auto key = [&](const weld_ref& r) {
        // The edge's endpoints ordered by z, then y, then x, as edge_key orders them.
        const int px = weld_sample_offset(r.a, 0), py = weld_sample_offset(r.a, 1), pz = weld_sample_offset(r.a, 2);
        const int qx = weld_sample_offset(r.b, 0), qy = weld_sample_offset(r.b, 1), qz = weld_sample_offset(r.b, 2);
        const bool p_first = pz != qz ? pz < qz : (py != qy ? py < qy : px <= qx);
        const int lx = p_first ? px : qx, ly = p_first ? py : qy, lz = p_first ? pz : qz;
        const int hx = p_first ? qx : px, hy = p_first ? qy : py, hz = p_first ? qz : pz;
        const std::uint64_t h = 2u * (std::uint64_t)(Z0 + (unsigned)lz) + (hz > lz ? 1u : 0u);
        const unsigned code = (unsigned)(hx - lx + 1) + 4u * (unsigned)(hy - ly + 1) + 16u * (unsigned)(hz - lz);
        return (((h * NY + (Y0 + (unsigned)ly)) * NX + (X0 + (unsigned)lx)) << weld_code_bits) | code;
    };
    auto write = [&](const weld_ref& a, const weld_ref& b, const weld_ref& c) {
        if (left > 0) {
            std::uint64_t* out = tris + 3 * offset;
            std::uint64_t* copy = keys + 3 * offset;
            out[0] = copy[0] = key(a);
            out[1] = copy[1] = key(b);
            out[2] = copy[2] = key(c);
            ++offset;
        }
        --left;
    };
    weld_cell_triangles<Rule>(f, write);
}

} // namespace weld
} // namespace qelcuda
