// The mesher's passes as kernels templated on the field: count, fill and area walk the same
// cells of a slab in the same order and differ only in what they do with a cell.
#pragma once

#include "cell_walk.hpp"

// Host builds: each kernel takes the walk, the field and the per-cell operations inline (across
// sources, by link-time optimisation), all but the cells' out-of-line tetrahedron walks.
#if defined(__GNUC__) && !defined(__CUDACC__)
#define QELCU_KERNEL_FLAT __attribute__((flatten))
#else
#define QELCU_KERNEL_FLAT
#endif

namespace qelcuda {
namespace fractallevelset {

// counts[I] = triangles of the cells thread I visits. Every thread defines its entry.
template <class Field>
__device__ inline void mt_count_cells(const marchingtet_pars& grid, const mt_slab& slab, const Field& field,
                                      int* counts)
{
    const long I = mt_thread_index();
    int count = 0;
    counts[I] = 0;
    mt_walk_cells(grid, slab, field, [&](mtcube& cube, const mt_cellwalk&) { count = count + cube.count_triangles(); });
    counts[I] = count;
}

// Thread I writes its cells' triangles into mesh from offsets[I] on.
template <class Field>
__device__ inline void mt_fill_cells(const marchingtet_pars& grid, const mt_slab& slab, const Field& field,
                                     const long* offsets, float* mesh)
{
    long offset = offsets[mt_thread_index()];
    mt_walk_cells(grid, slab, field, [&](mtcube& cube, const mt_cellwalk&) { cube.fill_trianglebuffer(mesh, offset); });
}

// sums[I] = the summed triangle area of thread I's cells, in cell order.
template <class Field>
__device__ inline void mt_area_cells(const marchingtet_pars& grid, const mt_slab& slab, const Field& field,
                                     float* sums)
{
    const long I = mt_thread_index();
    float sum = 0.0f;
    sums[I] = 0.0f;
    mt_walk_cells(grid, slab, field, [&](mtcube& cube, const mt_cellwalk&) { sum = cube.count_triarea() + sum; });
    sums[I] = sum;
}

template <class Field>
QELCU_KERNEL_FLAT __global__ void mt_count_kf(marchingtet_pars grid, mt_slab slab, Field field, int* counts)
{
    mt_count_cells(grid, slab, field, counts);
}

template <class Field>
QELCU_KERNEL_FLAT __global__ void mt_fill_kf(marchingtet_pars grid, mt_slab slab, Field field, const long* offsets, float* mesh)
{
    mt_fill_cells(grid, slab, field, offsets, mesh);
}

template <class Field>
QELCU_KERNEL_FLAT __global__ void mt_area_kf(marchingtet_pars grid, mt_slab slab, Field field, float* sums)
{
    mt_area_cells(grid, slab, field, sums);
}

} // namespace fractallevelset
} // namespace qelcuda
