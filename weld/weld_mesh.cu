#include "weld_mesh.hpp"

namespace qelcuda {
namespace weld {

run_status weld_mesh(const fractallevelset::marchingtet_pars& grid, weld_orientation orientation, welded_mesh& out)
{
    return weld_mesh_field(grid, fractallevelset::main_function_field{grid.fpars}, orientation, out);
}

} // namespace weld
} // namespace qelcuda
