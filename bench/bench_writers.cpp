// Mesh writers in MB/s on a sphere of about a million triangles, to a file in /tmp (the page
// cache) and to /dev/null, on one thread and on all; the argument is the thread count (0: all).
#include "io/writers/mesh_writer.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using qelcuda::io::mesh_format;

struct sphere {
    std::vector<float> xyz;
    std::vector<std::uint32_t> faces;
    std::vector<float> soup;
};

// 1000 x 500 latitude-longitude quads of a sphere of radius sqrt(0.5), two triangles each,
// vertices pushed off the sphere by up to 2% so that every digit is used, as in a mesher's output.
const sphere& sphere_mesh()
{
    static const sphere s = [] {
        sphere m;
        const int nu = 1000, nv = 500;
        std::mt19937 gen(1u);
        std::uniform_real_distribution<double> jitter(0.98, 1.02);
        const double r = std::sqrt(0.5), half_turn = 3.14159265358979323846;
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i < nu; ++i) {
                const double th = half_turn * j / nv, ph = 2 * half_turn * i / nu, a = r * jitter(gen);
                m.xyz.push_back(static_cast<float>(a * std::sin(th) * std::cos(ph)));
                m.xyz.push_back(static_cast<float>(a * std::sin(th) * std::sin(ph)));
                m.xyz.push_back(static_cast<float>(a * std::cos(th)));
            }
        auto id = [&](int i, int j) { return static_cast<std::uint32_t>(j * nu + i % nu); };
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                const std::uint32_t q[6] = {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)};
                m.faces.insert(m.faces.end(), q, q + 6);
            }
        for (std::uint32_t v : m.faces)
            m.soup.insert(m.soup.end(), &m.xyz[3 * v], &m.xyz[3 * v] + 3);
        return m;
    }();
    return s;
}

long long file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

bool write_mesh(const std::string& path, mesh_format f, int threads, std::string& error)
{
    const sphere& m = sphere_mesh();
    if (qelcuda::io::is_soup_format(f))
        return qelcuda::io::write_soup_file(path, f, m.soup.data(), m.soup.size() / 9, threads, error);
    return qelcuda::io::write_indexed_file(path, f, m.xyz.data(), m.xyz.size() / 3, m.faces.data(), m.faces.size() / 3,
                                           threads, error);
}

void write_bench(benchmark::State& state, mesh_format f, bool devnull)
{
    const int threads = static_cast<int>(state.range(0));
    const std::string path = devnull ? "/dev/null" : "/tmp/qelcu_bench_writers";
    std::string error;
    // The size of the same mesh in a real file.
    const std::string probe = "/tmp/qelcu_bench_writers_probe";
    if (!write_mesh(probe, f, threads, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const long long size = file_size(probe);
    std::remove(probe.c_str());
    for (auto _ : state) {
        // Each round writes a new file, as a fresh run does (removing the old one is not timed).
        state.PauseTiming();
        if (!devnull)
            std::remove(path.c_str());
        state.ResumeTiming();
        if (!write_mesh(path, f, threads, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    if (!devnull)
        std::remove(path.c_str());
    const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["MB"] = static_cast<double>(size) / 1e6;
    state.counters["triangles"] = static_cast<double>(sphere_mesh().faces.size() / 3);
}

void threads_args(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

#define QELCU_WRITER_BENCH(name, format)                                                                     \
    void BM_writer_##name##_file(benchmark::State& state) { write_bench(state, format, false); }             \
    void BM_writer_##name##_devnull(benchmark::State& state) { write_bench(state, format, true); }           \
    BENCHMARK(BM_writer_##name##_file)->Apply(threads_args);                                                 \
    BENCHMARK(BM_writer_##name##_devnull)->Apply(threads_args);

QELCU_WRITER_BENCH(stl_ascii, mesh_format::stl_ascii)
QELCU_WRITER_BENCH(stl_binary, mesh_format::stl_binary)
QELCU_WRITER_BENCH(ply_binary, mesh_format::ply_binary)
QELCU_WRITER_BENCH(ply_ascii, mesh_format::ply_ascii)
QELCU_WRITER_BENCH(obj, mesh_format::obj)

} // namespace
