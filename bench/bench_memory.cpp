// Peak memory of the meshing run: each iteration runs qelcu_mesh as a child process and reads
// back its peak resident size. Compared with what the run must hold at least: the mesh (9 floats
// per triangle) and the per-thread count and offset buffers (device and host).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>

#include "levelset/marchingtets.hpp"

namespace {

using namespace qelcuda::fractallevelset;

void BM_PeakMemory(benchmark::State& state)
{
    const int cells = static_cast<int>(state.range(0));
    const std::string command = std::string(QELCU_MESH_EXE) + " --cells " + std::to_string(cells) +
                                " --no-area --format binary --out /dev/null";
    long count = -1;
    for (auto _ : state) {
        std::FILE* out = popen(command.c_str(), "r");
        if (out == nullptr) {
            state.SkipWithError("cannot start qelcu_mesh");
            return;
        }
        char line[256];
        while (std::fgets(line, sizeof line, out) != nullptr)
            std::sscanf(line, "marchingtets_gpu: triangle count = %ld", &count);
        if (pclose(out) != 0) {
            state.SkipWithError("qelcu_mesh failed");
            return;
        }
    }
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage); // the largest child so far: run the sizes in ascending order
    const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
    marchingtet_pars pars;
    pars.nx = pars.ny = pars.nz = cells;
    const double per_thread = static_cast<double>(mt_nblocks(mt_ncells(pars))) * 256.0 * (4.0 + 4.0 + 8.0 + 8.0);
    const double mesh = static_cast<double>(count) * 36.0;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["mesh_MB"] = mesh / 1e6;
    state.counters["buffers_MB"] = per_thread / 1e6;
    state.counters["peak_ratio"] = peak / (mesh + per_thread);
}

BENCHMARK(BM_PeakMemory)->Arg(125)->Arg(250)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
