// The weld against the soup, and its key sort alone.
//   qelcu_bench --benchmark_filter='Weld|Soup'
//   qelcu_bench --benchmark_filter='WeldSort'      (the host radix sort, and Thrust's CPU sorts
//                                                    when the build found CCCL and OpenMP)
// Arguments: cells per axis of the run's sphere over [-1.2, 1.2]^3.
#include <benchmark/benchmark.h>

#include "levelset/bagoftriangles.hpp"
#include "levelset/mesh_field.hpp"
#include "weld/weld_mesh.hpp"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(QELCU_BENCH_THRUST)
// In bench_weld_thrust.cpp.
std::size_t bench_thrust_omp_sort_unique(std::uint64_t* keys, std::size_t n);
std::size_t bench_thrust_cpp_sort_unique(std::uint64_t* keys, std::size_t n);
#endif

namespace {

using namespace qelcuda;
using namespace qelcuda::fractallevelset;

marchingtet_pars sphere_grid(int n)
{
    marchingtet_pars p;
    p.box_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    p.box_max = cuvec3f(1.2f, 1.2f, 1.2f);
    p.nx = p.ny = p.nz = n;
    p.fpars.ipar = 64;
    p.fpars.level = 0.5f;
    p.fpars.fpar = 10.0f;
    return p;
}

// Standard output to /dev/null while it lives: the soup pipeline prints its progress.
struct QuietStdout {
    int saved;
    QuietStdout()
    {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

// The whole weld: passes, sort, vertices, faces, the mesh in host memory.
void BM_WeldPipeline(benchmark::State& state)
{
    const marchingtet_pars g = sphere_grid((int)state.range(0));
    weld::welded_mesh m;
    for (auto _ : state) {
        const run_status s = weld::weld_mesh(g, weld::weld_orientation::outward, m);
        if (!s.is_ok())
            return state.SkipWithError(s.message().c_str());
        benchmark::DoNotOptimize(m.faces.get());
    }
    state.counters["vertices"] = (double)m.nvertices;
    state.counters["faces"] = (double)m.nfaces;
}

// The soup pipeline the weld replaces: count, prefix sum, fill, the bag in host memory.
void BM_SoupPipeline(benchmark::State& state)
{
    const marchingtet_pars g = sphere_grid((int)state.range(0));
    bagoftriangles bag;
    long count = 0;
    {
        QuietStdout quiet;
        for (auto _ : state) {
            count = mt_mesh_field(g, main_function_field{g.fpars}, &bag);
            benchmark::DoNotOptimize(bag.trianglebuffer.data);
        }
    }
    if (count < 0)
        return state.SkipWithError("soup pipeline failed");
    state.counters["triangles"] = (double)count;
}

// The keys the weld sorts at this grid: three per welded triangle, in the fill's order.
std::vector<std::uint64_t> weld_keys(int n)
{
    const marchingtet_pars g = sphere_grid(n);
    const mt_slab slab = mt_whole_grid(g);
    int nblocks = 0;
    const int T = mt_launch_threads(mt_slab_cells(g, slab), nblocks);
    const main_function_field f{g.fpars};
    device_buffer<int> counts;
    device_buffer<long> offsets;
    std::vector<std::uint64_t> keys;
    std::string error;
    long nfaces = 0;
    if (!counts.allocate((std::size_t)T, "counts").is_ok() || !offsets.allocate((std::size_t)T, "offsets").is_ok())
        return keys;
    qelcu_launch_batched(weld::weld_count_kf<main_function_field>, nblocks, mt_threads_per_block, g, slab, f,
                         counts.get());
    cudaDeviceSynchronize();
    if (!qelcu_exclusive_scan_counts(counts.get(), offsets.get(), T, nfaces, error))
        return keys;
    device_buffer<std::uint64_t> tris, copy;
    if (!tris.allocate(3 * (std::size_t)nfaces, "keys").is_ok() || !copy.allocate(3 * (std::size_t)nfaces, "keys").is_ok())
        return keys;
    qelcu_launch_batched(weld::weld_fill_kf<main_function_field>, nblocks, mt_threads_per_block, g, slab, f,
                         (const long*)offsets.get(), tris.get(), copy.get());
    cudaDeviceSynchronize();
    keys.resize(3 * (std::size_t)nfaces);
    cudaMemcpy(keys.data(), tris.get(), keys.size() * sizeof(std::uint64_t), cudaMemcpyDeviceToHost);
    return keys;
}

// Sorts and uniques a fresh copy of the keys per iteration; the copy is not timed.
template <class Sort>
void sort_keys(benchmark::State& state, Sort&& sort)
{
    const std::vector<std::uint64_t> keys = weld_keys((int)state.range(0));
    if (keys.empty())
        return state.SkipWithError("no keys");
    device_buffer<std::uint64_t> work;
    if (!work.allocate(keys.size(), "keys").is_ok())
        return state.SkipWithError("allocation");
    std::size_t nunique = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cudaMemcpy(work.get(), keys.data(), keys.size() * sizeof(std::uint64_t), cudaMemcpyHostToDevice);
        state.ResumeTiming();
        if (!sort(work.get(), keys.size(), nunique))
            return state.SkipWithError("sort failed");
    }
    state.counters["keys"] = (double)keys.size();
    state.counters["unique"] = (double)nunique;
}

void BM_WeldSortHostRadix(benchmark::State& state)
{
    sort_keys(state, [](std::uint64_t* k, std::size_t n, std::size_t& u) {
        std::string error;
        return qelcu_sort_unique_keys(k, n, u, error);
    });
}

#if defined(QELCU_BENCH_THRUST)
void BM_WeldSortThrustOmp(benchmark::State& state)
{
    sort_keys(state, [](std::uint64_t* k, std::size_t n, std::size_t& u) {
        u = bench_thrust_omp_sort_unique(k, n);
        return true;
    });
}

void BM_WeldSortThrustCpp(benchmark::State& state)
{
    sort_keys(state, [](std::uint64_t* k, std::size_t n, std::size_t& u) {
        u = bench_thrust_cpp_sort_unique(k, n);
        return true;
    });
}
BENCHMARK(BM_WeldSortThrustOmp)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WeldSortThrustCpp)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_WeldPipeline)->Arg(125)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoupPipeline)->Arg(125)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WeldSortHostRadix)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
