#include "cubes_mesh.hpp"

#include "../fields/expr_field.hpp"
#include "../fields/gyroid_field.hpp"
#include "../fields/julia_field.hpp"
#include "../fields/mandelbulb_field.hpp"
#include "../fields/sphere_field.hpp"
#include "../fields/torus_field.hpp"
#include "../fields/volume_field.hpp"

namespace qelcuda {
namespace cubes {

bool cubes_mesh(const fractallevelset::marchingtet_pars& grid, weld::weld_orientation orientation,
                weld::welded_mesh& out, std::string& error)
{
    return cubes_mesh_field(grid, fractallevelset::main_function_field{grid.fpars}, orientation, out, error);
}

// The sampling pass of every built-in field, so that the library's device code (and the kernel
// gate over it) holds each; the other passes do not depend on the field.
#define QELCU_CUBES_SAMPLING(F) \
    template __global__ void cubes_classify_kf<F>(cubes_geometry, F, float*, cubes_row_span*, std::uint64_t*)
QELCU_CUBES_SAMPLING(fields::sphere_field);
QELCU_CUBES_SAMPLING(fields::torus_field);
QELCU_CUBES_SAMPLING(fields::gyroid_field);
QELCU_CUBES_SAMPLING(fields::mandelbulb_field);
QELCU_CUBES_SAMPLING(fields::julia_field);
QELCU_CUBES_SAMPLING(fields::expr_field);
QELCU_CUBES_SAMPLING(fields::volume_field);
#undef QELCU_CUBES_SAMPLING

} // namespace cubes
} // namespace qelcuda
