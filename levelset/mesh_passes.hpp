// The mesher's passes as kernels templated on the field: count, fill and area walk the same
// cells of a slab in the same order and differ only in what they do with a cell.
#pragma once

#include "cell_walk.hpp"

#include <type_traits>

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

// A cell's triangle count, bounded fill and area under a rule of tet_rules.hpp; Sum is the type
// the area is summed in (float, or double).
template <class Rule>
__host__ __device__ inline int mt_cell_count(mtcube& cube)
{
    if constexpr (Rule::sound)
        return mt_sound_count_cell(cube);
    else
        return cube.count_triangles();
}

template <class Rule>
__host__ __device__ inline float* mt_cell_fill(const mtcube& cube, float* out, int& left)
{
    if constexpr (Rule::sound)
        return mt_sound_fill_cell(cube, out, left);
    else
        return mt_fill_cell(cube, out, left);
}

template <class Rule, class Sum>
__host__ __device__ inline Sum mt_cell_area(mtcube& cube)
{
    static_assert(std::is_same<Sum, float>::value || std::is_same<Sum, double>::value, "areas sum in float or double");
    if constexpr (Rule::sound) {
        if constexpr (std::is_same<Sum, float>::value)
            return mt_sound_cell_area(cube);
        else
            return mt_sound_cell_area_double(cube);
    } else {
        if constexpr (std::is_same<Sum, float>::value)
            return cube.count_triarea();
        else
            return mt_cell_area_double(cube);
    }
}

// The share of a filling pass's thread I of nthreads: the items (triangles, of unit entries each)
// from its offset (start) to the next thread's, the last thread's ending at capacity. Offsets
// that leave the space [0, capacity), run backwards or split an item give -1 (and start 0): the
// thread then writes nothing and reports a mismatch. A share beyond int is cut to the int range,
// which no thread's count exceeds.
__device__ inline int mt_thread_share(const long* offsets, long I, long nthreads, long capacity, long unit,
                                      long& start)
{
    start = offsets[I];
    const long end = I + 1 < nthreads ? offsets[I + 1] : capacity;
    if (start < 0 || end < start || end > capacity || (end - start) % unit != 0) {
        start = 0;
        return -1;
    }
    const long n = (end - start) / unit;
    return n < 0x7fffffffL ? (int)n : 0x7fffffff;
}

// Each pass walks the cells of the threads first .. first + n - 1 (n <= B, the batch width of
// mt_walk_cells) and keeps one running value per thread (its count, offset or sum), as every GPU
// thread keeps its own.

// counts[I] = triangles of the cells thread I visits. Every thread defines its entry.
template <int B = qelcu_batch_max, class Rule = mt_signs_rule, class Field>
__device__ inline void mt_count_cells(const marchingtet_pars& grid, const mt_slab& slab, const Field& field,
                                      int* counts, long first, int n)
{
    int count[B];
    for (int j = 0; j < n; ++j)
        count[j] = 0;
    mt_walk_cells<B, Rule>(grid, slab, field, first, n, [&](int j, mtcube& cube, const mt_cell_at&) {
        count[j] = count[j] + mt_cell_count<Rule>(cube);
    });
    for (int j = 0; j < n; ++j)
        counts[first + j] = count[j];
}

// Thread I writes its cells' triangles into mesh from offsets[I] on, within its share of the
// capacity floats of mesh (mt_thread_share). A thread whose cells yield other than its share of
// triangles (the field changed since the counting pass) writes none beyond it and sets *mismatch
// (when given).
template <int B = qelcu_batch_max, class Rule = mt_signs_rule, class Field>
__device__ inline void mt_fill_cells(const marchingtet_pars& grid, const mt_slab& slab, const Field& field,
                                     const long* offsets, float* mesh, long capacity, int* mismatch, long first,
                                     int n)
{
    float* out[B];
    int left[B];
    for (int j = 0; j < n; ++j) {
        long start = 0;
        left[j] = mt_thread_share(offsets, first + j, mt_thread_stride(), capacity, 9, start);
        out[j] = mesh + start;
    }
    mt_walk_cells<B, Rule>(grid, slab, field, first, n, [&](int j, mtcube& cube, const mt_cell_at&) {
        out[j] = mt_cell_fill<Rule>(cube, out[j], left[j]);
    });
    for (int j = 0; j < n; ++j)
        if (left[j] != 0 && mismatch != nullptr)
            *mismatch = 1;
}

// sums[I] = the summed triangle area of thread I's cells, in cell order, in Sum (float, or
// double). Cells the surface does not meet add 0, which leaves a sum as it is, so they are skipped.
template <int B = qelcu_batch_max, class Rule = mt_signs_rule, class Sum = float, class Field>
__device__ inline void mt_area_cells(const marchingtet_pars& grid, const mt_slab& slab, const Field& field, Sum* sums,
                                     long first, int n)
{
    Sum sum[B];
    for (int j = 0; j < n; ++j)
        sum[j] = 0.0f;
    mt_walk_cells<B, Rule>(grid, slab, field, first, n, [&](int j, mtcube& cube, const mt_cell_at&) {
        sum[j] = mt_cell_area<Rule, Sum>(cube) + sum[j];
    });
    for (int j = 0; j < n; ++j)
        sums[first + j] = sum[j];
}

// Launched with qelcu_launch_batched<B>. Rule and the area's Sum as above; the defaults are the
// backend's batch width and the signs rule, the area in float.
template <class Field, class Rule = mt_signs_rule, int B = qelcu_batch_max>
QELCU_KERNEL_FLAT __global__ void mt_count_kf(marchingtet_pars grid, mt_slab slab, Field field, int* counts)
{
    mt_count_cells<B, Rule>(grid, slab, field, counts, qelcu_batch_first<B>(), qelcu_batch_size<B>());
}

// mesh holds capacity floats; *mismatch is set when the triangles do not fill their shares.
template <class Field, class Rule = mt_signs_rule, int B = qelcu_batch_max>
QELCU_KERNEL_FLAT __global__ void mt_fill_kf(marchingtet_pars grid, mt_slab slab, Field field, const long* offsets,
                                             float* mesh, long capacity, int* mismatch)
{
    mt_fill_cells<B, Rule>(grid, slab, field, offsets, mesh, capacity, mismatch, qelcu_batch_first<B>(),
                           qelcu_batch_size<B>());
}

template <class Field, class Rule = mt_signs_rule, class Sum = float, int B = qelcu_batch_max>
QELCU_KERNEL_FLAT __global__ void mt_area_kf(marchingtet_pars grid, mt_slab slab, Field field, Sum* sums)
{
    mt_area_cells<B, Rule, Sum>(grid, slab, field, sums, qelcu_batch_first<B>(), qelcu_batch_size<B>());
}

} // namespace fractallevelset
} // namespace qelcuda
