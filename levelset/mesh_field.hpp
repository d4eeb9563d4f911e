// The meshing and area pipelines for any field: counting pass, host prefix sum, filling pass,
// and the area pass, with the messages and the triangle order of the run's pipelines.
#pragma once

#include "bagoftriangles.hpp"
#include "mesh_passes.hpp"
#include "../arrays/qelcu_util.hpp"

#include <cstdio>
#include <new>

namespace qelcuda {
namespace fractallevelset {

// Meshes the zero level set of field over grid into bag, replacing its contents. Returns the
// triangle count of the counting pass (the bag is left unchanged when it exceeds
// mt_max_triangles), or -1 when no count was made. Prints what marchingtets_gpu prints.
template <class Field>
long mt_mesh_field(const marchingtet_pars& grid, const Field& field, bagoftriangles* bag)
{
    int nblocks = 0;
    const int nthreads = mt_threads_per_block;
    const int T = mt_launch_threads(mt_ncells(grid), nblocks);
    if (T == 0) {
        std::printf("marchingtets_gpu error: grid of %ld cells is too large to launch\n", mt_ncells(grid));
        return -1;
    }
    const mt_slab slab = mt_whole_grid(grid);

    int* dev_counts = nullptr;
    int* host_counts = nullptr;
    long* dev_offsets = nullptr;
    long* host_offsets = nullptr;
    float* dev_mesh = nullptr;
    auto cleanup = [&] {
        marchingtets_gpu_cleanup(&dev_counts, &host_counts, &dev_mesh, &dev_offsets, &host_offsets);
    };

    cudaMalloc((void**)&dev_counts, (size_t)T * sizeof(int));
    host_counts = qelcu_host_new<int>((size_t)T);
    // One entry past the offsets holds the filling pass's mismatch flag.
    cudaMalloc((void**)&dev_offsets, (size_t)(T + 1) * sizeof(long));
    host_offsets = qelcu_host_new<long>((size_t)T);
    if (dev_counts == nullptr || host_counts == nullptr) {
        std::printf("marchingtets_gpu error: failed to allocate counting buffers\n");
        cudaGetLastError(); // reported here; must not show up as a later kernel's error
        cleanup();
        return -1;
    }
    if (dev_offsets == nullptr || host_offsets == nullptr) {
        std::printf("marchingtets_gpu error: failed to allocate offset buffers\n");
        cudaGetLastError();
        cleanup();
        return -1;
    }

    std::printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", nblocks, nthreads);
    qelcu_launch_batched(mt_count_kf<Field>, nblocks, nthreads, grid, slab, field, dev_counts);
    cudaDeviceSynchronize();
    cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) {
        std::printf("marchingtets_gpu_tricount error: %s\n", cudaGetErrorString(err));
        // The counts may hold anything: nothing is sized from them.
        std::printf("marchingtets_gpu error: counting pass failed, bag left unchanged\n");
        cleanup();
        return -1;
    }

    const long count =
        mt_count_tris_and_accum_offset(host_counts, dev_counts, host_offsets, dev_offsets, nblocks, nthreads);
    std::printf("marchingtets_gpu: triangle count = %ld\n", count);
    if (count > mt_max_triangles) {
        std::printf("marchingtets_gpu error: %ld triangles do not fit the bag, bag left unchanged\n", count);
        cleanup();
        return count;
    }

    // Buffers are released as soon as they are done with, and the bag is sized only once the
    // mesh is on the device, so that the mesh and the per-thread buffers are never all held at once.
    cudaFree(dev_counts);
    dev_counts = nullptr;
    delete[] host_counts;
    host_counts = nullptr;

