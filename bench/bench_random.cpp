// Throughput of the random fills (values per second) and of the device-buffer sum (elements per
// second) on 2^24 elements, with every worker the host offers.
#include <benchmark/benchmark.h>

#include <vector>

#include "arrays/qelcuarray_dops.hpp"
#include "random/qelcurandom1_dbuff.hpp"
#include "random/qelcurandom1_hbuff.hpp"

namespace {

// 2^24 floats are 16,777,216 values, or 64 MiB per buffer. The count still fits an int, while the
// products with state.iterations() below are taken in 64 bits.
constexpr int bench_n = 1 << 24;

void BM_hbuff_randf(benchmark::State& state)
{
    std::vector<float> buf(bench_n);
    // The generator is seeded once, ahead of the loop, so seeding stays out of the timing.
    qelcuda::random::xs64ss_state st(1u);
    for (auto _ : state) {
        qelcuda::random::hbuff_randf(buf.data(), bench_n, &st);
        benchmark::DoNotOptimize(buf.data());
        // Makes the compiler treat the buffer as read here, so that the fill's stores can't be
        // dropped as dead.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * bench_n);
    state.counters["workers"] = qelcuda::util::qelcpu_cputhreading_threadplan(bench_n);
}
BENCHMARK(BM_hbuff_randf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_dbuff_randf(benchmark::State& state)
{
    float* d = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&d), sizeof(float) * bench_n);
    qelcuda::random::xs64ss_state st(1u);
    for (auto _ : state) {
        qelcuda::random::dbuff_randf(d, bench_n, &st);
        benchmark::ClobberMemory();
    }
    cudaFree(d);
    state.SetItemsProcessed(state.iterations() * bench_n);
    state.counters["workers"] = qelcu_host::worker_count();
}
BENCHMARK(BM_dbuff_randf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_dbuff_sum(benchmark::State& state)
{
    // 0.25 keeps a float sum exact in whatever order the parts are added: the total is 2^22, and
    // each partial sum is a multiple of 0.25 that fits a 24-bit significand.
    std::vector<float> host(bench_n, 0.25f);
    float* d = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&d), sizeof(float) * bench_n);
    cudaMemcpy(d, host.data(), sizeof(float) * bench_n, cudaMemcpyHostToDevice);
    for (auto _ : state)
        benchmark::DoNotOptimize(qelcuda::dbuff_sum(d, bench_n));
    cudaFree(d);
    state.SetItemsProcessed(state.iterations() * bench_n);
    state.counters["workers"] = qelcu_host::worker_count();
}
BENCHMARK(BM_dbuff_sum)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
