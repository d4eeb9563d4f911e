// The formula interpreter on one thread: points per second of eval_points for the sphere formula
// against the built-in sphere's plain loop, on a cell's 15 points and on rows of 1024.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "fields/expr_program.hpp"
#include "levelset/function.hpp"

namespace {

using qelcuda::cuvec3f;
using namespace qelcuda::fields;

// Compares three ways to evaluate a field on the same random points: the built-in function in a
// loop, the formula interpreter given a whole batch, and the interpreter called point by point.
// run_batches holds the points and the timed loop, and the callable passed to it is all that
// varies, so the points/s figures compare directly. Formulas are parsed, then uploaded, and only
// then is field() taken, all before timing starts.
const char* const sphere_formula = "-(((x*x+y*y)+z*z)-0.5)";
// Makes six sine and cosine calls per point, where the sphere formula needs only arithmetic.
const char* const gyroid_formula = "sin(x*6)*cos(y*6) + sin(y*6)*cos(z*6) + sin(z*6)*cos(x*6)";

// 64 Ki points in the run box; each iteration walks them in batches of `batch`.
struct batch_points {
    std::vector<float> x, y, z, out;
    batch_points()
    {
        const int n = 1 << 16;
        // The fixed seed gives the same points in every run, so a change in the figures does not
        // come from the data.
        std::mt19937 gen(3);
        std::uniform_real_distribution<float> u(-1.2f, 1.2f);
        for (int i = 0; i < n; ++i) {
            x.push_back(u(gen));
            y.push_back(u(gen));
            z.push_back(u(gen));
        }
        out.resize(n);
    }
    int size() const { return static_cast<int>(x.size()); }
};

template <class Eval>
void run_batches(benchmark::State& state, Eval eval)
{
    // Each Eval type gets its own static set, built on the first call, before timing, and reused
    // for later batch sizes. The sets are equal because the seed is fixed.
    static batch_points p;
    const int batch = static_cast<int>(state.range(0));
    // Rounds down to whole batches so that no batch reads past the end: 15 gives 4369 * 15 =
    // 65,535 and leaves one point out, 1024 uses all 65,536.
    const int n = p.size() / batch * batch;
    for (auto _ : state) {
        for (int start = 0; start < n; start += batch)
            eval(&p.x[start], &p.y[start], &p.z[start], &p.out[start], batch);
        benchmark::DoNotOptimize(p.out.data());
        // Makes the compiler treat the written results as observed, so the stores cannot be
        // removed.
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] = benchmark::Counter((double)n * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_sphere_builtin(benchmark::State& state)
{
    // The level 0.5 is the constant in sphere_formula; change both together, or the two benchmarks
    // evaluate different fields.
    qelcuda::fractallevelset::main_functionpars fp{64, 0.5f, 10.0f};
    run_batches(state, [&](const float* x, const float* y, const float* z, float* out, int n) {
        for (int i = 0; i < n; ++i)
            out[i] = qelcuda::fractallevelset::main_function(cuvec3f(x[i], y[i], z[i]), fp);
    });
}
BENCHMARK(BM_sphere_builtin)->Arg(15)->Arg(1024);

void expr_batches(benchmark::State& state, const char* formula)
{
    expr_program prog;
    std::string error;
    // upload runs only when parse has succeeded, and error is then reported for whichever step
    // failed.
    if (!prog.parse(formula, error) || !prog.upload(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const expr_field f = prog.field();
    run_batches(state, [&](const float* x, const float* y, const float* z, float* out, int n) {
        f.eval_points(x, y, z, out, n);
    });
}

// Differs from expr_batches only in calling the field once per point, so the gap between the two
// shows what batching gains.
void expr_points(benchmark::State& state, const char* formula)
{
    expr_program prog;
    std::string error;
    if (!prog.parse(formula, error) || !prog.upload(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const expr_field f = prog.field();
    run_batches(state, [&](const float* x, const float* y, const float* z, float* out, int n) {
        for (int i = 0; i < n; ++i)
            out[i] = f(cuvec3f(x[i], y[i], z[i]));
    });
}

void BM_sphere_expr_batch(benchmark::State& state)
{
    expr_batches(state, sphere_formula);
}
BENCHMARK(BM_sphere_expr_batch)->Arg(15)->Arg(1024);

// The one-point interpreter, for comparison.
void BM_sphere_expr_point(benchmark::State& state)
{
    expr_points(state, sphere_formula);
}
BENCHMARK(BM_sphere_expr_point)->Arg(15)->Arg(1024);

void BM_gyroid_expr_batch(benchmark::State& state)
{
    expr_batches(state, gyroid_formula);
}
BENCHMARK(BM_gyroid_expr_batch)->Arg(15)->Arg(1024);

} // namespace
