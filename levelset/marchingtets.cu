#include "marchingtets.hpp"

#include "bagoftriangles.hpp"
#include "mesh_field.hpp"
#include "../io/writers/mesh_writer.hpp"
#include "../arrays/qelcu_util.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace qelcuda {
namespace fractallevelset {

__host__ __device__ marchingtet_pars::marchingtet_pars() : box_min(), box_max()
{
}

__host__ __device__ void mtgetcube(marchingtet_pars const& pars, long index, mtcube& cube)
{
    if (pars.nx < 1 || pars.ny < 1 || pars.nz < 1) {
        // No cells: nothing to address (and no count to divide by).
        cube.lower_corner = pars.box_min;
        cube.upper_corner = pars.box_min;
        return;
    }
    // Signed 64-bit division truncating toward zero; nx * ny is formed in 32 bits (wrapping).
    const int nxy32 = (int)((unsigned)pars.nx * (unsigned)pars.ny);
    const long ix = index % pars.nx;
    const long iy = (index / pars.nx) % pars.ny;
    const long iz = nxy32 != 0 ? (index / nxy32) % pars.nz : 0;

    const float dx = (pars.box_max.x - pars.box_min.x) / (float)pars.nx;
    const float dy = (pars.box_max.y - pars.box_min.y) / (float)pars.ny;
    const float dz = (pars.box_max.z - pars.box_min.z) / (float)pars.nz;

    const int jx = (int)ix;
    const int jy = (int)iy;
    const int jz = (int)iz;
    cube.lower_corner = cuvec3f(pars.box_min.x + (float)jx * dx, pars.box_min.y + (float)jy * dy,
                                pars.box_min.z + (float)jz * dz);
    cube.upper_corner = cuvec3f(pars.box_min.x + (float)(jx + 1) * dx, pars.box_min.y + (float)(jy + 1) * dy,
                                pars.box_min.z + (float)(jz + 1) * dz);
}

long mt_nblocks(long ncells)
{
    return ((ncells / 256) + 1) / 16 + 1;
}

__host__ __device__ long mt_ncells(marchingtet_pars const& pars)
{
    return (long)pars.nx * (long)pars.ny * (long)pars.nz;
}

int mt_launch_threads(long ncells, int& nblocks)
{
    const long nb = mt_nblocks(ncells);
    if (nb < 1 || nb > (long)INT_MAX / mt_threads_per_block)
        return 0;
    nblocks = (int)nb;
    return nblocks * mt_threads_per_block;
}

// The three passes visit the same cells in the same order; each thread keeps its running value
// in a local and owns its entry of the output alone, so no atomics are needed.
QELCU_KERNEL_FLAT __global__ void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts)
{
    mt_count_cells(pars, mt_whole_grid(pars), main_function_field{pars.fpars}, counts, mt_thread_index(), 1);
}

QELCU_KERNEL_FLAT __global__ void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* mesh)
{
    // The caller gives the room; each thread keeps within its share up to the next thread's offset.
    constexpr long room = 0x7fffffffffffffffL / 9 * 9;
    mt_fill_cells(pars, mt_whole_grid(pars), main_function_field{pars.fpars}, offsets, mesh, room, nullptr,
                  mt_thread_index(), 1);
}

QELCU_KERNEL_FLAT __global__ void marchingtets_gpu_areacount(marchingtet_pars pars, float* sums)
{
    mt_area_cells(pars, mt_whole_grid(pars), main_function_field{pars.fpars}, sums, mt_thread_index(), 1);
}

__global__ void marchingtets_gpu_debug(marchingtet_pars pars, float* debugbuf)
{
    const long I = mt_thread_index();
    const long stride = mt_thread_stride();
    const long ncells = mt_ncells(pars);
    mtcube cube;
    float* slot = debugbuf + 15 * I;
    for (int k = 0; k < 15; ++k)
        slot[k] = 0.0f;
    for (long i = I; i < ncells; i += stride) {
        mtgetcube(pars, i, cube);
        cube.eval_function(pars.fpars);
        for (int k = 0; k < 15; ++k)
            slot[k] = cube.fevals[k];
    }
}

void mt_debug1(float* host_buffer, float* dev_buffer, int a, int b)
{
    const long n = (long)a * (long)b;
    cudaMemcpy(host_buffer, dev_buffer, (size_t)n * sizeof(float), cudaMemcpyDeviceToHost);
    for (long j = 0; j < n; ++j)
        std::printf("debug buffer [%d]: %1.3f\n", (int)j, (double)host_buffer[j]);
}

