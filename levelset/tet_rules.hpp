// The marching-tetrahedra rules of one tetrahedron, for any kind of vertex: the soup's
// interpolated points and the weld's vertex names run the same rules in the same order.
#pragma once

#include "../hostrt/qelcu_gpu.hpp"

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

// The walk over a cell with values f: visit(v, fv) for each tetrahedron that the surface may meet,
// v its sample points and fv their values; those whose four values share one nonzero sign yield
// nothing and are skipped.
template <class Visit>
__host__ __device__ inline void mt_walk_tets(const float* f, const Visit& visit)
{
    QELCU_TET_WALK
    for (int j = 0; j < 24; ++j) {
        int v[4];
        mt_tet_points(j, v);
        const float fv[4] = {f[8], mt_cell_value(f, v[1]), mt_cell_value(f, v[2]), mt_cell_value(f, v[3])};
        if ((fv[0] > 0.0f && fv[1] > 0.0f && fv[2] > 0.0f && fv[3] > 0.0f) ||
            (fv[0] < 0.0f && fv[1] < 0.0f && fv[2] < 0.0f && fv[3] < 0.0f))
            continue;
        visit(v, fv);
    }
}

// A vertex of a triangle in tetrahedron terms: the zero on the edge from vertex `from` to vertex
// `to` of the tetrahedron (0..3), in that order, or vertex `from` itself when both are the same.
struct mt_tet_vertex {
    int from, to;
};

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
    const bool c1 = s0 != 0 && s1 == -s0;
    const bool c2 = s0 != 0 && s2 == -s0;
    const bool c3 = s0 != 0 && s3 == -s0;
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

} // namespace fractallevelset
} // namespace qelcuda
