#include "cubes_mesh.hpp"

namespace qelcuda {
namespace cubes {

bool cubes_mesh(const fractallevelset::marchingtet_pars& grid, weld::weld_orientation orientation,
                weld::welded_mesh& out, std::string& error)
{
    return cubes_mesh_field(grid, fractallevelset::main_function_field{grid.fpars}, orientation, out, error);
}

} // namespace cubes
} // namespace qelcuda
