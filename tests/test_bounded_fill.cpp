// Fills write only within the space the count gave them and report a field that changed between
// the passes: a volume rewritten after the count, offsets that leave the buffer, and a field that
// changes from one pass to the next through every pipeline. Also the area summed in double,
// whole and in slabs.
#include "mesh_run_support.hpp"
#include "test_support.hpp"

#include "fields/sphere_field.hpp"
#include "levelset/bagoftriangles.hpp"
#include "levelset/mesh_field.hpp"

#include <climits>
#include <cmath>
#include <random>

namespace {

using namespace qelcu_test;
using namespace qelcuda::fractallevelset;
using qelcu_test::capture_stdout;

class BoundedFill : public DeviceMemoryGuard {};

constexpr float guard_value = 12345.0f;
constexpr std::uint64_t guard_key = 0x5555aaaa5555aaaaULL;

// Exclusive prefix sums of the counts, times unit.
std::vector<long> offsets_of(const std::vector<int>& counts, long unit, long& total)
{
    std::vector<long> o(counts.size());
    total = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        o[i] = unit * total;
        total += counts[i];
    }
    return o;
}

template <class T>
T* device_copy(const std::vector<T>& v)
{
    T* d = nullptr;
    EXPECT_EQ(cudaMalloc((void**)&d, std::max<std::size_t>(1, v.size()) * sizeof(T)), cudaSuccess);
    if (!v.empty())
        cudaMemcpy(d, v.data(), v.size() * sizeof(T), cudaMemcpyHostToDevice);
    return d;
}

template <class T>
std::vector<T> host_copy(const T* d, std::size_t n)
{
    std::vector<T> v(n);
    if (n > 0)
        cudaMemcpy(v.data(), d, n * sizeof(T), cudaMemcpyDeviceToHost);
    return v;
}

// The count on the volume as it is, then the samples changed (or the offsets spoilt), then the
// fill into a buffer larger than the count's space: it must set the flag exactly when the
// triangles do not fill the shares, and leave everything past the space as it was.
TEST_F(BoundedFill, FillsStayInTheirSpaceWhenTheVolumeChangesAfterTheCount)
{
    const struct {
        const char* name;
        int change;  // 0 none, 1 more surface, 2 none left, 3 an offset beyond the space
        bool mismatch;
    } cases[] = {
        {"unchanged", 0, false},
        {"samples alternate after the count", 1, true},
        {"samples all zero after the count", 2, true},
        {"an offset past the space", 3, true},
    };
    const int nx = 9, ny = 8, nz = 7;
    for (const auto& c : cases) {
        for (int weld = 0; weld < 2; ++weld) {
            SCOPED_TRACE(testing::Message() << c.name << (weld ? ", weld" : ", soup"));
            std::mt19937 rng(4);
            std::vector<float> samples((std::size_t)nx * ny * nz);
            for (float& s : samples)
                s = (rng() % 7u == 0) ? 1.0f : 0.0f;
            test_volume v(samples, nx, ny, nz);
            const auto field = v.data.field(0.5f);
            const marchingtet_pars& g = v.grid;
            const mt_slab whole{0, g.nz};
            mt_slab_launch launch;
            ASSERT_TRUE(mt_plan_launch(g, whole, launch).is_ok());
            const int nblocks = launch.nblocks, T = launch.T;
            int* dcounts = nullptr;
            ASSERT_EQ(cudaMalloc((void**)&dcounts, (size_t)T * sizeof(int)), cudaSuccess);
            if (weld)
                qelcu_launch_batched(qelcuda::weld::weld_count_kf<qelcuda::fields::volume_field, mt_sound_rule>, nblocks,
                                     mt_threads_per_block, g, whole, field, dcounts);
            else
                qelcu_launch_batched(mt_count_kf<qelcuda::fields::volume_field, mt_sound_rule>, nblocks, mt_threads_per_block, g,
                                     whole, field, dcounts);
            cudaDeviceSynchronize();
            const std::vector<int> counts = host_copy(dcounts, (size_t)T);
            cudaFree(dcounts);
            long total = 0;
            std::vector<long> offsets = offsets_of(counts, weld ? 1 : 9, total);
            ASSERT_GT(total, 0);
            if (c.change == 1)
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = (float)(i % 2); // the borrowed samples: the field sees them at once
            if (c.change == 2)
                std::fill(samples.begin(), samples.end(), 0.0f);
            if (c.change == 3)
                offsets[T / 2] = offsets[T - 1] + 90000;

            long* doffsets = device_copy(offsets);
            int* dflag = device_copy(std::vector<int>{0});
            const long space = weld ? total : 9 * total, spare = 100000;
            if (weld) {
                using namespace qelcuda::weld;
                std::uint64_t* tris = device_copy(std::vector<std::uint64_t>(3 * (space + spare), guard_key));
                std::uint64_t* keys = device_copy(std::vector<std::uint64_t>(3 * (space + spare), guard_key));
                qelcu_launch_batched(weld_fill_kf<qelcuda::fields::volume_field, mt_sound_rule>, nblocks, mt_threads_per_block, g,
                                     whole, field, (const long*)doffsets, tris, keys, space, dflag);
                cudaDeviceSynchronize();
                for (const std::uint64_t* d : {tris, keys}) {
                    const std::vector<std::uint64_t> got = host_copy(d, 3 * (space + spare));
                    EXPECT_EQ(std::count(got.begin() + 3 * space, got.end(), guard_key), 3 * spare);
                    if (!c.mismatch) {
                        EXPECT_EQ(std::count(got.begin(), got.begin() + 3 * space, guard_key), 0);
                    }
                }
                cudaFree(tris);
                cudaFree(keys);
            } else {
                float* mesh = device_copy(std::vector<float>(space + spare, guard_value));
                qelcu_launch_batched(mt_fill_kf<qelcuda::fields::volume_field, mt_sound_rule>, nblocks, mt_threads_per_block, g,
                                     whole, field, (const long*)doffsets, mesh, space, dflag);
                cudaDeviceSynchronize();
                const std::vector<float> got = host_copy(mesh, (size_t)(space + spare));
                EXPECT_EQ(std::count(got.begin() + space, got.end(), guard_value), spare);
                if (!c.mismatch) {
                    EXPECT_EQ(std::count(got.begin(), got.begin() + space, guard_value), 0);
                }
                cudaFree(mesh);
            }
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            EXPECT_EQ(host_copy(dflag, 1)[0], c.mismatch ? 1 : 0);
            cudaFree(doffsets);
            cudaFree(dflag);
        }
    }
}

