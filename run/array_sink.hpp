// The sink that keeps a run's mesh in host memory as arrays (the Python module's result): the
// slabs' soups one after another, or the welded slabs' vertices and faces (numbered in the whole
// mesh already) one after another, as the file sink writes them.
#pragma once

#include "run_events.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace qelcuda {
namespace run {

// A mesh in host memory that keep owns: a welded mesh (xyz, 3 floats a vertex; faces, 3 vertex
// numbers a face) or a soup (tri, 9 floats a triangle).
struct mesh_arrays {
    bool welded = false;
    std::uint64_t nvertices = 0;
    std::uint64_t nfaces = 0; // faces, or soup triangles
    float* xyz = nullptr;
    std::uint32_t* faces = nullptr;
    float* tri = nullptr;
    std::shared_ptr<void> keep;
};

class array_sink : public slab_sink {
public:
    // The arrays hold whole meshes: a run must start at the grid's bottom.
    run_status begin(const run_job& job, const run_start& start) override;
    run_status take(slab_result&& slab) override;
    // One slab's buffers become the arrays as they are; several are copied into one.
    run_status finish(const run_totals& totals) override;

    mesh_arrays result;

private:
    std::vector<slab_result> slabs_;
};

} // namespace run
} // namespace qelcuda
