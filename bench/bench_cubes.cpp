// The marching-cubes passes, and the whole method beside the weld it may replace.
//   qelcu_bench --benchmark_filter='Cubes'
//   qelcu_bench --benchmark_filter='CubesPipeline' --benchmark_format=json   (bench/compare_cubes_vtk.py)
// Arguments: the field (0 the run's sphere over [-1.2, 1.2]^3, 1 the torus, 2 the gyroid), cells per axis.
// CubesSample times pass one alone, CubesCount passes one and two; the rest is the differences.
#include <benchmark/benchmark.h>

#include "cubes/cubes_mesh.hpp"
#include "fields/gyroid_field.hpp"
#include "fields/sphere_field.hpp"
#include "fields/torus_field.hpp"

#include <cmath>
#include <string>

namespace {

using namespace qelcuda;
using fractallevelset::marchingtet_pars;

// Times one meshing method at three depths (sampling, sampling with counting, the full indexed
// mesh) and a tetrahedral weld on the same grid. with_field turns the field number into a concrete
// type, so the timed code is compiled for each field. run_passes allocates its device buffers and
// launches the kernels itself, while the two mesh benchmarks call library functions that deliver a
// welded_mesh. Failures end in SkipWithError.
marchingtet_pars grid_of(int n)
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

// fn is called with a different type in each branch, so a generic lambda passed here must compile
// for all three fields. A number other than 1 or 2 selects the sphere.
template <class Fn>
void with_field(int which, Fn&& fn)
{
    if (which == 1)
        fn(fields::torus_field{});
    else if (which == 2)
        fn(fields::gyroid_field{});
    else
        fn(fields::sphere_field{0.5f});
}

// Adds half the length of the cross product of two edges per triangle: edges (1,0,0) and (0,1,0)
// give n = (0,0,1) and an area of 0.5. A mesh without faces gives 0.
double mesh_area(const weld::welded_mesh& m)
{
    double area = 0.0;
    for (std::size_t t = 0; t < m.nfaces; ++t) {
        // faces holds three vertex indices per triangle and xyz three floats per vertex, so vertex
        // 5 starts at xyz[15]. The index is widened before it is multiplied.
        const float* a = &m.xyz[3 * (std::size_t)m.faces[3 * t]];
        const float* b = &m.xyz[3 * (std::size_t)m.faces[3 * t + 1]];
        const float* c = &m.xyz[3 * (std::size_t)m.faces[3 * t + 2]];
        // Casting one operand makes the subtraction run in double, so the small difference of two
        // close coordinates is not rounded to float.
        const double u[3] = {(double)b[0] - a[0], (double)b[1] - a[1], (double)b[2] - a[2]};
        const double v[3] = {(double)c[0] - a[0], (double)c[1] - a[1], (double)c[2] - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return area;
}

// The whole method: every pass, the indexed mesh in host memory.
void BM_CubesPipeline(benchmark::State& state)
{
    const marchingtet_pars g = grid_of((int)state.range(1));
    weld::welded_mesh m;
    std::string error;
    bool ok = true;
    with_field((int)state.range(0), [&](const auto& field) {
        for (auto _ : state) {
            ok = cubes::cubes_mesh_field(g, field, weld::weld_orientation::outward, m, error);
            if (!ok)
                break;
            benchmark::DoNotOptimize(m.faces.get());
        }
    });
    // Reported out here because a return inside the lambda would leave only the lambda; ok and
    // error carry the outcome out of it.
    if (!ok)
        return state.SkipWithError(error.c_str());
    state.counters["vertices"] = (double)m.nvertices;
    state.counters["triangles"] = (double)m.nfaces;
    // m still holds the mesh of the last iteration, and its area is summed after the loop so that
    // it costs no measured time.
    state.counters["area"] = mesh_area(m);
}

// The tetrahedral weld on the same grid.
void BM_CubesWeldAlike(benchmark::State& state)
{
    const marchingtet_pars g = grid_of((int)state.range(1));
    weld::welded_mesh m;
    std::string error;
    bool ok = true;
    with_field((int)state.range(0), [&](const auto& field) {
        for (auto _ : state) {
            const run_status s = weld::weld_mesh_field(g, field, weld::weld_orientation::outward, m);
            ok = s.is_ok();
            // s ends with the iteration, so its text is kept in error, which outlives the loop.
            error = s.message();
            if (!ok)
                break;
            benchmark::DoNotOptimize(m.faces.get());
        }
    });
    if (!ok)
        return state.SkipWithError(error.c_str());
    state.counters["triangles"] = (double)m.nfaces;
}

// Pass one alone, or passes one and two, over the whole grid as one slab.
void run_passes(benchmark::State& state, bool count)
{
    const marchingtet_pars g = grid_of((int)state.range(1));
    cubes::cubes_geometry geo;
    geo.nx = geo.ny = geo.nz = g.nx;
    geo.z0 = 0;
    geo.nzs = g.nz;
    geo.kc0 = 0;
    // nz cells in a column lie between nz + 1 sample planes.
    geo.nplanes = g.nz + 1;
    for (int a = 0; a < 3; ++a) {
        geo.o[a] = -1.2f;
        // The box width over the cells per axis, 2.4 / 125 = 0.0192 for the smallest grid. Corner
        // and width repeat the box of grid_of and must change together with it.
        geo.d[a] = 2.4f / (float)g.nx;
    }
    geo.referenced = 0;
    // n cells have n + 1 samples per axis. For n = 125 a row holds 126 samples and the grid has
    // 126 * 126 = 15,876 rows.
    const std::size_t row = (std::size_t)g.nx + 1, rows = row * row;
    const std::vector<std::uint16_t>& words = cubes::cubes_table_words();
    device_buffer<std::uint16_t> table;
    device_buffer<float> vals;
    device_buffer<cubes::cubes_row_span> spans;
    device_buffer<std::uint64_t> bits;
    device_buffer<cubes::cubes_row_count> counts;
    device_buffer<int> own, ref, tris;
    // The chain stops at the first allocation that fails, and the benchmark is skipped before
    // anything is launched.
    if (!table.try_allocate(words.size()) || !vals.try_allocate(rows * row) || !spans.try_allocate(rows) ||
        !bits.try_allocate(rows * 2 * (std::size_t)cubes::cubes_row_words(geo)) || !counts.try_allocate(rows) ||
        !own.try_allocate(2 * rows) || !ref.try_allocate(row) || !tris.try_allocate(rows))
        return state.SkipWithError("allocation");
    cudaMemcpy(table.get(), words.data(), words.size() * sizeof(std::uint16_t), cudaMemcpyHostToDevice);
    const int nv = cubes::cubes_table_shape().nvariants;
    // One uploaded block holds three tables back to back: 256 entries, then nv + 1, then the rest.
    // The view therefore points at offsets 0, 256 and 257 + nv.
    const cubes::cubes_table_view tv{table.get(), table.get() + 256, table.get() + 256 + nv + 1};
    with_field((int)state.range(0), [&](const auto& field) {
        using F = std::decay_t<decltype(field)>;
        for (auto _ : state) {
            qelcu_launch_batched(cubes::cubes_classify_kf<F>, cubes::cubes_row_blocks((long)rows),
                                 cubes::cubes_row_threads, geo, field, vals.get(), spans.get(), bits.get());
            // Reads vals, spans and bits as the classify launch left them, so it must come second.
            if (count)
                qelcu_launch_batched(cubes::cubes_count_kf, cubes::cubes_row_blocks((long)rows),
                                     cubes::cubes_row_threads, geo, tv, (const float*)vals.get(),
                                     (const cubes::cubes_row_span*)spans.get(), (const std::uint64_t*)bits.get(),
                                     counts.get(), own.get(), ref.get(), tris.get());
            // A launch may return before the device has finished; without this wait an iteration
            // could time little more than the launch itself.
            cudaDeviceSynchronize();
        }
    });
    // A failed launch leaves its error pending, so one query after the loop is enough and the loop
    // itself stays free of checks.
    if (cudaGetLastError() != cudaSuccess)
        state.SkipWithError("a pass failed");
}

void BM_CubesSample(benchmark::State& state)
{
    run_passes(state, false);
}

void BM_CubesCount(benchmark::State& state)
{
    run_passes(state, true);
}

// The first argument is the field, the second the cells per axis: the sphere runs at three sizes
// to show scaling, and all three fields meet at 250.
void field_grids(benchmark::internal::Benchmark* b)
{
    b->Args({0, 125})->Args({0, 250})->Args({0, 500})->Args({1, 250})->Args({2, 250});
    // Wall time is used because processor time of the calling thread would miss work done
    // elsewhere.
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_CubesPipeline)->Apply(field_grids);
BENCHMARK(BM_CubesSample)->Apply(field_grids);
BENCHMARK(BM_CubesCount)->Apply(field_grids);
// Has its own, shorter list instead of field_grids: no torus and no 500^3 grid, so only these
// three cases have a counterpart in BM_CubesPipeline.
BENCHMARK(BM_CubesWeldAlike)
    ->Args({0, 125})
    ->Args({0, 250})
    ->Args({2, 250})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
