// Which slabs of the plan each rank meshes: contiguous ranges in rank order, balanced by cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelcuda {
namespace mpi {

struct slab_range {
    std::size_t first = 0;
    std::size_t end = 0; // one past the last
};

// Slab i (of cells[i] cells) goes to the rank whose equal share of all cells holds the slab's
// middle cell, so the ranges are contiguous, in rank order, cover every slab once, and differ
// by at most about one slab. Ranks beyond the slab count get empty ranges.
slab_range rank_slabs(const std::vector<std::uint64_t>& cells, int rank, int nranks);

} // namespace mpi
} // namespace qelcuda
