// Meshing slab by slab: each slab of z-layers is counted, offset (64-bit) and filled on its own,
// its triangles left in device memory for a writer. Slabs are planned from a memory budget.
#pragma once

#include "mesh_passes.hpp"

#include <string>
#include <vector>

namespace qelcuda {
namespace fractallevelset {

// The triangles of one slab, in device memory, 9 floats each, in the slab's thread-major order.
class mt_slab_soup {
public:
    mt_slab_soup() = default;
    ~mt_slab_soup() { release(); }
    mt_slab_soup(const mt_slab_soup&) = delete;
    mt_slab_soup& operator=(const mt_slab_soup&) = delete;
    mt_slab_soup(mt_slab_soup&& o) noexcept : data(o.data), ntriangles(o.ntriangles)
    {
        o.data = nullptr;
        o.ntriangles = 0;
    }

    void release()
    {
        if (data != nullptr)
            cudaFree(data);
        data = nullptr;
        ntriangles = 0;
    }

    float* data = nullptr;
    long ntriangles = 0;
};

// The per-thread buffers of a slab's passes, in device and host memory, freed on every path.
struct mt_slab_buffers {
    int* dev_counts = nullptr;
    long* dev_offsets = nullptr;
    float* dev_sums = nullptr;
    double* dev_dsums = nullptr;
    int* host_counts = nullptr;
    long* host_offsets = nullptr;
    float* host_sums = nullptr;
    double* host_dsums = nullptr;
    ~mt_slab_buffers()
    {
        cudaFree(dev_counts);
        cudaFree(dev_offsets);
        cudaFree(dev_sums);
        cudaFree(dev_dsums);
        delete[] host_counts;
        delete[] host_offsets;
        delete[] host_sums;
        delete[] host_dsums;
    }

