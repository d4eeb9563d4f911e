// Constants of the mesher's cell geometry, shared by the cell code and its users.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {
namespace fractallevelset {

// Sample points of a cell: 8 corners, the centre and 6 face centres.
constexpr int mtcube_npoints = 15;
// Tetrahedra of a cell: 4 around the centre of each of the 6 faces.
constexpr int mtcube_ntets = 24;
// Floats per triangle in a triangle buffer: x, y, z of p0, p1 and p2.
constexpr int triangle_nfloats = 9;

} // namespace fractallevelset
} // namespace qelcuda
