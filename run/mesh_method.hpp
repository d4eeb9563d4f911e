// How the cells of a run are cut into triangles.
#pragma once

namespace qelcuda {
namespace run {

// Marching cubes over the lattice (each crossed edge's vertex made once, by the cell that owns
// it), or the six tetrahedra of each cell.
enum class mesh_method { cubes, tets };

} // namespace run
} // namespace qelcuda
