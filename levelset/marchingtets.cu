#include "marchingtets.hpp"

#include "bagoftriangles.hpp"
#include "../arrays/qelcu_util.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

// Four lanes at a time with SSE2 (x86-64 baseline) when the sources are built as C++ for the
// host backend; nvcc builds use the plain code, which gives the same floats.
#if defined(__SSE2__) && !defined(__CUDACC__)
#include <emmintrin.h>
#define QELCU_WALK_SSE2 1
#endif

// Host builds: each kernel takes the walk, the field and the per-cell operations inline (across
// sources, by link-time optimisation), all but the cells' out-of-line tetrahedron walks.
#if defined(__GNUC__) && !defined(__CUDACC__)
#define QELCU_KERNEL_FLAT __attribute__((flatten))
#else
#define QELCU_KERNEL_FLAT
#endif

namespace qelcuda {
namespace fractallevelset {

__host__ __device__ marchingtet_pars::marchingtet_pars() : box_min(), box_max()
{
}

__host__ __device__ void mtgetcube(marchingtet_pars const& pars, long index, mtcube& cube)
{
    long ix, iy, iz;
    const unsigned long long nxy = (unsigned long long)pars.nx * (unsigned long long)pars.ny;
    if (index >= 0 && index <= 0x7fffffffL && pars.nx > 0 && pars.ny > 0 && pars.nz > 0 && nxy <= 0x7fffffffULL) {
        // The same quotients in 32-bit unsigned arithmetic, several times cheaper than 64-bit
        // division; the two divisions are independent, and the last remainder is needed only
        // past the end of the grid.
        const unsigned u = (unsigned)index;
        const unsigned q = u / (unsigned)pars.nx;
        const unsigned r = u / (unsigned)nxy;
        ix = (long)(u - q * (unsigned)pars.nx);
        iy = (long)(q - r * (unsigned)pars.ny);
        iz = (long)(r < (unsigned)pars.nz ? r : r % (unsigned)pars.nz);
    } else {
        // Signed 64-bit division truncating toward zero; nx * ny is formed in 32 bits.
        const int nxy32 = pars.nx * pars.ny;
        ix = index % pars.nx;
        iy = (index / pars.nx) % pars.ny;
        iz = (index / nxy32) % pars.nz;
    }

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

namespace {

// Number of GPU threads for the grid of pars, or 0 when it does not fit the 32-bit thread count.
int mt_thread_count(marchingtet_pars const& pars, int& nblocks)
{
    const long nb = mt_nblocks(mt_ncells(pars));
    if (nb < 1 || nb > (long)INT_MAX / mt_threads_per_block)
        return 0;
    nblocks = (int)nb;
    return nblocks * mt_threads_per_block;
}

// Global index and stride of the calling GPU thread, formed in unsigned 32 bits and widened.
__device__ inline long mt_thread_index()
{
    return (long)(blockIdx.x * blockDim.x + threadIdx.x);
}

__device__ inline long mt_thread_stride()
{
    return (long)(gridDim.x * blockDim.x);
}

// The cells first, first + stride, ... below N of one GPU thread, with each cell's corners set
// exactly as mtgetcube sets them. The cell index is carried as (ix, iy, iz) and advanced by the
// digits of the stride, so that no cell costs a division; grids outside the plain case (a count
// below 1 or beyond 2^30 on x or y, or nx * ny beyond 32 bits) go through mtgetcube itself.
class mt_cellwalk {
public:
    __device__ mt_cellwalk(const marchingtet_pars& pars, long first, long stride)
        : pars_(pars), index_(first), stride_(stride), ncells_(mt_ncells(pars))
    {
        const long nxy = (long)pars.nx * (long)pars.ny;
        plain_ = pars.nx >= 1 && pars.ny >= 1 && pars.nz >= 1 && pars.nx <= (1 << 30) && pars.ny <= (1 << 30) &&
                 nxy <= 0x7fffffffL && first >= 0 && first <= 0x7fffffffL && stride >= 0 && stride <= 0x7fffffffL;
        if (!plain_)
            return;
        // A thread's first index and its stride are below 2^31: 32-bit divisions suffice, and
        // (i / nx) mod ny = i / nx - (i / (nx * ny)) * ny keeps the divisions independent.
        const unsigned nx = (unsigned)pars.nx;
        const unsigned ny = (unsigned)pars.ny;
        const unsigned f = (unsigned)first;
        const unsigned s = (unsigned)stride;
        const unsigned fq = f / nx;
        const unsigned fr = f / (unsigned)nxy;
        const unsigned sq = s / nx;
        const unsigned sr = s / (unsigned)nxy;
        // The sums below stay under 2^31: each digit is below its count, and counts are at most 2^30.
        const int ix = (int)(f - fq * nx), iy = (int)(fq - fr * ny), iz = (int)fr;
        const int sx = (int)(s - sq * nx), sy = (int)(sq - sr * ny), sz = (int)sr;
        const float dx = (pars.box_max.x - pars.box_min.x) / (float)pars.nx;
        const float dy = (pars.box_max.y - pars.box_min.y) / (float)pars.ny;
        const float dz = (pars.box_max.z - pars.box_min.z) / (float)pars.nz;
#if defined(QELCU_WALK_SSE2)
        cell_ = _mm_setr_epi32(ix, iy, iz, 0);
        step_ = _mm_setr_epi32(sx, sy, sz, 0);
        count_ = _mm_setr_epi32(pars.nx, pars.ny, 0, 0);
        last_ = _mm_setr_epi32(pars.nx - 1, pars.ny - 1, 0x7fffffff, 0x7fffffff);
        size_ = _mm_setr_ps(dx, dy, dz, 0.0f);
        origin_ = _mm_setr_ps(pars.box_min.x, pars.box_min.y, pars.box_min.z, 0.0f);
#else
        ix_ = ix;
        iy_ = iy;
        iz_ = iz;
        sx_ = sx;
        sy_ = sy;
        sz_ = sz;
        dx_ = dx;
        dy_ = dy;
        dz_ = dz;
#endif
    }

    __device__ bool more() const { return index_ < ncells_; }

    __device__ void set_corners(mtcube& cube) const
    {
        if (!plain_) {
            mtgetcube(pars_, index_, cube);
            return;
        }
#if defined(QELCU_WALK_SSE2)
        // Per lane box_min + (float)i * step, as mtgetcube computes each coordinate.
        const __m128 lower = _mm_add_ps(origin_, _mm_mul_ps(_mm_cvtepi32_ps(cell_), size_));
        const __m128 upper =
            _mm_add_ps(origin_, _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(cell_, _mm_set1_epi32(1))), size_));
        float lo[4], up[4];
        _mm_storeu_ps(lo, lower);
        _mm_storeu_ps(up, upper);
        cube.lower_corner = cuvec3f(lo[0], lo[1], lo[2]);
        cube.upper_corner = cuvec3f(up[0], up[1], up[2]);
#else
        const cuvec3f& lo = pars_.box_min;
        const int jx = (int)ix_;
        const int jy = (int)iy_;
        const int jz = (int)iz_;
        cube.lower_corner = cuvec3f(lo.x + (float)jx * dx_, lo.y + (float)jy * dy_, lo.z + (float)jz * dz_);
        cube.upper_corner =
            cuvec3f(lo.x + (float)(jx + 1) * dx_, lo.y + (float)(jy + 1) * dy_, lo.z + (float)(jz + 1) * dz_);
#endif
    }

    __device__ void advance()
    {
        index_ += stride_;
        if (!plain_)
            return;
#if defined(QELCU_WALK_SSE2)
        // Add the stride's digits, then carry from x into y and from y into z.
        __m128i c = _mm_add_epi32(cell_, step_);
        const __m128i cx = _mm_and_si128(_mm_cmpgt_epi32(c, last_), _mm_setr_epi32(-1, 0, 0, 0));
        c = _mm_sub_epi32(_mm_sub_epi32(c, _mm_and_si128(cx, count_)), _mm_slli_si128(cx, 4));
        const __m128i cy = _mm_and_si128(_mm_cmpgt_epi32(c, last_), _mm_setr_epi32(0, -1, 0, 0));
        cell_ = _mm_sub_epi32(_mm_sub_epi32(c, _mm_and_si128(cy, count_)), _mm_slli_si128(cy, 4));
#else
        ix_ += sx_;
        const long cx = ix_ >= pars_.nx ? 1 : 0;
        ix_ -= cx * pars_.nx;
        iy_ += sy_ + cx;
        const long cy = iy_ >= pars_.ny ? 1 : 0;
        iy_ -= cy * pars_.ny;
        iz_ += sz_ + cy;
#endif
    }

private:
    const marchingtet_pars& pars_;
    long index_;
    long stride_;
    long ncells_;
    bool plain_;
#if defined(QELCU_WALK_SSE2)
    __m128i cell_, step_, count_, last_; // (ix, iy, iz, 0), the stride's digits, the counts, counts - 1
    __m128 size_, origin_;              // (dx, dy, dz, 0), (box_min, 0)
#else
    long ix_ = 0, iy_ = 0, iz_ = 0;
    long sx_ = 0, sy_ = 0, sz_ = 0;
    float dx_ = 0.0f, dy_ = 0.0f, dz_ = 0.0f;
#endif
};

} // namespace

// The three passes visit the same cells in the same order; each thread keeps its running value
// in a local and owns its entry of the output alone, so no atomics are needed.
QELCU_KERNEL_FLAT __global__ void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts)
{
    const long I = mt_thread_index();
    mtcube cube;
    int count = 0;
    counts[I] = 0;
    for (mt_cellwalk cell(pars, I, mt_thread_stride()); cell.more(); cell.advance()) {
        cell.set_corners(cube);
        cube.eval_function(pars.fpars);
        count = count + cube.count_triangles();
    }
    counts[I] = count;
}

