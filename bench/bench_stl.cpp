// STL writers in MB/s on a sphere-like mesh of about a million triangles, and the "%1.6g"
// formatter alone in numbers per second beside std::to_chars and printf.
#include "levelset/bagoftriangles.hpp"
#include "io/writers/float_format.hpp"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using qelcuda::fractallevelset::bagoftriangles;
using qelcuda::io::format_g6;

// 1000 x 500 latitude-longitude quads of a sphere of radius sqrt(0.5), two triangles each,
// vertices pushed off the sphere by up to 2%: coordinates in [-0.73, 0.73] with every digit
// used, like the mesher's output.
const std::vector<float>& sphere_mesh()
{
    // Built on the first call and shared from then on. Callers fetch it before their timed loops,
    // so the construction isn't measured.
    static const std::vector<float> mesh = [] {
        const int nu = 1000, nv = 500;
        std::mt19937 gen(1u);
        std::uniform_real_distribution<double> jitter(0.98, 1.02);
        // nv + 1 = 501 rings of 1000 points, since both poles have a ring. The closing longitude
        // isn't stored, because it would repeat column 0 with another jitter and open the seam.
        std::vector<float> pts(static_cast<size_t>(nu) * (nv + 1) * 3);
        const double r = std::sqrt(0.5);
        const double half_turn = 3.14159265358979323846;
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i < nu; ++i) {
                // The jitter is drawn once per stored vertex, not per triangle corner, so
                // triangles that meet at a vertex get identical coordinates.
                const double th = half_turn * j / nv, ph = 2 * half_turn * i / nu, s = r * jitter(gen);
                float* p = &pts[(static_cast<size_t>(j) * nu + i) * 3];
                p[0] = static_cast<float>(s * std::sin(th) * std::cos(ph));
                p[1] = static_cast<float>(s * std::sin(th) * std::sin(ph));
                p[2] = static_cast<float>(s * std::cos(th));
            }
        std::vector<float> tris;
        // 18 floats per quad: two triangles of three vertices of three coordinates. For 1000 x 500
        // quads that is 9,000,000 floats, or 1,000,000 triangles.
        tris.reserve(static_cast<size_t>(nu) * nv * 18);
        auto put = [&](int i, int j) {
            // i % nu closes the sphere: for the last quad, i + 1 = 1000 reads column 0. j needs no
            // wrap because ring nv exists.
            const float* p = &pts[(static_cast<size_t>(j) * nu + (i % nu)) * 3];
            tris.insert(tris.end(), p, p + 3);
        };
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                // The comma operator runs the calls from left to right, which fixes the vertex
                // order. Both triangles use the diagonal from (i, j) to (i + 1, j + 1).
                put(i, j), put(i + 1, j), put(i + 1, j + 1);
                put(i, j), put(i + 1, j + 1), put(i, j + 1);
            }
        return tris;
    }();
    return mesh;
}

void fill_bag(bagoftriangles& bag)
{
    const std::vector<float>& m = sphere_mesh();
    // The length counts floats, not triangles. The resize has to come before the copy, which
    // writes m.size() floats through data.
    bag.trianglebuffer.resize(static_cast<int>(m.size()));
    std::memcpy(bag.trianglebuffer.data, m.data(), m.size() * sizeof(float));
}

std::string out_path(const char* name)
{
    struct stat st;
    // /dev/shm is held in memory on Linux, which keeps disk speed out of the figures. Where it is
    // absent or not writable, /tmp takes its place.
    const std::string dir = (stat("/dev/shm", &st) == 0 && access("/dev/shm", W_OK) == 0) ? "/dev/shm" : "/tmp";
    return dir + "/" + name;
}

long long file_size(const std::string& path)
{
    struct stat st;
    // A path that can't be examined counts as 0 bytes, so it adds nothing to the throughput.
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

template <bool Binary>
void write_stl(benchmark::State& state, const std::string& path)
{
    bagoftriangles bag;
    fill_bag(bag);
    long long bytes = 0;
    for (auto _ : state) {
        // Each round writes a new file, as a fresh run does.
        state.PauseTiming();
        // The device node must not be removed: with enough privileges, std::remove would really
        // delete /dev/null.
        if (path != "/dev/null")
            std::remove(path.c_str());
        state.ResumeTiming();
        const int rc = Binary ? bag.save_stl_binary(path.c_str()) : bag.save_stl(path.c_str());
        if (rc != qelcuda::qelcu_success) {
            state.SkipWithError("save failed");
            // Leaves by break, not return, so that the cleanup after the loop still runs.
            break;
        }
        // /dev/null has no size to read, so its total is worked out after the loop.
        bytes += path == "/dev/null" ? 0 : file_size(path);
    }
    if (path == "/dev/null") {
        // Same bytes as a real file of the same bag.
        const std::string probe = out_path("qelcu_bench_probe.stl");
        // Written once, after the timed loop. The probe's size times the iteration count stands
        // for the bytes sent to /dev/null.
        Binary ? bag.save_stl_binary(probe.c_str()) : bag.save_stl(probe.c_str());
        bytes = file_size(probe) * static_cast<long long>(state.iterations());
        std::remove(probe.c_str());
    } else {
        std::remove(path.c_str());
    }
    state.SetBytesProcessed(bytes);
    // Decimal megabytes per second (bytes_per_second above counts in units of 2^20).
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["triangles"] = bag.trianglebuffer.length / 9;
}

void BM_stl_ascii_file(benchmark::State& state)
{
    write_stl<false>(state, out_path("qelcu_bench_ascii.stl"));
}
void BM_stl_ascii_devnull(benchmark::State& state)
{
    write_stl<false>(state, "/dev/null");
}
void BM_stl_binary_file(benchmark::State& state)
{
    write_stl<true>(state, out_path("qelcu_bench_binary.stl"));
}
void BM_stl_binary_devnull(benchmark::State& state)
{
    write_stl<true>(state, "/dev/null");
}
BENCHMARK(BM_stl_ascii_file)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_stl_ascii_devnull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_stl_binary_file)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_stl_binary_devnull)->Unit(benchmark::kMillisecond)->UseRealTime();

