// The counting pass for each field at 500^3 (and 125^3) on all workers, in cells per second:
//   qelcu_bench --benchmark_filter=FieldCount
// The formula sphere is the built-in sphere's formula through the interpreter.
#include <benchmark/benchmark.h>

#include "fields/expr_program.hpp"
#include "fields/field_table.hpp"
#include "levelset/mesh_passes.hpp"

#include <string>

namespace {

using namespace qelcuda;
using namespace qelcuda::fractallevelset;

// Times a single kernel, mt_count_kf, over a whole grid for different fields. count_pass does the
// common work: it gets the launch size, allocates one counter per thread and times launch and wait
// together. The BM_ functions only build a field and hand it over, and since its type is a
// template argument, each field type runs its own instance of the kernel.
marchingtet_pars grid(int n)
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

template <class Field>
void count_pass(benchmark::State& state, const Field& field)
{
    const marchingtet_pars g = grid((int)state.range(0));
    int nblocks = 0;
    // The call also sets nblocks. T sizes counts and nblocks sizes the launch, so both must come
    // from the same call.
    const int T = mt_launch_threads(mt_ncells(g), nblocks);
    int* counts = nullptr;
    // T is tested first, so a launch size of 0 counts as a failure and no empty buffer is
    // requested.
    if (T == 0 || cudaMalloc((void**)&counts, (size_t)T * sizeof(int)) != cudaSuccess)
        return state.SkipWithError("device buffers");
    for (auto _ : state) {
        qelcu_launch_batched(mt_count_kf<Field>, nblocks, mt_threads_per_block, g, mt_whole_grid(g), field, counts);
        // Brings the whole pass into the measured time and makes sure that no kernel still writes
        // to counts when it is freed.
        cudaDeviceSynchronize();
    }
    cudaFree(counts);
    // This kind of counter multiplies by the iterations itself, so it is given the cells of one
    // pass, 1,953,125 for 125^3.
    state.counters["cells/s"] =
        benchmark::Counter((double)mt_ncells(g), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FieldCount_sphere(benchmark::State& state)
{
    // The grid is built only for its fpars, which do not depend on n, so 1 serves as well as the
    // real size.
    count_pass(state, main_function_field{grid(1).fpars});
}

void BM_FieldCount_expr_sphere(benchmark::State& state)
{
    fields::expr_program prog;
    std::string error;
    // The constant 0.5 matches fpars.level in grid(), which keeps this field comparable with
    // BM_FieldCount_sphere.
    if (!prog.parse("-(((x*x+y*y)+z*z)-0.5)", error) || !prog.upload(error))
        return state.SkipWithError(error.c_str());
    count_pass(state, prog.field());
}

void BM_FieldCount_builtin(benchmark::State& state, const fields::field_choice& choice)
{
    fields::with_builtin_field(choice, [&](const auto& f) {
        count_pass(state, f);
        // Only gives the lambda a return value; the result of with_builtin_field is not used here.
        return 0;
    });
}

BENCHMARK(BM_FieldCount_sphere)->Arg(125)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FieldCount_expr_sphere)->Arg(125)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
// The capture binds the choice as the extra argument and adds the label torus to the benchmark's
// name, where a filter can find it.
BENCHMARK_CAPTURE(BM_FieldCount_builtin, torus, fields::default_field_choice<fields::torus_field>())
    ->Arg(125)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FieldCount_builtin, gyroid, fields::default_field_choice<fields::gyroid_field>())
    ->Arg(125)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FieldCount_builtin, mandelbulb, fields::default_field_choice<fields::mandelbulb_field>())
    ->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FieldCount_builtin, julia, fields::default_field_choice<fields::julia_field>())
    ->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