QELCU_KERNEL_FLAT __global__ void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* mesh)
{
    const long I = mt_thread_index();
    mtcube cube;
    long offset = offsets[I];
    for (mt_cellwalk cell(pars, I, mt_thread_stride()); cell.more(); cell.advance()) {
        cell.set_corners(cube);
        cube.eval_function(pars.fpars);
        cube.fill_trianglebuffer(mesh, offset);
    }
}

QELCU_KERNEL_FLAT __global__ void marchingtets_gpu_areacount(marchingtet_pars pars, float* sums)
{
    const long I = mt_thread_index();
    mtcube cube;
    float sum = 0.0f;
    sums[I] = 0.0f;
    for (mt_cellwalk cell(pars, I, mt_thread_stride()); cell.more(); cell.advance()) {
        cell.set_corners(cube);
        cube.eval_function(pars.fpars);
        sum = cube.count_triarea() + sum;
    }
    sums[I] = sum;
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
    int nblocks = 0;
    const int nthreads = mt_threads_per_block;
    const int T = mt_thread_count(pars, nblocks);
    if (T == 0) {
        std::printf("marchingtets_gpu error: grid of %ld cells is too large to launch\n", mt_ncells(pars));
        return -1;
    }

    int* dev_counts = nullptr;
    int* host_counts = nullptr;
    long* dev_offsets = nullptr;
    long* host_offsets = nullptr;
    float* dev_mesh = nullptr;
    auto cleanup = [&] {
        marchingtets_gpu_cleanup(&dev_counts, &host_counts, &dev_mesh, &dev_offsets, &host_offsets);
    };

    cudaMalloc((void**)&dev_counts, (size_t)T * sizeof(int));
    host_counts = new (std::nothrow) int[T];
    cudaMalloc((void**)&dev_offsets, (size_t)T * sizeof(long));
    host_offsets = new (std::nothrow) long[T];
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
    qelcu_launch(marchingtets_gpu_tricount, nblocks, nthreads, pars, dev_counts);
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
        return count;
    }
    qelcu_launch(marchingtets_gpu_meshfill, nblocks, nthreads, pars, dev_offsets, dev_mesh);
    cudaDeviceSynchronize();
    err = cudaGetLastError();
    if (err != cudaSuccess)
        std::printf("marchingtets_gpu_meshfill error: %s\n", cudaGetErrorString(err));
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
        return count;
    }
    if (mesh_bytes > 0)
        cudaMemcpy(bag->trianglebuffer.data, dev_mesh, mesh_bytes, cudaMemcpyDeviceToHost);
    cleanup();
    return count;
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
    int nblocks = 0;
    const int nthreads = mt_threads_per_block;
    const int T = mt_thread_count(pars, nblocks);
    if (T == 0) {
        std::printf("marchingtets_area_gpu error: grid of %ld cells is too large to launch\n", mt_ncells(pars));
        return 0.0f;
    }

    float* dev_sums = nullptr;
    float* host_sums = nullptr;
    cudaMalloc((void**)&dev_sums, (size_t)T * sizeof(float));
    host_sums = new (std::nothrow) float[T];
    if (dev_sums == nullptr || host_sums == nullptr) {
        std::printf("marchingtets_gpu error: failed to allocate counting buffers\n");
        cudaGetLastError(); // reported here; must not show up as a later kernel's error
        marchingtets_area_gpu_cleanup(&host_sums, &dev_sums);
        return 0.0f;
    }

    qelcu_launch(marchingtets_gpu_areacount, nblocks, nthreads, pars, dev_sums);
    std::printf("debug: launching marchingtets_gpu_areacount with <%d,%d>\n", nblocks, nthreads);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess)
        std::printf("marchingtets_gpu_areacount error: %s\n", cudaGetErrorString(err));

    cudaMemcpy(host_sums, dev_sums, (size_t)T * sizeof(float), cudaMemcpyDeviceToHost);
    float area = 0.0f;
    for (int j = 0; j < T; ++j)
        area = area + host_sums[j];
    marchingtets_area_gpu_cleanup(&host_sums, &dev_sums);
    return area;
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

