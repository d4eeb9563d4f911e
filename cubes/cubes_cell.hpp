// One cell of the marching cubes: its case from the corner values, the choices on its ambiguous
// faces, and its triangles, each vertex either the crossing on an edge or, where the edge's
// outside end is a tie or NaN, that corner's sample itself.
#pragma once

#include "../hostrt/qelcu_gpu.hpp"

#include <cstdint>

namespace qelcuda {
namespace cubes {

// A sample is inside when its value is above zero; a tie (either zero) and NaN are outside, and a
// crossing from inside lands exactly on them.
constexpr int cubes_out = 0;
constexpr int cubes_in = 1;
constexpr int cubes_tie = 2;

__host__ __device__ inline int cubes_class(float v)
{
    return v > 0.0f ? cubes_in : (v < 0.0f ? cubes_out : cubes_tie);
}

// Ends of cell edge e (lower corner first), a nibble per edge.
constexpr unsigned long long cubes_edge_lo = 0x321054106420ULL;
constexpr unsigned long long cubes_edge_hi = 0x765476327531ULL;

__host__ __device__ inline int cubes_nibble(unsigned long long word, int k)
{
    return (int)((word >> (4 * k)) & 15u);
}

// The table in device memory (cubes_table.hpp describes its words).
struct cubes_table_view {
    const std::uint16_t* cases;
    const std::uint16_t* starts;
    const std::uint16_t* tris;
};

// v[k] of a cell's eight values without indexing at run time (registers on the GPU).
__host__ __device__ inline float cubes_pick(const float* v, int k)
{
    const float a0 = (k & 1) ? v[1] : v[0], a1 = (k & 1) ? v[3] : v[2];
    const float a2 = (k & 1) ? v[5] : v[4], a3 = (k & 1) ? v[7] : v[6];
    const float b0 = (k & 2) ? a1 : a0, b1 = (k & 2) ? a3 : a2;
    return (k & 4) ? b1 : b0;
}

// Diagonals of each face (a byte per face, low nibble first): corners q0, q2 and q1, q3 of its
// counter-clockwise order.
constexpr unsigned long long cubes_face_diag_a = 0x743072507160ULL;
constexpr unsigned long long cubes_face_diag_b = 0x651236415324ULL;

// Whether the inside corners of ambiguous face f are joined across it: where the bilinear saddle
// lies above the level, that is where the product of the inside diagonal exceeds that of the
// outside one; always when an outside corner is a tie, whose crossings then meet on it. Both
// cells of the face compute the same products.
__host__ __device__ inline bool cubes_face_joined(const float* v, int inside, int tie, int f)
{
    const int a0 = cubes_nibble(cubes_face_diag_a, 2 * f), a2 = cubes_nibble(cubes_face_diag_a, 2 * f + 1);
    const int b1 = cubes_nibble(cubes_face_diag_b, 2 * f), b3 = cubes_nibble(cubes_face_diag_b, 2 * f + 1);
    const bool a_in = ((inside >> a0) & 1) != 0;
    const int i0 = a_in ? a0 : b1, i1 = a_in ? a2 : b3;
    const int o0 = a_in ? b1 : a0, o1 = a_in ? b3 : a2;
    if (((tie >> o0) | (tie >> o1)) & 1)
        return true;
    const float pin = cubes_pick(v, i0) * cubes_pick(v, i1);
    const float pout = cubes_pick(v, o0) * cubes_pick(v, o1);
    return pin > pout;
}

// The vertex of edge e in cell terms: the edge itself (0..11), or 12 + c when it lands on
// corner c's sample.
__host__ __device__ inline int cubes_edge_vertex(int e, int inside, int tie)
{
    const int lo = cubes_nibble(cubes_edge_lo, e), hi = cubes_nibble(cubes_edge_hi, e);
    const int out = ((inside >> lo) & 1) ? hi : lo;
    return ((tie >> out) & 1) ? 12 + out : e;
}

// Hands each triangle of the cell with values v (corner c at v[c]) to emit(a, b, c), its
// vertices in cubes_edge_vertex terms, wound with the normal toward the inside; triangles that
// two vertices on one sample collapse are left out. Returns how many were emitted.
template <class Emit>
__host__ __device__ inline int cubes_cell_triangles(const cubes_table_view& table, const float* v, Emit&& emit)
{
    int inside = 0, tie = 0;
    for (int c = 0; c < 8; ++c) {
        const int k = cubes_class(v[c]);
        inside |= (k == cubes_in ? 1 : 0) << c;
        tie |= (k == cubes_tie ? 1 : 0) << c;
    }
    if (inside == 0 || inside == 255)
        return 0;
    const unsigned entry = table.cases[inside];
    int variant = (int)(entry & 1023u);
    const unsigned amb = entry >> 10;
    if (amb != 0) {
        int bit = 0;
        for (int f = 0; f < 6; ++f) {
            if ((amb >> f) & 1u) {
                variant += (cubes_face_joined(v, inside, tie, f) ? 1 : 0) << bit;
                ++bit;
            }
        }
    }
    const int t1 = table.starts[variant + 1];
    int n = 0;
    for (int t = table.starts[variant]; t < t1; ++t) {
        const unsigned w = table.tris[t];
        const int e0 = (int)(w & 15u), e1 = (int)((w >> 4) & 15u), e2 = (int)((w >> 8) & 15u);
        const int a = cubes_edge_vertex(e0, inside, tie), b = cubes_edge_vertex(e1, inside, tie);
        const int c = cubes_edge_vertex(e2, inside, tie);
        if (a == b || b == c || a == c)
            continue;
        emit(a, b, c);
        ++n;
    }
    return n;
}

} // namespace cubes
} // namespace qelcuda
