#include "weld_mesh.hpp"

namespace qelcuda {
namespace weld {

bool weld_mesh(const fractallevelset::marchingtet_pars& grid, weld_orientation orientation, welded_mesh& out,
               std::string& error)
{
    return weld_mesh_field(grid, fractallevelset::main_function_field{grid.fpars}, orientation, out, error);
}

} // namespace weld
} // namespace qelcuda
