// Per-cell work of the mesher on one thread: corners, the 15 field values and the count, area or
// fill of each cell, over the cells of the 125^3 run grid.
#include <benchmark/benchmark.h>

#include <vector>

#include "levelset/marchingtets.hpp"
#include "levelset/mtcube.hpp"

namespace {

using namespace qelcuda::fractallevelset;

// Times the work on a cell by its closing step: every benchmark has mtgetcube set up an mtcube for
// a linear cell index, evaluates the field on it and then counts, fills or sums area. The surface
// variants share the index list from surface_cells(), which is built on run_pars(125) and holds
// good only for that grid. Results go to DoNotOptimize so that the compiler cannot drop the work,
// and each benchmark reports a cells/s rate.
marchingtet_pars run_pars(int n)
{
    marchingtet_pars p;
    p.box_min = qelcuda::cuvec3f(-1.2f, -1.2f, -1.2f);
    p.box_max = qelcuda::cuvec3f(1.2f, 1.2f, 1.2f);
    p.nx = n;
    p.ny = n;
    p.nz = n;
    p.fpars = main_functionpars{64, 0.5f, 10.0f};
    return p;
}

// Cells of the run grid that the surface passes through.
const std::vector<long>& surface_cells()
{
    // The static makes the scan over 125^3 = 1,953,125 cells run once, on the first call. Call
    // this before a timed loop, as the benchmarks here do, or the scan would be timed too.
    static const std::vector<long> cells = [] {
        marchingtet_pars p = run_pars(125);
        std::vector<long> v;
        for (long i = 0; i < 125L * 125 * 125; ++i) {
            mtcube c;
            mtgetcube(p, i, c);
            c.eval_function(p.fpars);
            if (c.count_triangles() > 0)
                v.push_back(i);
        }
        return v;
    }();
    return cells;
}

// Every cell of an n^3 grid: corners, field values, triangle count.
void BM_cell_count(benchmark::State& state)
{
    marchingtet_pars p = run_pars((int)state.range(0));
    // The cast comes first so that the product is formed in long; an int product would overflow
    // from 1291 cells per axis on.
    const long n = (long)p.nx * p.ny * p.nz;
    long total = 0;
    for (auto _ : state) {
        for (long i = 0; i < n; ++i) {
            mtcube c;
            mtgetcube(p, i, c);
            c.eval_function(p.fpars);
            total += c.count_triangles();
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["cells/s"] = benchmark::Counter((double)n * state.iterations(), benchmark::Counter::kIsRate);
    // total keeps growing over the iterations, so dividing by their number gives the triangles of
    // one pass.
    state.counters["tris"] = (double)total / state.iterations();
}
BENCHMARK(BM_cell_count)->Arg(125)->Unit(benchmark::kMillisecond);

// Only the cells the surface passes through, where no shortcut applies.
void BM_cell_count_surface(benchmark::State& state)
{
    marchingtet_pars p = run_pars(125);
    const std::vector<long>& cells = surface_cells();
    long total = 0;
    for (auto _ : state) {
        for (const long i : cells) {
            mtcube c;
            mtgetcube(p, i, c);
            c.eval_function(p.fpars);
            total += c.count_triangles();
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["cells/s"] =
        benchmark::Counter((double)cells.size() * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_cell_count_surface)->Unit(benchmark::kMillisecond);

// Prepares the same cells as the surface count, so the difference in time is the cost of filling
// instead of counting.
void BM_cell_fill_surface(benchmark::State& state)
{
    marchingtet_pars p = run_pars(125);
    const std::vector<long>& cells = surface_cells();
    // Gives each listed cell 432 floats, allocated before timing. The fill gets a bare pointer and
    // no size, so the room must be there beforehand.
    std::vector<float> buffer(cells.size() * 48 * 9);
    for (auto _ : state) {
        // Starts again at 0 in each iteration, so a pass reuses the buffer instead of going on
        // where the last one ended.
        long offset = 0;
        for (const long i : cells) {
            mtcube c;
            mtgetcube(p, i, c);
            c.eval_function(p.fpars);
            c.fill_trianglebuffer(buffer.data(), offset);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::DoNotOptimize(offset);
    }
    state.counters["cells/s"] =
        benchmark::Counter((double)cells.size() * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_cell_fill_surface)->Unit(benchmark::kMillisecond);

void BM_cell_area_surface(benchmark::State& state)
{
    marchingtet_pars p = run_pars(125);
    const std::vector<long>& cells = surface_cells();
    float sum = 0.0f;
    for (auto _ : state) {
        for (const long i : cells) {
            mtcube c;
            mtgetcube(p, i, c);
            c.eval_function(p.fpars);
            // sum carries over between iterations and is not reported; it only keeps the area
            // results in use.
            sum = c.count_triarea() + sum;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["cells/s"] =
        benchmark::Counter((double)cells.size() * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_cell_area_surface)->Unit(benchmark::kMillisecond);

} // namespace
