// The mesher's passes as kernels templated on the field: count, fill and area walk the same
// cells of a slab in the same order and differ only in what they do with a cell.
#pragma once

#include "cell_walk.hpp"

// Host builds: each kernel takes the walk, the field and the per-cell operations inline (across
// sources, by link-time optimisation), all but the cells' out-of-line tetrahedron walks. GCC also
// builds each kernel for AVX2 beside the baseline and picks one at run time: the same IEEE float
// operations in wider registers (no fused multiply-add), so the same floats on every machine.
// Sanitizer builds, made for checking rather than speed, keep plain kernels: flattened and cloned
// ones take many times as long to compile with the instrumentation.
#if defined(__SANITIZE_ADDRESS__) || defined(__CUDACC__) || !defined(__GNUC__)
#define QELCU_KERNEL_FLAT
#elif !defined(__clang__)
#define QELCU_KERNEL_FLAT __attribute__((flatten, target_clones("avx2", "default")))
#else
#define QELCU_KERNEL_FLAT __attribute__((flatten))
#endif

static_assert(qelcuda::fractallevelset::mt_threads_per_block <= qelcuda::fields::field_gpu_block_threads,
              "a field's shared scratch holds a column per thread of a block");

namespace qelcuda {
namespace fractallevelset {

// Each pass walks the cells of the threads first .. first + n - 1 (n <= qelcu_batch_max) and keeps
// one running value per thread (its count, offset or sum), as every GPU thread keeps its own.

// counts[I] = triangles of the cells thread I visits. Every thread defines its entry.
template <class Field>
__device__ inline void mt_count_cells(const marchingtet_pars& grid, const mt_slab& slab, const Field& field,
                                      int* counts, long first, int n)
{
    int count[qelcu_batch_max];
    for (int j = 0; j < n; ++j)
        count[j] = 0;
    mt_walk_cells(grid, slab, field, first, n,
                  [&](int j, mtcube& cube, const mt_cell_at&) { count[j] = count[j] + cube.count_triangles(); });
    for (int j = 0; j < n; ++j)
        counts[first + j] = count[j];
}

// Thread I writes its cells' triangles into mesh from offsets[I] on.
template <class Field>
__device__ inline void mt_fill_cells(const marchingtet_pars& grid, const mt_slab& slab, const Field& field,
                                     const long* offsets, float* mesh, long first, int n)
{
    float* out[qelcu_batch_max];
    for (int j = 0; j < n; ++j)
        out[j] = mesh + offsets[first + j];
    mt_walk_cells(grid, slab, field, first, n,
                  [&](int j, mtcube& cube, const mt_cell_at&) { out[j] = mt_fill_cell(cube, out[j]); });
}

// sums[I] = the summed triangle area of thread I's cells, in cell order. Cells the surface does
// not meet add 0, which leaves a sum as it is, so they are skipped.
template <class Field>
__device__ inline void mt_area_cells(const marchingtet_pars& grid, const mt_slab& slab, const Field& field,
                                     float* sums, long first, int n)
{
    float sum[qelcu_batch_max];
    for (int j = 0; j < n; ++j)
        sum[j] = 0.0f;
    mt_walk_cells(grid, slab, field, first, n,
                  [&](int j, mtcube& cube, const mt_cell_at&) { sum[j] = cube.count_triarea() + sum[j]; });
    for (int j = 0; j < n; ++j)
        sums[first + j] = sum[j];
}

// Launched with qelcu_launch_batched.
template <class Field>
QELCU_KERNEL_FLAT __global__ void mt_count_kf(marchingtet_pars grid, mt_slab slab, Field field, int* counts)
{
    mt_count_cells(grid, slab, field, counts, qelcu_batch_first(), qelcu_batch_size());
}

template <class Field>
QELCU_KERNEL_FLAT __global__ void mt_fill_kf(marchingtet_pars grid, mt_slab slab, Field field, const long* offsets, float* mesh)
{
    mt_fill_cells(grid, slab, field, offsets, mesh, qelcu_batch_first(), qelcu_batch_size());
}

template <class Field>
QELCU_KERNEL_FLAT __global__ void mt_area_kf(marchingtet_pars grid, mt_slab slab, Field field, float* sums)
{
    mt_area_cells(grid, slab, field, sums, qelcu_batch_first(), qelcu_batch_size());
}

} // namespace fractallevelset
} // namespace qelcuda
