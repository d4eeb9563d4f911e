// The mesher's three GPU passes in cells per second, on 1 to 8 workers and on all, and the whole run.
//   qelcu_bench --benchmark_filter='Pass|Program'
//   qelcu_bench --benchmark_filter='PassCount/500/0'    (the counting target at 500^3)
// Arguments: cells per axis, worker threads (0 = all). Scaling efficiency on n workers is
// (cells/s on n) / (n * cells/s on 1).
#include <benchmark/benchmark.h>

#include "levelset/bagoftriangles.hpp"
#include "levelset/marchingtets.hpp"
#include "levelset/mesh_passes.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using namespace qelcuda;
using namespace qelcuda::fractallevelset;

// The program's sphere over [-1.2, 1.2]^3 with n cells per axis.
marchingtet_pars sphere_grid(int n)
{
    marchingtet_pars p;
    p.box_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    p.box_max = cuvec3f(1.2f, 1.2f, 1.2f);
    p.nx = n;
    p.ny = n;
    p.nz = n;
    p.fpars.ipar = 64;
    p.fpars.level = 0.5f;
    p.fpars.fpar = 10.0f;
    return p;
}

int all_workers()
{
    static const int n = qelcu_host::worker_count(); // read before any benchmark changes it
    return n;
}

// Chooses the pool for one benchmark and restores all workers afterwards.
struct Workers {
    explicit Workers(benchmark::State& state)
    {
        const int all = all_workers();
        const int n = state.range(1) == 0 ? all : (int)state.range(1);
        qelcu_host::set_worker_count(n);
        state.counters["workers"] = n;
    }
    ~Workers() { qelcu_host::set_worker_count(all_workers()); }
};

// The device buffers of one meshing run, with the counts and offsets already in place.
struct PassBuffers {
    marchingtet_pars pars;
    int nblocks;
    int* dev_counts = nullptr;
    long* dev_offsets = nullptr;
    float* dev_mesh = nullptr;
    float* dev_sums = nullptr;
    int* dev_mismatch = nullptr;
    long count = 0;

    explicit PassBuffers(int n) : pars(sphere_grid(n)), nblocks((int)mt_nblocks(mt_ncells(pars)))
    {
        const int T = nblocks * mt_threads_per_block;
        cudaMalloc((void**)&dev_counts, (size_t)T * sizeof(int));
        cudaMalloc((void**)&dev_offsets, (size_t)T * sizeof(long));
        cudaMalloc((void**)&dev_sums, (size_t)T * sizeof(float));
        cudaMalloc((void**)&dev_mismatch, sizeof(int));
        int* host_counts = new int[T];
        long* host_offsets = new long[T];
        qelcu_launch_batched(mt_count_kf<main_function_field>, nblocks, mt_threads_per_block, pars,
                             mt_whole_grid(pars), main_function_field{pars.fpars}, dev_counts);
        count = mt_count_tris_and_accum_offset(host_counts, dev_counts, host_offsets, dev_offsets, nblocks,
                                               mt_threads_per_block);
        delete[] host_counts;
        delete[] host_offsets;
        cudaMalloc((void**)&dev_mesh, (size_t)count * 36);
    }
    ~PassBuffers()
    {
        cudaFree(dev_counts);
        cudaFree(dev_offsets);
        cudaFree(dev_mesh);
        cudaFree(dev_sums);
        cudaFree(dev_mismatch);
    }
    main_function_field field() const { return main_function_field{pars.fpars}; }
    bool ok() const { return dev_counts && dev_offsets && dev_sums && dev_mismatch && (count == 0 || dev_mesh); }
};

void report_cells(benchmark::State& state, const PassBuffers& b)
{
    state.counters["cells/s"] =
        benchmark::Counter((double)mt_ncells(b.pars), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["triangles"] = (double)b.count;
}

void BM_PassCount(benchmark::State& state)
{
    PassBuffers b((int)state.range(0));
    if (!b.ok())
        return state.SkipWithError("device buffers");
    Workers w(state);
    for (auto _ : state) {
        qelcu_launch_batched(mt_count_kf<main_function_field>, b.nblocks, mt_threads_per_block, b.pars,
                             mt_whole_grid(b.pars), b.field(), b.dev_counts);
        cudaDeviceSynchronize();
    }
    report_cells(state, b);
}

void BM_PassFill(benchmark::State& state)
{
    PassBuffers b((int)state.range(0));
    if (!b.ok())
        return state.SkipWithError("device buffers");
    Workers w(state);
    for (auto _ : state) {
        qelcu_launch_batched(mt_fill_kf<main_function_field>, b.nblocks, mt_threads_per_block, b.pars,
                             mt_whole_grid(b.pars), b.field(), (const long*)b.dev_offsets, b.dev_mesh, 9 * b.count,
                             b.dev_mismatch);
        cudaDeviceSynchronize();
    }
    report_cells(state, b);
}

void BM_PassArea(benchmark::State& state)
{
    PassBuffers b((int)state.range(0));
    if (!b.ok())
        return state.SkipWithError("device buffers");
    Workers w(state);
    for (auto _ : state) {
        qelcu_launch_batched(mt_area_kf<main_function_field>, b.nblocks, mt_threads_per_block, b.pars,
                             mt_whole_grid(b.pars), b.field(), b.dev_sums);
        cudaDeviceSynchronize();
    }
    report_cells(state, b);
}

// The program's run as main performs it (banner aside), in a scratch directory with standard
// output discarded: both pipelines, the prints and the STL file.
void BM_ProgramRun(benchmark::State& state)
{
    Workers w(state);
    char dir[] = "/tmp/qelcu_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return state.SkipWithError("mkdtemp");
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr || chdir(dir) != 0) {
        std::free(cwd);
        return state.SkipWithError("chdir");
    }
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    int status = qelcu_success;
    for (auto _ : state) {
        status = test_marchingtets();
        std::fflush(stdout);
    }
    dup2(saved, 1);
    close(saved);
    unlink("testout.stl");
    if (chdir(cwd) != 0)
        std::perror("chdir");
    std::free(cwd);
    rmdir(dir);
    if (status != qelcu_success)
        state.SkipWithError("testout.stl not written");
}

// The run's grid (125^3) and the 500^3 grid of the throughput targets, on 1, 2, 4 and 8 workers
// and on all of them, for the scaling of each pass.
BENCHMARK(BM_PassCount)->ArgsProduct({{125, 500}, {1, 2, 4, 8, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassFill)->ArgsProduct({{125, 500}, {1, 2, 4, 8, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassArea)->ArgsProduct({{125, 500}, {1, 2, 4, 8, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProgramRun)->Args({0, 1})->Args({0, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
