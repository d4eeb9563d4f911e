// Evaluation speed of each built-in field on one thread, in points per second: batches of points
// spread over the default box, through field_eval_points as the passes call it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fields/field_table.hpp"

namespace {

using namespace qelcuda::fields;

// Uniform points in [-1.2, 1.2]^3, the same for every field.
struct point_batch {
    std::vector<float> x, y, z, out;
    explicit point_batch(int n) : x(n), y(n), z(n), out(n)
    {
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> u(-1.2f, 1.2f);
        for (int i = 0; i < n; ++i) {
            x[i] = u(gen);
            y[i] = u(gen);
            z[i] = u(gen);
        }
    }
};

// Batches of range(0) points (15 is one cell's); the whole set is 2^16 points.
template <class F>
void BM_field_points(benchmark::State& state)
{
    const int batch = (int)state.range(0);
    const int n = 1 << 16;
    static const point_batch p(n);
    std::vector<float> out(n);
    const F f{};
    for (auto _ : state) {
        for (int i = 0; i + batch <= n; i += batch)
            field_eval_points(f, p.x.data() + i, p.y.data() + i, p.z.data() + i, out.data() + i, batch);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] =
        benchmark::Counter((double)(n / batch * batch) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK_TEMPLATE(BM_field_points, sphere_field)->Arg(15)->Arg(256);
BENCHMARK_TEMPLATE(BM_field_points, torus_field)->Arg(15)->Arg(256);
BENCHMARK_TEMPLATE(BM_field_points, gyroid_field)->Arg(15)->Arg(256);
BENCHMARK_TEMPLATE(BM_field_points, mandelbulb_field)->Arg(256);
BENCHMARK_TEMPLATE(BM_field_points, julia_field)->Arg(256);

} // namespace
