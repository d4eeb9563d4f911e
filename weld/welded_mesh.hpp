// An indexed mesh from the weld, whole or one slab of it, in host memory.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qelcuda {
namespace weld {

// Winding of the faces. inward: as the soup (normals toward increasing field, inward for a field
// positive inside); outward: each face turned over, so that the enclosed volume is positive.
enum class weld_orientation { inward, outward };

// The vertices of one lattice plane that the slab below owns: their keys, increasing, numbered
// first_index, first_index + 1, ... in the whole mesh.
struct weld_border {
    const std::uint64_t* keys = nullptr;
    std::size_t n = 0;
    std::uint64_t first_index = 0;
};

struct welded_mesh {
    std::unique_ptr<float[]> xyz;           // 3 floats per vertex
    std::unique_ptr<std::uint32_t[]> faces; // 3 vertex numbers per face, in the whole mesh's numbering
    std::unique_ptr<std::uint64_t[]> keys;  // the vertices' keys, increasing
    std::size_t nvertices = 0;
    std::size_t nfaces = 0;
    std::uint64_t first_vertex = 0; // number of vertex 0 in the whole mesh
    std::size_t ntop = 0;           // the last ntop vertices lie in the slab's top plane

    // The vertices this slab shares with the slab above, for that slab's weld; valid while this
    // mesh lives.
    weld_border top_border() const
    {
        weld_border b;
        b.keys = keys.get() + (nvertices - ntop);
        b.n = ntop;
        b.first_index = first_vertex + (nvertices - ntop);
        return b;
    }
};

// The faces of m as soup triangles (9 floats each) into tri. A vertex number below m's first is
// a vertex of below (the slab under m), or, where below is null, the border_xyz[3 g ...] of the
// plane under m numbered from 0.
inline void expand_faces(const welded_mesh& m, const welded_mesh* below, const float* border_xyz,
                         std::vector<float>& tri)
{
    tri.resize(m.nfaces * 9);
    for (std::size_t f = 0; f < m.nfaces; ++f)
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t g = m.faces[3 * f + c];
            const float* p = g >= m.first_vertex ? &m.xyz[3 * (g - m.first_vertex)]
                             : below != nullptr  ? &below->xyz[3 * (g - below->first_vertex)]
                                                 : &border_xyz[3 * g];
            for (int a = 0; a < 3; ++a)
                tri[9 * f + 3 * c + a] = p[a];
        }
}

// The area of m's faces, summed in double in face order. A vertex number below m's first is the
// vertex below_xyz[3 (g - below_first) ...] (the top plane of the slab under m).
inline double faces_area(const welded_mesh& m, const float* below_xyz, std::uint64_t below_first)
{
    double sum = 0.0;
    for (std::size_t f = 0; f < m.nfaces; ++f) {
        double p[3][3];
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t g = m.faces[3 * f + c];
            const float* q = g >= m.first_vertex ? &m.xyz[3 * (g - m.first_vertex)] : &below_xyz[3 * (g - below_first)];
            for (int a = 0; a < 3; ++a)
                p[c][a] = (double)q[a];
        }
        const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        sum += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return sum;
}

} // namespace weld
} // namespace qelcuda
