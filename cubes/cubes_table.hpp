// The triangles of a marching cube for every case and every choice on its ambiguous faces,
// derived from the faces' crossing segments at start-up rather than written out by hand.
//
// A cell's corner c has the offsets (c & 1, c >> 1 & 1, c >> 2) along x, y, z; its edges are the
// x-edges 0..3 (from corners 0, 2, 4, 6), the y-edges 4..7 (from 0, 1, 4, 5) and the z-edges 8..11
// (from 0, 1, 2, 3). A case is the set of inside corners (bit c). A face whose inside corners are
// diagonal is ambiguous: its insides are either joined across it or cut apart, and each such face
// of a case contributes a bit to the case's variant, in the order of the faces (-x, +x, -y, +y,
// -z, +z). On each face the surface's segments run with the inside on their left as seen from
// outside the cell; they link into closed loops, each loop a fan from its smallest edge. The
// triangles wind with their normals toward the inside.
#pragma once

#include <cstdint>
#include <vector>

namespace qelcuda {
namespace cubes {

// The table as one array of 16-bit words:
//   words[c], c < 256            : (first variant of case c) | (ambiguous faces of c) << 10
//   words[256 + v], v <= nvar    : first triangle of variant v (v == nvar: the end)
//   words[256 + nvar + 1 + t]    : triangle t, its edges in bits 0-3, 4-7 and 8-11
struct cubes_table_layout {
    int nvariants;
    int ntriangles;
    int max_cell_triangles; // most triangles of one cell
};

// Built once (thread-safe), then shared.
const std::vector<std::uint16_t>& cubes_table_words();
cubes_table_layout cubes_table_shape();

} // namespace cubes
} // namespace qelcuda