// The numbers of the mesh (or random bit patterns), formatted into one reused buffer.
enum class numbers { mesh, random_bits };

const std::vector<float>& number_set(numbers which)
{
    static const std::vector<float> bits = [] {
        std::mt19937 gen(2u);
        // 2^20 random 32-bit patterns spread over all exponents, unlike the mesh's narrow range.
        // About 1 in 256, some 4096 values, has an all-ones exponent and is an infinity or a NaN.
        std::vector<float> v(1 << 20);
        for (float& f : v) {
            const std::uint32_t b = static_cast<std::uint32_t>(gen());
            std::memcpy(&f, &b, 4);
        }
        return v;
    }();
    return which == numbers::mesh ? sphere_mesh() : bits;
}

// fmt writes one number at p and returns the position just past its text. No terminator is needed,
// since the next write starts there.
template <typename Format>
void format_numbers(benchmark::State& state, numbers which, size_t limit, Format fmt)
{
    const std::vector<float>& v = number_set(which);
    // limit shortens the run for the slower formatters; ~size_t(0) means the whole set.
    const size_t n = v.size() < limit ? v.size() : limit;
    // The 64 extra bytes are slack: p is compared with end only after a number and its separator
    // are written, so a number that starts at end - 1 may run past end.
    std::vector<char> buf(64 * 1024 + 64);
    for (auto _ : state) {
        char* p = buf.data();
        char* const end = buf.data() + 64 * 1024;
        for (size_t i = 0; i < n; ++i) {
            p = fmt(p, v[i]);
            *p++ = ' ';
            // Starting over in the same 64 KiB keeps the output small and reused, so the loop
            // measures formatting more than memory traffic.
            if (p >= end)
                p = buf.data();
        }
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

char* fmt_g6(char* p, float f)
{
    return format_g6(p, f);
}
// The form the ASCII writer uses: three numbers per call.
template <typename Format>
void format_triples(benchmark::State& state, Format fmt)
{
    const std::vector<float>& v = sphere_mesh();
    std::vector<char> buf(64 * 1024 + 64);
    for (auto _ : state) {
        char* p = buf.data();
        char* const end = buf.data() + 64 * 1024;
        // i + 3 <= v.size() stops before an incomplete triple, and the item count below rounds
        // down in the same way.
        for (size_t i = 0; i + 3 <= v.size(); i += 3) {
            p = fmt(p, v[i], v[i + 1], v[i + 2]);
            *p++ = '\n';
            if (p >= end)
                p = buf.data();
        }
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    // Counts numbers, not triples, so the rate compares directly with format_numbers.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(v.size() / 3 * 3));
}

char* fmt_to_chars(char* p, float f)
{
    // General format with precision 6 gives the text of "%.6g". The longest results, such as
    // -1.23457e-05, take 12 characters, well within the 32 allowed.
    return std::to_chars(p, p + 32, static_cast<double>(f), std::chars_format::general, 6).ptr;
}
char* fmt_printf(char* p, float f)
{
    // snprintf returns the length without the terminating null, so the caller's separator
    // overwrites that null.
    return p + std::snprintf(p, 32, "%1.6g", static_cast<double>(f));
}

void BM_format_g6_mesh(benchmark::State& state)
{
    format_numbers(state, numbers::mesh, ~size_t(0), fmt_g6);
}
void BM_format_g6_xyz_mesh(benchmark::State& state)
{
    format_triples(state, qelcuda::io::format_g6_xyz);
}
void BM_format_g6_random_bits(benchmark::State& state)
{
    format_numbers(state, numbers::random_bits, ~size_t(0), fmt_g6);
}
void BM_to_chars_g6_mesh(benchmark::State& state)
{
    // The first 2^20 of the mesh's 9,000,000 numbers are enough here. The rate stays comparable
    // because items are counted from the shortened n.
    format_numbers(state, numbers::mesh, 1 << 20, fmt_to_chars);
}
void BM_printf_g6_mesh(benchmark::State& state)
{
    format_numbers(state, numbers::mesh, 1 << 20, fmt_printf);
}
// These loops run on the calling thread, so they keep the default CPU time where the writers above
// ask for wall-clock time.
BENCHMARK(BM_format_g6_mesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_g6_xyz_mesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_g6_random_bits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_chars_g6_mesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_printf_g6_mesh)->Unit(benchmark::kMillisecond);

} // namespace
