#include "rank_slabs.hpp"

namespace qelcuda {
namespace mpi {

slab_range rank_slabs(const std::vector<std::uint64_t>& cells, int rank, int nranks)
{
    slab_range r;
    if (nranks < 1 || rank < 0 || rank >= nranks)
        return r;
    unsigned __int128 total = 0;
    for (std::uint64_t c : cells)
        total += c;
    // The owner of slab i: floor(nranks * middle / total), with the middle cell doubled to stay
    // in integers; rising with i, so the first slab of rank k is the first whose owner is >= k.
    auto owner = [&](std::size_t i, unsigned __int128 before) -> int {
        if (total == 0)
            return (int)((unsigned __int128)nranks * i / cells.size());
        const unsigned __int128 mid2 = 2 * before + cells[i];
        const unsigned __int128 k = (unsigned __int128)nranks * mid2 / (2 * total);
        return k >= (unsigned __int128)nranks ? nranks - 1 : (int)k;
    };
    unsigned __int128 before = 0;
    r.first = r.end = cells.size();
    bool first_found = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int k = owner(i, before);
        if (!first_found && k >= rank) {
            r.first = i;
            first_found = true;
        }
        if (k > rank) {
            r.end = i;
            break;
        }
        before += cells[i];
    }
    if (r.end < r.first)
        r.end = r.first;
    return r;
}

} // namespace mpi
} // namespace qelcuda