// A sphere whose radius changes after a number of evaluations: the count sees one sphere, the
// fill (from `after` on) another.
struct changing_sphere {
    int* calls; // in device memory, which the host's threads share
    int after;
    float r0, r1;
    __host__ __device__ float operator()(const cuvec3f& p) const
    {
        const int n = __atomic_fetch_add(calls, 1, __ATOMIC_RELAXED);
        const float r = n < after ? r0 : r1;
        return r * r - (p.x * p.x + p.y * p.y + p.z * p.z);
    }
};

TEST_F(BoundedFill, EveryPipelineReportsAFieldThatChangedBetweenThePasses)
{
    const marchingtet_pars g = box_grid(-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 20, 18, 16);
    int* calls = nullptr;
    ASSERT_EQ(cudaMalloc((void**)&calls, sizeof(int)), cudaSuccess);
    auto set_calls = [&](int n) { cudaMemcpy(calls, &n, sizeof(int), cudaMemcpyHostToDevice); };
    // The evaluations of one counting pass.
    set_calls(0);
    {
        mt_slab_launch launch;
        std::unique_ptr<int[]> counts;
        ASSERT_TRUE(mt_count_slab(g, mt_slab{0, g.nz}, changing_sphere{calls, INT_MAX, 0.5f, 0.5f}, launch, counts)
                        .is_ok());
    }
    int per_pass = 0;
    cudaMemcpy(&per_pass, calls, sizeof(int), cudaMemcpyDeviceToHost);
    ASSERT_GT(per_pass, 0);

    for (const float r1 : {0.8f, 0.3f}) { // more triangles in the fill, and fewer
        SCOPED_TRACE(r1);
        const changing_sphere f{calls, per_pass, 0.5f, r1};
        std::string error;
        set_calls(0);
        mt_slab_soup soup;
        EXPECT_FALSE(status_of(mt_mesh_slab<mt_sound_rule>(g, mt_slab{0, g.nz}, f, soup), error));
        EXPECT_EQ(error, "the filling pass did not match the counting pass (the field changed in between)");
        EXPECT_EQ(soup.data.get(), nullptr);
        set_calls(0);
        EXPECT_FALSE((status_of(mt_mesh_slab<mt_signs_rule, 1>(g, mt_slab{0, g.nz}, f, soup), error)));
        set_calls(0);
        qelcuda::weld::welded_mesh m;
        EXPECT_FALSE(status_of(qelcuda::weld::weld_mesh_field<mt_sound_rule>(g, f, qelcuda::weld::weld_orientation::inward, m), error));
        EXPECT_EQ(error, "weld: the filling pass did not match the counting pass (the field changed in between)");
        EXPECT_EQ(m.nfaces, 0u);
        set_calls(0);
        bagoftriangles bag;
        long count = 0;
        const std::string out = capture_stdout([&] { count = mt_mesh_field(g, f, &bag); });
        EXPECT_EQ(count, -1);
        EXPECT_NE(out.find("marchingtets_gpu error: the filling pass did not match the count, bag emptied\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(bag.trianglebuffer.length, 0);
    }
    // The same field unchanged goes through.
    set_calls(0);
    mt_slab_soup soup;
    std::string error;
    EXPECT_TRUE(status_of(mt_mesh_slab<mt_sound_rule>(g, mt_slab{0, g.nz}, changing_sphere{calls, INT_MAX, 0.5f, 0.8f}, soup), error))
        << error;
    EXPECT_GT(soup.ntriangles, 0);
    cudaFree(calls);
}

// The area pass in double: a grid whole and in slabs (other threads sum other cells) agree to
// 1e-12, where float sums per thread drift apart.
TEST_F(BoundedFill, AreaSummedInDoubleIsTheSameWholeAndInSlabs)
{
    const marchingtet_pars g = box_grid(-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 96, 90, 100);
    const qelcuda::fields::sphere_field f{0.7f};
    auto area_in = [&](auto sum_type, const std::vector<long>& starts) {
        using Sum = decltype(sum_type);
        double total = 0.0;
        for (const mt_slab& s : slabs_at(g, starts)) {
            double part = 0.0;
            std::string error;
            EXPECT_TRUE((status_of(mt_area_slab<mt_sound_rule, Sum>(g, s, f, part), error))) << error;
            total += part;
        }
        return total;
    };
    const std::vector<long> slabs = {0, 13, 14, 40, 77};
    const double whole = area_in(0.0, {0}), streamed = area_in(0.0, slabs);
    EXPECT_NEAR(whole, 4.0 * 3.14159265358979 * 0.7, 2e-3 * whole);
    EXPECT_LE(std::fabs(whole - streamed), 1e-12 * whole);
    const double whole_f = area_in(0.0f, {0}), streamed_f = area_in(0.0f, slabs);
    EXPECT_GT(std::fabs(whole_f - streamed_f), 1e-12 * whole) << "float sums no longer drift: the test shows nothing";
}

} // namespace