    const size_t mesh_bytes = (size_t)count * 36;
    if (cudaMalloc((void**)&dev_mesh, mesh_bytes) != cudaSuccess || (mesh_bytes > 0 && dev_mesh == nullptr)) {
        std::printf("marchingtets_gpu error: failed to allocate mesh buffer, bag emptied\n");
        cudaGetLastError();
        bag->trianglebuffer.resize(0);
        cleanup();
        return -1;
    }
    int* const dev_mismatch = reinterpret_cast<int*>(dev_offsets + T);
    int mismatch = 0;
    cudaMemcpy(dev_mismatch, &mismatch, sizeof(int), cudaMemcpyHostToDevice);
    qelcu_launch_batched(mt_fill_kf<Field>, nblocks, nthreads, grid, slab, field, (const long*)dev_offsets, dev_mesh,
                         9 * count, dev_mismatch);
    cudaDeviceSynchronize();
    err = cudaGetLastError();
    if (err != cudaSuccess)
        std::printf("marchingtets_gpu_meshfill error: %s\n", cudaGetErrorString(err));
    else if (cudaMemcpy(&mismatch, dev_mismatch, sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess || mismatch != 0) {
        // The field gave other triangles than it counted: nothing of the mesh is kept.
        std::printf("marchingtets_gpu error: the filling pass did not match the count, bag emptied\n");
        cudaGetLastError();
        bag->trianglebuffer.resize(0);
        cleanup();
        return -1;
    }
    cudaFree(dev_offsets);
    dev_offsets = nullptr;
    delete[] host_offsets;
    host_offsets = nullptr;

    try {
        bag->trianglebuffer.resize((int)(9 * count));
    } catch (const std::bad_alloc&) {
        // resize leaves the array as it was, or empty: its length matches its storage either way.
        std::printf("marchingtets_gpu error: failed to allocate the bag's storage\n");
        cleanup();
        return -1;
    }
    if (mesh_bytes > 0)
        cudaMemcpy(bag->trianglebuffer.data, dev_mesh, mesh_bytes, cudaMemcpyDeviceToHost);
    cleanup();
    return err == cudaSuccess ? count : -1;
}

// Area of the zero level set of field over grid, without building the mesh: per-thread float
// sums in cell order, added on the host in thread order. 0 when a buffer or the pass fails,
// with ok (when given) set to false.
template <class Field>
float mt_area_field(const marchingtet_pars& grid, const Field& field, bool* ok = nullptr)
{
    if (ok != nullptr)
        *ok = false;
    int nblocks = 0;
    const int nthreads = mt_threads_per_block;
    const int T = mt_launch_threads(mt_ncells(grid), nblocks);
    if (T == 0) {
        std::printf("marchingtets_area_gpu error: grid of %ld cells is too large to launch\n", mt_ncells(grid));
        return 0.0f;
    }

    float* dev_sums = nullptr;
    float* host_sums = nullptr;
    cudaMalloc((void**)&dev_sums, (size_t)T * sizeof(float));
    host_sums = qelcu_host_new<float>((size_t)T);
    if (dev_sums == nullptr || host_sums == nullptr) {
        std::printf("marchingtets_gpu error: failed to allocate counting buffers\n");
        cudaGetLastError(); // reported here; must not show up as a later kernel's error
        marchingtets_area_gpu_cleanup(&host_sums, &dev_sums);
        return 0.0f;
    }

    qelcu_launch_batched(mt_area_kf<Field>, nblocks, nthreads, grid, mt_whole_grid(grid), field, dev_sums);
    std::printf("debug: launching marchingtets_gpu_areacount with <%d,%d>\n", nblocks, nthreads);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess)
        std::printf("marchingtets_gpu_areacount error: %s\n", cudaGetErrorString(err));

    const cudaError_t copied = cudaMemcpy(host_sums, dev_sums, (size_t)T * sizeof(float), cudaMemcpyDeviceToHost);
    float area = 0.0f;
    for (int j = 0; j < T; ++j)
        area = area + host_sums[j];
    marchingtets_area_gpu_cleanup(&host_sums, &dev_sums);
    if (ok != nullptr)
        *ok = err == cudaSuccess && copied == cudaSuccess;
    return area;
}

// The number of cells as the run lines print it: a 32-bit product (wrapping, never undefined).
inline int mt_psize(const marchingtet_pars& pars)
{
    return (int)((unsigned)pars.nx * (unsigned)pars.ny * (unsigned)pars.nz);
}

// The driver's steps, for any field: time the meshing pipeline (processor time) and print its
// line; time the area pipeline and print its lines (area/4pi only for the sphere, where it means
// something). ok, when given, says whether the area pass succeeded.
template <class Field>
long mt_report_mesh_field(const marchingtet_pars& pars, const Field& field, bagoftriangles* bag)
{
    const float t0 = (float)util::time_msec();
    const long count = mt_mesh_field(pars, field, bag);
    const float t1 = (float)util::time_msec();
    std::printf("marchingtets_gpu: %1.3f msec runtime %d psize\n", (double)(t1 - t0), mt_psize(pars));
    return count;
}

template <class Field>
float mt_report_area_field(const marchingtet_pars& pars, const Field& field, bool sphere, bool* ok = nullptr)
{
    const float t0 = (float)util::time_msec();
    const float area = mt_area_field(pars, field, ok);
    const float t1 = (float)util::time_msec();
    std::printf("marchingtets_area_gpu: %1.3f msec runtime %d psize\n", (double)(t1 - t0), mt_psize(pars));
    if (sphere)
        std::printf("area=%1.3f, area/4pi=%1.3f\n", (double)area, (double)((0.25f * area) / pif));
    else
        std::printf("area=%1.3f\n", (double)area);
    return area;
}

} // namespace fractallevelset
} // namespace qelcuda