    // The area pass's sums in float or double.
    float*& dev_sums_of(float*) { return dev_sums; }
    double*& dev_sums_of(double*) { return dev_dsums; }
    float*& host_sums_of(float*) { return host_sums; }
    double*& host_sums_of(double*) { return host_dsums; }
};

// Launch geometry of a slab's passes; false (with error) when it cannot be launched.
inline bool mt_slab_launch(const marchingtet_pars& grid, const mt_slab& slab, int& nblocks, int& nthreads_total,
                           std::string& error)
{
    nthreads_total = mt_launch_threads(mt_slab_cells(grid, slab), nblocks);
    if (nthreads_total == 0) {
        error = "slab of " + std::to_string(mt_slab_cells(grid, slab)) + " cells is too large to launch";
        return false;
    }
    return true;
}

inline bool mt_kernel_ok(const char* pass, std::string& error)
{
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess)
        return true;
    error = std::string(pass) + " failed: " + cudaGetErrorString(err);
    return false;
}

// The counting pass over one slab, its per-thread counts left in b.host_counts (T of them, with
// the launch's nblocks); with offsets, the offset buffers are allocated too (T + 1 entries, the
// last the filling pass's mismatch flag). Rule and B as the kernels take them (mesh_passes.hpp).
// False with a one-line error on any failure.
template <class Rule = mt_signs_rule, int B = qelcu_batch_max, class Field>
bool mt_count_slab(const marchingtet_pars& grid, const mt_slab& slab, const Field& field, bool offsets,
                   mt_slab_buffers& b, int& nblocks, int& T, std::string& error)
{
    if (!mt_slab_launch(grid, slab, nblocks, T, error))
        return false;
    cudaMalloc((void**)&b.dev_counts, (size_t)T * sizeof(int));
    b.host_counts = qelcu_host_new<int>((size_t)T);
    if (offsets) {
        cudaMalloc((void**)&b.dev_offsets, (size_t)(T + 1) * sizeof(long));
        b.host_offsets = qelcu_host_new<long>((size_t)T + 1);
    }
    if (!b.dev_counts || !b.host_counts || (offsets && (!b.dev_offsets || !b.host_offsets))) {
        cudaGetLastError();
        error = "cannot allocate the counting buffers of a slab";
        return false;
    }
    qelcu_launch_batched<B>(mt_count_kf<Field, Rule, B>, nblocks, mt_threads_per_block, grid, slab, field,
                            b.dev_counts);
    cudaDeviceSynchronize();
    if (!mt_kernel_ok("counting pass", error))
        return false;
    if (cudaMemcpy(b.host_counts, b.dev_counts, (size_t)T * sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        error = "cannot copy the triangle counts";
        return false;
    }
    return true;
}

// Counts, offsets and fills one slab into out. False with a one-line error on any failure, a
// filling pass that does not match the count (the field changed in between) among them.
template <class Rule = mt_signs_rule, int B = qelcu_batch_max, class Field>
bool mt_mesh_slab(const marchingtet_pars& grid, const mt_slab& slab, const Field& field, mt_slab_soup& out,
                  std::string& error)
{
    out.release();
    int nblocks = 0, T = 0;
    mt_slab_buffers b;
    if (!mt_count_slab<Rule, B>(grid, slab, field, true, b, nblocks, T, error))
        return false;
    long total = 0;
    for (int j = 0; j < T; ++j) {
        b.host_offsets[j] = 9 * total;
        total += b.host_counts[j];
    }
    b.host_offsets[T] = 0; // the mismatch flag, cleared
    if (cudaMemcpy(b.dev_offsets, b.host_offsets, (size_t)(T + 1) * sizeof(long), cudaMemcpyHostToDevice) !=
        cudaSuccess) {
        cudaGetLastError();
        error = "cannot copy the triangle offsets";
        return false;
    }
    if (total > 0) {
        if (cudaMalloc((void**)&out.data, (size_t)total * 36) != cudaSuccess || out.data == nullptr) {
            cudaGetLastError();
            out.data = nullptr;
            error = "cannot allocate the mesh buffer of a slab (" + std::to_string(total) + " triangles)";
            return false;
        }
        int* const mismatch = reinterpret_cast<int*>(b.dev_offsets + T);
        qelcu_launch_batched<B>(mt_fill_kf<Field, Rule, B>, nblocks, mt_threads_per_block, grid, slab, field,
                                (const long*)b.dev_offsets, out.data, 9 * total, mismatch);
        cudaDeviceSynchronize();
        if (!mt_kernel_ok("filling pass", error)) {
            out.release();
            return false;
        }
        int flag = 0;
        if (cudaMemcpy(&flag, mismatch, sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess || flag != 0) {
            cudaGetLastError();
            out.release();
            error = "the filling pass did not match the counting pass (the field changed in between)";
            return false;
        }
    }
    out.ntriangles = total;
    return true;
}

// Area of one slab: per-thread sums in cell order (in Sum: float, or double), added in double in
// thread order. Rule and B as the kernels take them.
template <class Rule = mt_signs_rule, class Sum = float, int B = qelcu_batch_max, class Field>
bool mt_area_slab(const marchingtet_pars& grid, const mt_slab& slab, const Field& field, double& area,
                  std::string& error)
{
    int nblocks = 0, T = 0;
    if (!mt_slab_launch(grid, slab, nblocks, T, error))
        return false;
    mt_slab_buffers b;
    Sum*& dev_sums = b.dev_sums_of((Sum*)nullptr);
    Sum*& host_sums = b.host_sums_of((Sum*)nullptr);
    cudaMalloc((void**)&dev_sums, (size_t)T * sizeof(Sum));
    host_sums = qelcu_host_new<Sum>((size_t)T);
    if (!dev_sums || !host_sums) {
        cudaGetLastError();
        error = "cannot allocate the area buffers of a slab";
        return false;
    }
    qelcu_launch_batched<B>(mt_area_kf<Field, Rule, Sum, B>, nblocks, mt_threads_per_block, grid, slab, field,
                            dev_sums);
    cudaDeviceSynchronize();
    if (!mt_kernel_ok("area pass", error))
        return false;
    if (cudaMemcpy(host_sums, dev_sums, (size_t)T * sizeof(Sum), cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        error = "cannot copy the area sums";
        return false;
    }
    double sum = 0.0;
    for (int j = 0; j < T; ++j)
        sum += (double)host_sums[j];
    area = sum;
    return true;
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
