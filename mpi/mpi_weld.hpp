// The weld of one rank's slabs. Vertices are numbered within the rank: first the vertices of the
// plane below its first slab (those belong to the rank below; their keys come from welding the
// one layer of cells under that plane, which touches the plane as the lower slab's top layer
// does), then the rank's own vertices slab after slab. The numbering of the whole mesh is this
// one shifted by a constant, known once the ranks' vertex counts are prefix-summed.
#pragma once

#include "rank_slabs.hpp"

#include "../cli/progress.hpp"
#include "../weld/weld_mesh.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qelcuda {
namespace mpi {

struct rank_weld {
    std::vector<weld::welded_mesh> slabs;
    std::vector<float> border_xyz; // 3 floats per vertex of the plane below, numbered 0, 1, ...
    std::uint64_t nborder = 0;
    std::uint64_t nown = 0;
    std::uint64_t nfaces = 0;

    // The own vertices of the last slab's top plane: the next rank's border.
    std::uint64_t ntop() const { return slabs.empty() ? 0 : slabs.back().ntop; }
};

// Welds the rank's slabs into out. Returns 0, or 1 with one line in error.
template <class Field>
int weld_rank_slabs(const fractallevelset::marchingtet_pars& grid, const std::vector<fractallevelset::mt_slab>& slabs,
                    slab_range mine, const Field& field, weld::weld_orientation orient, rank_weld& out,
                    cli::progress_bar& bar, std::string& error)
{
    out = rank_weld();
    if (mine.first >= mine.end)
        return 0;
    weld::welded_mesh lower;
    weld::weld_border border;
    const long z0 = slabs[mine.first].z0;
    if (z0 > 0) {
        if (!weld::weld_mesh_field(grid, field, fractallevelset::mt_slab{z0 - 1, 1}, weld::weld_border(), 0, orient,
                                   lower, error))
            return 1;
        border = lower.top_border();
        border.first_index = 0;
        out.nborder = border.n;
        const float* top = lower.xyz.get() + 3 * (lower.nvertices - lower.ntop);
        out.border_xyz.assign(top, top + 3 * lower.ntop);
    }
    out.slabs.reserve(mine.end - mine.first);
    std::uint64_t vertices = out.nborder;
    double done = 0.0;
    for (std::size_t i = mine.first; i < mine.end; ++i) {
        weld::welded_mesh m;
        const weld::weld_border below = out.slabs.empty() ? border : out.slabs.back().top_border();
        if (!weld::weld_mesh_field(grid, field, slabs[i], below, vertices, orient, m, error))
            return 1;
        vertices += m.nvertices;
        out.nfaces += m.nfaces;
        out.slabs.push_back(std::move(m));
        done += (double)fractallevelset::mt_slab_cells(grid, slabs[i]);
        bar.update(done);
    }
    out.nown = vertices - out.nborder;
    return 0;
}

// Slab j's faces as soup triangles (9 floats each), in the rank's numbering: a vertex below the
// slab's own is the previous slab's, or for the first slab the plane below's.
inline void expand_slab_faces(const rank_weld& rw, std::size_t j, std::vector<char>& bytes)
{
    const weld::welded_mesh& m = rw.slabs[j];
    const weld::welded_mesh* prev = j > 0 ? &rw.slabs[j - 1] : nullptr;
    bytes.resize(m.nfaces * 36);
    float* tri = reinterpret_cast<float*>(bytes.data());
    for (std::size_t f = 0; f < m.nfaces; ++f)
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t g = m.faces[3 * f + c];
            const float* p = g >= m.first_vertex ? &m.xyz[3 * (g - m.first_vertex)]
                             : prev != nullptr  ? &prev->xyz[3 * (g - prev->first_vertex)]
                                                : &rw.border_xyz[3 * g];
            for (int a = 0; a < 3; ++a)
                tri[9 * f + 3 * c + a] = p[a];
        }
}

// Shifts every face index by shift: from the rank's numbering to the whole mesh's.
inline void renumber_faces(rank_weld& rw, std::uint32_t shift)
{
    for (weld::welded_mesh& m : rw.slabs) {
        std::uint32_t* f = m.faces.get();
        for (std::size_t k = 0; k < 3 * m.nfaces; ++k)
            f[k] += shift;
    }
}

} // namespace mpi
} // namespace qelcuda
