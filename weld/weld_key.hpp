// Integer identities of mesh vertices on the doubled lattice of a grid.
//
// The 15 sample points of every cell lie on the lattice with twice the grid's resolution: a
// corner of cell (i, j, k) at (2i, 2j, 2k), midpoints at odd coordinates. A vertex lies on a
// lattice edge between two sample points, or on one sample point where the field is exactly zero.
// Its key is
//
//     key = ((h * NY + Y) * NX + X) * 64 + code,   h = 2 Z + (edge rises in z),
//
// with (X, Y, Z) the edge's smaller endpoint (ordered by Z, then Y, then X), NX = 2 nx + 1 and
// NY = 2 ny + 1 the points per row and layer, and code the step to the other endpoint,
// (dx + 1) + 4 (dy + 1) + 16 dz (a point is the step 0). Keys sort by lattice layer first, and
// within a layer Z the edges lying in it come before those rising from it: the vertices a slab
// shares with the slab above are the last of its keys, those it shares with the one below the
// first.
#pragma once

#include "../qelcu_constants.hpp"

#include <cstdint>

namespace qelcuda {
namespace weld {

constexpr int weld_code_bits = 6;
constexpr std::uint64_t weld_code_mask = (1u << weld_code_bits) - 1u;
// The code of a vertex on a sample point: the step (0, 0, 0).
constexpr unsigned weld_point_code = 1u + 4u * 1u;

// A lattice point.
struct weld_point {
    long x, y, z;
};

// Decoded key: the smaller endpoint and the step to the other (0, 0, 0 for a point).
struct weld_edge {
    weld_point a;
    int dx, dy, dz;
};

// The doubled lattice of a grid of nx * ny * nz cells.
struct weld_lattice {
    std::uint64_t NX, NY; // lattice points per row (2 nx + 1) and per column (2 ny + 1)

    __host__ __device__ static weld_lattice of_cells(long nx, long ny)
    {
        return weld_lattice{(std::uint64_t)(2 * nx + 1), (std::uint64_t)(2 * ny + 1)};
    }

    // First key of half-layer h (the in-plane edges of layer Z are h = 2 Z, the rising ones 2 Z + 1).
    __host__ __device__ std::uint64_t half_layer_start(std::uint64_t h) const { return (h * NY * NX) << weld_code_bits; }

    // Key of the edge from lattice point p along step (dx, dy, dz), which must be canonical: dz > 0,
    // or dz == 0 and dy > 0, or dz == dy == 0 and dx >= 0.
    __host__ __device__ std::uint64_t key(const weld_point& p, int dx, int dy, int dz) const
    {
        const std::uint64_t h = 2u * (std::uint64_t)p.z + (dz > 0 ? 1u : 0u);
        const unsigned code = (unsigned)(dx + 1) + 4u * (unsigned)(dy + 1) + 16u * (unsigned)dz;
        return (((h * NY + (std::uint64_t)p.y) * NX + (std::uint64_t)p.x) << weld_code_bits) | code;
    }

    // The key of the lattice edge between p and q (p == q: the point itself), whichever comes first.
    __host__ __device__ std::uint64_t edge_key(const weld_point& p, const weld_point& q) const
    {
        const bool p_first = p.z != q.z ? p.z < q.z : (p.y != q.y ? p.y < q.y : p.x <= q.x);
        const weld_point& a = p_first ? p : q;
        const weld_point& b = p_first ? q : p;
        return key(a, (int)(b.x - a.x), (int)(b.y - a.y), (int)(b.z - a.z));
    }

    __host__ __device__ weld_edge decode(std::uint64_t k) const
    {
        const unsigned code = (unsigned)(k & weld_code_mask);
        std::uint64_t rest = k >> weld_code_bits;
        weld_edge e;
        e.a.x = (long)(rest % NX);
        rest /= NX;
        e.a.y = (long)(rest % NY);
        e.a.z = (long)((rest / NY) >> 1);
        e.dx = (int)(code & 3u) - 1;
        e.dy = (int)((code >> 2) & 3u) - 1;
        e.dz = (int)(code >> 4);
        return e;
    }
};

// The half-layer of a key (2 Z for edges and points lying in lattice layer Z, 2 Z + 1 for rising ones).
__host__ __device__ inline std::uint64_t weld_half_layer(const weld_lattice& lat, std::uint64_t k)
{
    return (k >> weld_code_bits) / (lat.NX * lat.NY);
}

// True when a grid of nx * ny * nz cells has keys that fit 64 bits.
inline bool weld_lattice_fits(long nx, long ny, long nz)
{
    if (nx < 1 || ny < 1 || nz < 1)
        return false;
    if (nx > (1L << 40) || ny > (1L << 40) || nz > (1L << 40))
        return false;
    const std::uint64_t limit = (std::uint64_t)1 << (64 - weld_code_bits);
    const std::uint64_t a = (std::uint64_t)(2 * nx + 1), b = (std::uint64_t)(2 * ny + 1), c = (std::uint64_t)(4 * nz + 2);
    return b <= limit / a && c <= limit / (a * b);
}

} // namespace weld
} // namespace qelcuda