long mt_count_tris_and_accum_offset(int* host_counts, int* dev_counts, long* host_offsets, long* dev_offsets,
                                    int nblocks, int nthreads)
{
    const long n = (long)nblocks * (long)nthreads;
    cudaMemcpy(host_counts, dev_counts, (size_t)n * sizeof(int), cudaMemcpyDeviceToHost);
    long total = 0;
    if (nblocks * nthreads > 0) {
        for (long j = 0; j < n; ++j) {
            host_offsets[j] = 9 * total;
            total += host_counts[j];
        }
    }
    cudaMemcpy(dev_offsets, host_offsets, (size_t)n * sizeof(long), cudaMemcpyHostToDevice);
    return total;
}

void marchingtets_gpu_cleanup(int** dev_counts, int** host_counts, float** dev_mesh, long** dev_offsets,
                              long** host_offsets)
{
    if (*dev_counts != nullptr) {
        cudaFree(*dev_counts);
        *dev_counts = nullptr;
    }
    if (*host_counts != nullptr) {
        delete[] *host_counts;
        *host_counts = nullptr;
    }
    if (*dev_offsets != nullptr) {
        cudaFree(*dev_offsets);
        *dev_offsets = nullptr;
    }
    if (*host_offsets != nullptr) {
        delete[] *host_offsets;
        *host_offsets = nullptr;
    }
    if (*dev_mesh != nullptr) {
        cudaFree(*dev_mesh);
        *dev_mesh = nullptr;
    }
}

long mt_mesh(marchingtet_pars pars, bagoftriangles* bag)
{
    return mt_mesh_field(pars, main_function_field{pars.fpars}, bag);
}

void marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag)
{
    mt_mesh(pars, bag);
}

void marchingtets_area_gpu_cleanup(float** host_sums, float** dev_sums)
{
    if (*dev_sums != nullptr) {
        cudaFree(*dev_sums);
        *dev_sums = nullptr;
    }
    if (*host_sums != nullptr) {
        delete[] *host_sums;
        *host_sums = nullptr;
    }
}

float marchingtets_area_gpu(marchingtet_pars pars)
{
    return mt_area_field(pars, main_function_field{pars.fpars});
}

void marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads)
{
    (void)pars;
    (void)bag;
    (void)nthreads;
}

void marchingtets_cpu_tricount(int threadnum, int nthreads, marchingtet_pars pars, int* counts)
{
    (void)threadnum;
    (void)nthreads;
    (void)pars;
    (void)counts;
}

void marchingtets_cpu_meshfill(int threadnum, int nthreads, marchingtet_pars pars, float* mesh)
{
    (void)threadnum;
    (void)nthreads;
    (void)pars;
    (void)mesh;
}

void marchingtets_cpu_areacount(int threadnum, int nthreads, marchingtet_pars pars, float* sums)
{
    (void)threadnum;
    (void)nthreads;
    (void)pars;
    (void)sums;
}

long mt_report_mesh(const marchingtet_pars& pars, bagoftriangles* bag)
{
    return mt_report_mesh_field(pars, main_function_field{pars.fpars}, bag);
}

float mt_report_area(const marchingtet_pars& pars)
{
    return mt_report_area_field(pars, main_function_field{pars.fpars}, true);
}

int test_marchingtets()
{
    bagoftriangles bag;

    marchingtet_pars pars;
    pars.box_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    pars.box_max = cuvec3f(1.2f, 1.2f, 1.2f);
    pars.nx = 125;
    pars.ny = 125;
    pars.nz = 125;
    pars.fpars.ipar = 64;
    pars.fpars.level = 0.5f;
    pars.fpars.fpar = 10.0f;

    mt_report_mesh(pars, &bag);
    mt_report_area(pars);

    // Written beside the target and renamed into place, so that a failed write never destroys
    // the file already there.
    const char* path = "./testout.stl";
    std::string error;
    const long ntri = bag.trianglebuffer.length / 9;
    if (!io::write_soup_file(path, io::mesh_format::stl_ascii, bag.trianglebuffer.data, (std::uint64_t)ntri, 0,
                             error)) {
        std::fflush(stdout); // the error line follows every line of the run
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return qelcu_failure;
    }
    return qelcu_success;
}

} // namespace fractallevelset
} // namespace qelcuda