namespace {

// The number of cells as the run lines print it: a 32-bit product (wrapping, never undefined).
int mt_psize(const marchingtet_pars& pars)
{
    return (int)((unsigned)pars.nx * (unsigned)pars.ny * (unsigned)pars.nz);
}

} // namespace

long mt_report_mesh(const marchingtet_pars& pars, bagoftriangles* bag)
{
    const float t0 = (float)util::time_msec();
    const long count = mt_mesh(pars, bag);
    const float t1 = (float)util::time_msec();
    std::printf("marchingtets_gpu: %1.3f msec runtime %d psize\n", (double)(t1 - t0), mt_psize(pars));
    return count;
}

float mt_report_area(const marchingtet_pars& pars)
{
    const float t0 = (float)util::time_msec();
    const float area = marchingtets_area_gpu(pars);
    const float t1 = (float)util::time_msec();
    std::printf("marchingtets_area_gpu: %1.3f msec runtime %d psize\n", (double)(t1 - t0), mt_psize(pars));
    std::printf("area=%1.3f, area/4pi=%1.3f\n", (double)area, (double)((0.25f * area) / pif));
    return area;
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

    const char* path = "./testout.stl";
    errno = 0;
    if (bag.save_stl(path) != qelcu_success) {
        const int reason = errno;
        std::fflush(stdout); // the error line follows every line of the run
        std::fprintf(stderr, "error: could not write %s: %s\n", path,
                     reason != 0 ? std::strerror(reason) : "write error");
        return qelcu_failure;
    }
    return qelcu_success;
}

} // namespace fractallevelset
} // namespace qelcuda
