// The marching-tetrahedra rules of one tetrahedron, for any kind of vertex: the soup's
// interpolated points and the weld's vertex names run the same rules in the same order.
#pragma once

#include "../qelcu_constants.hpp"

#ifdef __CUDA_ARCH__
#define QELCU_TET_WALK _Pragma("unroll 1")
#else
#define QELCU_TET_WALK
#endif

namespace qelcuda {
namespace fractallevelset {

// f[k] of a cell's 15 values (k <= 14) without indexing the array at run time: bit by bit down a
// tree of selects, so that f can live in registers.
__host__ __device__ inline float mt_select_value(const float* f, int k)
{
    const float a0 = (k & 1) ? f[1] : f[0], a1 = (k & 1) ? f[3] : f[2], a2 = (k & 1) ? f[5] : f[4];
    const float a3 = (k & 1) ? f[7] : f[6], a4 = (k & 1) ? f[9] : f[8], a5 = (k & 1) ? f[11] : f[10];
    const float a6 = (k & 1) ? f[13] : f[12], a7 = f[14];
    const float b0 = (k & 2) ? a1 : a0, b1 = (k & 2) ? a3 : a2, b2 = (k & 2) ? a5 : a4, b3 = (k & 2) ? a7 : a6;
    const float c0 = (k & 4) ? b1 : b0, c1 = (k & 4) ? b3 : b2;
    return (k & 8) ? c1 : c0;
}

// f[k] of a cell's 15 values. The walk over a cell's 24 tetrahedra stays a loop (QELCU_TET_WALK)
// and its cell lives in registers: a GPU thread takes a value of a run-time index by selects,
// never by indexing an array, which would put the array in local memory.
__host__ __device__ inline float mt_cell_value(const float* f, int k)
{
#ifdef __CUDA_ARCH__
    return mt_select_value(f, k);
#else
    return f[k];
#endif
}

// Tetrahedra of a cell: row j is (8, 9 + j / 4, v2, v3), v2 and v3 hex digit j (from the left) of
// these words, rows 16..23 in the second word. Each face's four rows go once around it.
constexpr unsigned long long mt_tet_v2_a = 0x0154237630471265ULL;
constexpr unsigned long long mt_tet_v2_b = 0x10325674ULL;
constexpr unsigned long long mt_tet_v3_a = 0x1540376204732651ULL;
constexpr unsigned long long mt_tet_v3_b = 0x03216745ULL;

__host__ __device__ inline int mt_tet_digit(unsigned long long a, unsigned long long b, int j)
{
    return j < 16 ? (int)((a >> (4 * (15 - j))) & 15u) : (int)((b >> (4 * (23 - j))) & 15u);
}

// Sample points v[0..3] of tetrahedron j (0..23).
__host__ __device__ inline void mt_tet_points(int j, int* v)
{
    v[0] = 8;
    v[1] = 9 + j / 4;
    v[2] = mt_tet_digit(mt_tet_v2_a, mt_tet_v2_b, j);
    v[3] = mt_tet_digit(mt_tet_v3_a, mt_tet_v3_b, j);
}

// How the passes classify a sample by its value v (the field minus the level). Both rules skip a
// cell or tetrahedron whose values are all above 0 or all below(v); the rest differ in what they
// do with the others.
//
// mt_signs_rule, the default: the signs -1, 0 and +1, a zero (or NaN, taken for a zero) treated
// as on the surface: faces of three zeros are emitted by the tetrahedra on both sides, and a cell
// whose values are all zero yields nothing. It leaves holes and double layers where samples equal
// the level exactly (integer data, masks).
//
// mt_sound_rule: two classes, inside when v > 0 and outside otherwise (0 and NaN are outside), so
// that every tetrahedron is cut by a closed surface. The crossing on an edge whose outside end is
// 0 or NaN lands exactly on that sample and is that sample's vertex (no NaN is ever
// interpolated); triangles it collapses are dropped. Inside regions that touch only at such
// samples (a pinch: two inside samples diagonal around a tie) get one closed, consistently wound
// sheet each, and the sheets share the pinch's vertices (and edges, where two tie samples next to
// each other pinch): every edge there has as many faces on one side as on the other (two and two
// at a pinched edge), but the mesh is not a manifold at that vertex or edge.
struct mt_signs_rule {
    static constexpr bool sound = false;
    __host__ __device__ static bool below(float v) { return v < 0.0f; }
};

struct mt_sound_rule {
    static constexpr bool sound = true;
    __host__ __device__ static bool below(float v) { return !(v > 0.0f); }
};

// The sound rule's classes of a value: inside, and outside samples a crossing lands on (0, NaN).
__host__ __device__ inline bool mt_inside(float v)
{
    return v > 0.0f;
}

__host__ __device__ inline bool mt_lands_on(float v)
{
    return !(v > 0.0f) && !(v < 0.0f);
}

// The walk over a cell with values f: visit(v, fv) for each tetrahedron that the surface may meet,
// v its sample points and fv their values; those whose four values are all above 0 or all
// Rule::below are skipped.
template <class Rule = mt_signs_rule, class Visit>
__host__ __device__ inline void mt_walk_tets(const float* f, const Visit& visit)
{
    QELCU_TET_WALK
    for (int j = 0; j < 24; ++j) {
        int v[4];
        mt_tet_points(j, v);
        const float fv[4] = {f[8], mt_cell_value(f, v[1]), mt_cell_value(f, v[2]), mt_cell_value(f, v[3])};
        if ((fv[0] > 0.0f && fv[1] > 0.0f && fv[2] > 0.0f && fv[3] > 0.0f) ||
            (Rule::below(fv[0]) && Rule::below(fv[1]) && Rule::below(fv[2]) && Rule::below(fv[3])))
            continue;
        visit(v, fv);
    }
}

// A vertex of a triangle in tetrahedron terms: the zero on the edge from vertex `from` to vertex
// `to` of the tetrahedron (0..3), in that order, or vertex `from` itself when both are the same.
struct mt_tet_vertex {
    int from, to;
};

// The crossing rules (5 to 11) of a tetrahedron whose vertex 0 has sign s0 (+1 or -1), cN saying
// whether the edge from vertex 0 to vertex N crosses: the triangles to emit(a, b, c), facing the
// positive side. Returns their number.
template <class Emit>
__host__ __device__ inline int mt_tet_crossing_rules(int s0, bool c1, bool c2, bool c3, const Emit& emit)
{
    if (!c1 && !c2 && !c3)
        return 0;
    // The crossing rules' triangles as (a, b, c) facing the negative side; turned over (b, a, c)
    // when vertex 0 is positive.
    const bool flip = s0 == 1;
    auto out = [&](int a0, int a1, int b0, int b1, int c0, int c1_) {
        const mt_tet_vertex a{a0, a1}, b{b0, b1}, c{c0, c1_};
        if (flip)
            emit(b, a, c);
        else
            emit(a, b, c);
    };
    if (c1 && c2 && c3) {
        out(0, 1, 0, 2, 0, 3);
        return 1;
    }
    if (!c1 && c2 && c3) {
        out(0, 2, 0, 3, 3, 1);
        out(1, 2, 0, 2, 3, 1);
        return 2;
    }
    if (c1 && !c2 && c3) {
        out(0, 1, 3, 2, 0, 3);
        out(1, 2, 3, 2, 0, 1);
        return 2;
    }
    if (!c1 && !c2 && c3) {
        out(3, 0, 3, 1, 3, 2);
        return 1;
    }
    if (c1 && c2 && !c3) {
        out(0, 1, 0, 2, 3, 1);
        out(3, 1, 0, 2, 3, 2);
        return 2;
    }
    if (!c1 && c2 && !c3) {
        out(2, 1, 2, 0, 2, 3);
        return 1;
    }
    out(1, 0, 1, 2, 1, 3);
    return 1;
}

// Hands the triangles of a tetrahedron whose values at its vertices 0..3 have signs s0..s3 to
// emit(a, b, c) (three mt_tet_vertex), in order and oriented, and returns their number (0, 1 or
// 2). Rules 1 to 4 are the faces of three zeros, turned over by the sign of the fourth vertex;
// rules 5 to 11 go by which edges from vertex 0 cross, and face the positive side. The caller
// turns each vertex into what it needs (a point, a name) as it writes it.
template <class Emit>
__host__ __device__ inline int mt_tet_rules(int s0, int s1, int s2, int s3, const Emit& emit)
{
    constexpr mt_tet_vertex v0{0, 0}, v1{1, 1}, v2{2, 2}, v3{3, 3};
    // The face (a, b, c) when the fourth vertex is negative, (b, a, c) when it is positive.
    auto face = [&](int s, const mt_tet_vertex& a, const mt_tet_vertex& b, const mt_tet_vertex& c) {
        if (s == -1)
            emit(a, b, c);
        else
            emit(b, a, c);
        return 1;
    };
    if (s0 == 0 && s1 == 0 && s2 == 0 && s3 != 0)
        return face(s3, v0, v1, v2);
    if (s0 == 0 && s1 == 0 && s3 == 0 && s2 != 0)
        return face(s2, v1, v0, v3);
    if (s0 == 0 && s2 == 0 && s3 == 0 && s1 != 0)
        return face(s1, v0, v2, v3);
    if (s1 == 0 && s2 == 0 && s3 == 0 && s0 != 0) {
        emit(v2, v1, v3);
        return 1;
    }
    return mt_tet_crossing_rules(s0, s0 != 0 && s1 == -s0, s0 != 0 && s2 == -s0, s0 != 0 && s3 == -s0, emit);
}

// The sample (0..3) that the sound rule's vertex t of a tetrahedron with values fv lands on: the
// outside end of its edge when that is 0 or NaN; -1 when the vertex lies within the edge. Values
// are taken by selects, not by run-time indices, so that they stay in registers on the GPU.
__host__ __device__ inline int mt_sound_landing(const float* fv, const mt_tet_vertex& t)
{
    const float ff = fv[t.from], ft = fv[t.to];
    const bool from_in = mt_inside(ff);
    return mt_lands_on(from_in ? ft : ff) ? (from_in ? t.to : t.from) : -1;
}

// The sound rule's triangles of a tetrahedron with values fv, by the crossing rules and in their
// order: emit(a, b, c), three mt_tet_vertex (the edges of the crossings). Triangles collapsed by
// two vertices landing on the same sample are left out.
template <class Emit>
__host__ __device__ inline void mt_sound_tet_rules(const float* fv, const Emit& emit)
{
    const bool in0 = mt_inside(fv[0]);
    mt_tet_crossing_rules(in0 ? 1 : -1, mt_inside(fv[1]) != in0, mt_inside(fv[2]) != in0, mt_inside(fv[3]) != in0,
                          [&](const mt_tet_vertex& a, const mt_tet_vertex& b, const mt_tet_vertex& c) {
                              const int la = mt_sound_landing(fv, a), lb = mt_sound_landing(fv, b);
                              const int lc = mt_sound_landing(fv, c);
                              if (!((la >= 0 && (la == lb || la == lc)) || (lb >= 0 && lb == lc)))
                                  emit(a, b, c);
                          });
}

// The number of triangles mt_sound_tet_rules emits, from how many of the four values are inside
// and how many of the outside ones a crossing lands on: one inside vertex cuts off a triangle that
// never collapses; three cut one that collapses into their outside vertex when it is landed on;
// two cut a quadrilateral whose two triangles each lose one of their pair when one of the outside
// vertices is landed on, both when both are.
__host__ __device__ inline int mt_sound_tet_count(int inside, int landed)
{
    return inside == 1 ? 1 : (inside == 2 ? 2 - landed : (inside == 3 ? (landed == 0 ? 1 : 0) : 0));
}

// The sound rule's triangles of a cell with values f (its 15 samples), from the classes alone: the
// number mt_sound_tet_rules emits over the cell's tetrahedra.
__host__ __device__ inline int mt_sound_cell_count(const float* f)
{
    // The classes as bit masks over the sample points, so that no array is indexed at run time.
    unsigned in = 0, land = 0;
#ifdef __CUDA_ARCH__
#pragma unroll
#endif
    for (int k = 0; k < 15; ++k) {
        in |= (unsigned)mt_inside(f[k]) << k;
        land |= (unsigned)mt_lands_on(f[k]) << k;
    }
    int n = 0;
    QELCU_TET_WALK
    for (int j = 0; j < 24; ++j) {
        int v[4];
        mt_tet_points(j, v);
        auto bits = [&](unsigned mask) {
            return (int)(((mask >> v[0]) & 1u) + ((mask >> v[1]) & 1u) + ((mask >> v[2]) & 1u) + ((mask >> v[3]) & 1u));
        };
        n += mt_sound_tet_count(bits(in), bits(land));
    }
    return n;
}

// The point where the sound rule's crossing from the inside end (position pin, value fin > 0) to
// the outside end (pout, fout < 0) lies, on one axis: the zero of the linear interpolation, always
// in this direction, so that every tetrahedron through the edge (and the weld) gets the same
// floats; a coordinate both ends share is kept. Infinities are limits: +inf to a finite end lands
// on that end, a finite end to -inf on the finite end, +inf to -inf halfway.
__host__ __device__ inline float mt_sound_crossing(float pin, float pout, float fin, float fout)
{
    if (pin == pout)
        return pin;
    if (fin == finf)
        return fout == -finf ? (pin + pout) * 0.5f : pout;
    if (fout == -finf)
        return pin;
    const float w = fin / (fout - fin);
    return pin * (w + 1.0f) + pout * (-w);
}

// One coordinate of the sound rule's vertex on the edge between ends a and b (positions pa, pb,
// values fa, fb, one inside and one outside, in either order): the outside end itself when it is
// 0 or NaN, else the crossing from the inside end.
__host__ __device__ inline float mt_sound_coordinate(float pa, float pb, float fa, float fb)
{
    const bool a_in = mt_inside(fa);
    const float pin = a_in ? pa : pb, pout = a_in ? pb : pa;
    const float fin = a_in ? fa : fb, fout = a_in ? fb : fa;
    return mt_lands_on(fout) ? pout : mt_sound_crossing(pin, pout, fin, fout);
}

} // namespace fractallevelset
} // namespace qelcuda
