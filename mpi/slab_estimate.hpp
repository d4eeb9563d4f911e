// What meshing a slab costs, estimated before meshing it: the triangles of its middle layer
// (the counting pass alone, on one layer of cells) scaled to the slab's layers, weighed against
// its cells. A slab without surface costs little more than its sign tests; one through the
// surface costs mostly its triangles.
#pragma once

#include "../levelset/slab_mesher.hpp"

#include <cstdint>
#include <string>

namespace qelcuda {
namespace mpi {

// Cost of one triangle in units of one cell without surface, fitted to the ranks' meshing times
// at 1000^3 on one thread each (host backend): about 33 ns a cell and 1.1 us a triangle.
constexpr std::uint64_t triangle_weight = 32;

// Triangles of the slab's middle layer times its layers. False with one line in error.
template <class Field>
bool estimate_slab_triangles(const fractallevelset::marchingtet_pars& grid, const fractallevelset::mt_slab& slab,
                             const Field& field, std::uint64_t& estimate, std::string& error)
{
    using namespace fractallevelset;
    const mt_slab layer{slab.z0 + slab.nz / 2, 1};
    mt_slab_launch launch;
    std::unique_ptr<int[]> counts;
    const run_status counted = mt_count_slab(grid, layer, field, launch, counts);
    if (!counted.is_ok()) {
        error = counted.message();
        return false;
    }
    std::uint64_t sum = 0;
    for (int j = 0; j < launch.T; ++j)
        sum += (std::uint64_t)counts[j];
    estimate = sum * (std::uint64_t)slab.nz;
    return true;
}

} // namespace mpi
} // namespace qelcuda
