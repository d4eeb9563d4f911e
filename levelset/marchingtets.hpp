// Marching-tetrahedra meshing of the zero level set of the scalar field over a box.
#pragma once

#include "../qelcu_constants.hpp"
#include "../math/cuvec3f.hpp"
#include "function.hpp"
#include "mtcube.hpp"

namespace qelcuda {
namespace fractallevelset {

// Parameters of one run: the box, its cell counts per axis and the field parameters.
// Plain record without pointers, passed by value to every pipeline and kernel.
class marchingtet_pars {
public:
    cuvec3f box_min;
    cuvec3f box_max;
    int nx;
    int ny;
    int nz;
    main_functionpars fpars;

    // Both corners at the origin; the counts and fpars are left for the caller to set.
    __host__ __device__ marchingtet_pars();
};

// Sets cube's lower_corner and upper_corner for cell index (x fastest, then y, then z) and
// touches nothing else. Each corner is box_min + i * step, so neighbouring cells agree bit for bit.
__host__ __device__ void mtgetcube(marchingtet_pars const& pars, long index, mtcube& cube);

class bagoftriangles;

// Launch geometry of every mesher kernel: 256 threads per block and about 16 cells per thread.
// Thread I of T = nblocks * 256 visits the cells I, I + T, I + 2T, ... below N.
constexpr int mt_threads_per_block = 256;
// ((N div 256) + 1) div 16 + 1 blocks for N cells.
long mt_nblocks(long ncells);
// Threads of the launch for ncells cells (nblocks set), or 0 when they do not fit 32 bits.
int mt_launch_threads(long ncells, int& nblocks);
// N = nx * ny * nz, widened to 64 bits before multiplying.
__host__ __device__ long mt_ncells(marchingtet_pars const& pars);

// Meshes the zero level set over the grid of pars into bag, replacing its contents. Triangles
// are ordered by GPU thread, then by cell within a thread, then as the cell writes them.
void marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag);
// The most triangles a bag holds: 9 * count must fit its 32-bit length.
constexpr long mt_max_triangles = 238609294;
// marchingtets_gpu that returns the triangle count of the counting pass (the bag is left
// unchanged when it exceeds mt_max_triangles), or -1 when no count was made.
long mt_mesh(marchingtet_pars pars, bagoftriangles* bag);
// Counting pass: counts[I] = triangles of the cells thread I visits.
__global__ void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts);
// Filling pass: thread I writes its cells' triangles into mesh from offsets[I] on.
__global__ void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* mesh);
// Copies the counts back, turns them into per-thread float offsets (9 x exclusive prefix sum),
// sends those to the device and returns the total triangle count.
long mt_count_tris_and_accum_offset(int* host_counts, int* dev_counts, long* host_offsets, long* dev_offsets,
                                    int nblocks, int nthreads);
// Releases every buffer that is not null and nulls its pointer.
void marchingtets_gpu_cleanup(int** dev_counts, int** host_counts, float** dev_mesh, long** dev_offsets,
                              long** host_offsets);

// Diagnostics: each thread leaves the 15 field values of the last cell it visited (or zeros) in
// debugbuf[15 I .. 15 I + 14]; mt_debug1 copies a * b floats back and prints them.
__global__ void marchingtets_gpu_debug(marchingtet_pars pars, float* debugbuf);
void mt_debug1(float* host_buffer, float* dev_buffer, int a, int b);

// Host-thread entry points; empty: the mesher runs on the GPU only.
void marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads);
void marchingtets_cpu_tricount(int threadnum, int nthreads, marchingtet_pars pars, int* counts);
void marchingtets_cpu_meshfill(int threadnum, int nthreads, marchingtet_pars pars, float* mesh);
void marchingtets_cpu_areacount(int threadnum, int nthreads, marchingtet_pars pars, float* sums);

// Area of the zero level set over the grid of pars, without building the mesh: each thread sums
// its cells' triangle areas, the host adds the per-thread sums in thread order. 0 on failure.
float marchingtets_area_gpu(marchingtet_pars pars);
__global__ void marchingtets_gpu_areacount(marchingtet_pars pars, float* sums);
void marchingtets_area_gpu_cleanup(float** host_sums, float** dev_sums);

// The program's run: meshes the sphere of radius sqrt(0.5) on a 125^3 grid over [-1.2, 1.2]^3,
// measures its area, prints the figures and writes ./testout.stl. Returns qelcu_success, or
// qelcu_failure (after a line on standard error) when the file could not be written.
int test_marchingtets();
// The driver's steps, shared with the command-line tool: time the meshing pipeline and print
// its line (returns mt_mesh's count); time the area pipeline and print its two lines.
long mt_report_mesh(const marchingtet_pars& pars, bagoftriangles* bag);
float mt_report_area(const marchingtet_pars& pars);

} // namespace fractallevelset
} // namespace qelcuda
