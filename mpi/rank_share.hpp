// One rank's share of the mesh, held until the ranks know their offsets in the file: a sink of the
// pipeline that keeps every slab it is given. Welded vertices are numbered within the rank: first
// the vertices of the plane below its first slab (those belong to the rank below), then the rank's
// own vertices slab after slab. The numbering of the whole mesh is this one shifted by a constant,
// known once the ranks' vertex counts are prefix-summed.
#pragma once

#include "../run/run_events.hpp"

#include <cstdint>
#include <vector>

namespace qelcuda {
namespace mpi {

class rank_share : public run::slab_sink {
public:
    std::vector<run::slab_result> slabs;
    std::vector<float> border_xyz; // 3 floats per vertex of the plane below, numbered 0, 1, ...
    std::uint64_t nborder = 0;
    std::uint64_t nown = 0;
    std::uint64_t ntriangles = 0; // soup triangles or welded faces

    run_status begin(const run::run_job&, const run::run_start& start) override
    {
        *this = rank_share();
        if (start.below_layer != nullptr) {
            const weld::welded_mesh& lower = *start.below_layer;
            nborder = lower.ntop;
            const float* top = lower.xyz.get() + 3 * (lower.nvertices - lower.ntop);
            border_xyz.assign(top, top + 3 * lower.ntop);
        }
        return run_status::ok();
    }
    run_status take(run::slab_result&& slab) override
    {
        ntriangles += slab.ntriangles;
        slabs.push_back(std::move(slab));
        return run_status::ok();
    }
    run_status finish(const run::run_totals& totals) override
    {
        nown = totals.welded ? totals.vertices : 0;
        return run_status::ok();
    }

    // The own vertices of the last slab's top plane: the next rank's border.
    std::uint64_t ntop() const { return slabs.empty() ? 0 : slabs.back().mesh.ntop; }

    // Welded slab j's faces as soup triangles (9 floats each), in the rank's numbering.
    void expand(std::size_t j, std::vector<float>& tri) const
    {
        weld::expand_faces(slabs[j].mesh, j > 0 ? &slabs[j - 1].mesh : nullptr, border_xyz.data(), tri);
    }

    // Shifts every face index by shift: from the rank's numbering to the whole mesh's.
    void renumber_faces(std::uint32_t shift)
    {
        for (run::slab_result& r : slabs) {
            std::uint32_t* f = r.mesh.faces.get();
            for (std::size_t k = 0; k < 3 * r.mesh.nfaces; ++k)
                f[k] += shift;
        }
    }
};

} // namespace mpi
} // namespace qelcuda
