// The tetrahedral method's passes over one slab of z-layers: counted, offset (64-bit) and filled
// on its own, its triangles left in device memory; and its area. Slabs are planned from a memory
// budget.
#pragma once

#include "mesh_passes.hpp"
#include "../hostrt/device_buffer.hpp"

#include <memory>
#include <string>
#include <vector>

namespace qelcuda {
namespace fractallevelset {

// The triangles of one slab, in device memory, 9 floats each, in the slab's thread-major order.
struct mt_slab_soup {
    device_buffer<float> data;
    long ntriangles = 0;

    void release()
    {
        data.release();
        ntriangles = 0;
    }
};

// Launch geometry of a slab's passes: T threads in nblocks blocks.
struct mt_slab_launch {
    int nblocks = 0;
    int T = 0;
};

inline run_status mt_plan_launch(const marchingtet_pars& grid, const mt_slab& slab, mt_slab_launch& launch)
{
    launch.T = mt_launch_threads(mt_slab_cells(grid, slab), launch.nblocks);
    if (launch.T == 0)
        return run_status::failed("slab of " + std::to_string(mt_slab_cells(grid, slab)) +
                                  " cells is too large to launch");
    return run_status::ok();
}

// The counting pass over one slab: the per-thread counts in host memory (T of them).
template <class Field>
run_status mt_count_slab(const marchingtet_pars& grid, const mt_slab& slab, const Field& field,
                         mt_slab_launch& launch, std::unique_ptr<int[]>& counts)
{
    QELCU_TRY(mt_plan_launch(grid, slab, launch));
    device_buffer<int> dev_counts;
    QELCU_TRY(dev_counts.allocate((size_t)launch.T, "the counting buffers of a slab"));
    counts.reset(qelcu_host_new<int>((size_t)launch.T));
    if (!counts)
        return run_status::failed("cannot allocate the counting buffers of a slab");
    qelcu_launch_batched(mt_count_kf<Field>, launch.nblocks, mt_threads_per_block, grid, slab, field,
                         dev_counts.get());
    QELCU_TRY(finish_pass("counting pass"));
    return copy_bytes(counts.get(), dev_counts.get(), (size_t)launch.T * sizeof(int), cudaMemcpyDeviceToHost,
                      "the triangle counts");
}

// Counts, offsets and fills one slab into out.
template <class Field>
run_status mt_mesh_slab(const marchingtet_pars& grid, const mt_slab& slab, const Field& field, mt_slab_soup& out)
{
    out.release();
    mt_slab_launch launch;
    std::unique_ptr<int[]> counts;
    QELCU_TRY(mt_count_slab(grid, slab, field, launch, counts));
    std::unique_ptr<long[]> offsets(qelcu_host_new<long>((size_t)launch.T));
    device_buffer<long> dev_offsets;
    if (!offsets)
        return run_status::failed("cannot allocate the offsets of a slab");
    QELCU_TRY(dev_offsets.allocate((size_t)launch.T, "the offsets of a slab"));
    long total = 0;
    for (int j = 0; j < launch.T; ++j) {
        offsets[j] = 9 * total;
        total += counts[j];
    }
    counts.reset();
    QELCU_TRY(copy_bytes(dev_offsets.get(), offsets.get(), (size_t)launch.T * sizeof(long), cudaMemcpyHostToDevice,
                         "the triangle offsets"));
    if (total > 0) {
        QELCU_TRY(out.data.allocate((size_t)total * 9,
                                    "the mesh buffer of a slab (" + std::to_string(total) + " triangles)"));
        qelcu_launch_batched(mt_fill_kf<Field>, launch.nblocks, mt_threads_per_block, grid, slab, field,
                             (const long*)dev_offsets.get(), out.data.get());
        const run_status filled = finish_pass("filling pass");
        if (!filled.is_ok()) {
            out.release();
            return filled;
        }
    }
    out.ntriangles = total;
    return run_status::ok();
}

// Area of one slab: per-thread float sums in cell order, added in double in thread order.
template <class Field>
run_status mt_area_slab(const marchingtet_pars& grid, const mt_slab& slab, const Field& field, double& area)
{
    mt_slab_launch launch;
    QELCU_TRY(mt_plan_launch(grid, slab, launch));
    device_buffer<float> dev_sums;
    QELCU_TRY(dev_sums.allocate((size_t)launch.T, "the area buffers of a slab"));
    std::unique_ptr<float[]> sums(qelcu_host_new<float>((size_t)launch.T));
    if (!sums)
        return run_status::failed("cannot allocate the area buffers of a slab");
    qelcu_launch_batched(mt_area_kf<Field>, launch.nblocks, mt_threads_per_block, grid, slab, field, dev_sums.get());
    QELCU_TRY(finish_pass("area pass"));
    QELCU_TRY(copy_bytes(sums.get(), dev_sums.get(), (size_t)launch.T * sizeof(float), cudaMemcpyDeviceToHost,
                         "the area sums"));
    double sum = 0.0;
    for (int j = 0; j < launch.T; ++j)
        sum += (double)sums[j];
    area = sum;
    return run_status::ok();
}

// Slabs of whole z-layers covering the grid, as thick as the budget allows: the per-thread
// buffers and an allowance for the mesh take about 8 bytes per cell. The plan depends only on
// the grid and the budget, so every run (and every MPI rank) cuts the grid alike.
inline std::vector<mt_slab> mt_plan_slabs(const marchingtet_pars& grid, long budget_bytes)
{
    const long per_layer = (long)grid.nx * (long)grid.ny * 8;
    long layers = per_layer > 0 ? budget_bytes / per_layer : grid.nz;
    if (layers < 1)
        layers = 1;
    std::vector<mt_slab> slabs;
    for (long z0 = 0; z0 < grid.nz; z0 += layers)
        slabs.push_back(mt_slab{z0, z0 + layers <= grid.nz ? layers : grid.nz - z0});
    return slabs;
}

} // namespace fractallevelset
} // namespace qelcuda
