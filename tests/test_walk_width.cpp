// The GPU's form of the passes (a batch of one: every thread walks its cells one by one) run on
// the host against the host's batched walk: the same counts, triangles, weld keys, vertices and
// area sums, bit for bit, for several fields and both classification rules.
#include "mesh_run_support.hpp"
#include "test_support.hpp"

#include "fields/gyroid_field.hpp"
#include "fields/sphere_field.hpp"
#include "fields/torus_field.hpp"

#include <cstring>
#include <random>

namespace {

using namespace qelcu_test;
using namespace qelcuda::fractallevelset;

class WalkWidth : public DeviceMemoryGuard {};

// Per-thread counts of the counting pass.
template <class Rule, int B, class Field>
std::vector<int> thread_counts(const marchingtet_pars& g, const mt_slab& s, const Field& f)
{
    mt_slab_launch launch;
    std::unique_ptr<int[]> counts;
    std::string error;
    EXPECT_TRUE(status_of(mt_count_slab<Rule, B>(g, s, f, launch, counts), error)) << error;
    return counts ? std::vector<int>(counts.get(), counts.get() + launch.T) : std::vector<int>();
}

// Per-thread area sums of the area pass, as bytes.
template <class Rule, class Sum, int B, class Field>
std::vector<unsigned char> thread_sums(const marchingtet_pars& g, const mt_slab& s, const Field& f)
{
    mt_slab_launch launch;
    EXPECT_TRUE(mt_plan_launch(g, s, launch).is_ok());
    const int nblocks = launch.nblocks, T = launch.T;
    Sum* sums = nullptr;
    EXPECT_EQ(cudaMalloc((void**)&sums, (size_t)T * sizeof(Sum)), cudaSuccess);
    qelcu_launch_batched<B>(mt_area_kf<Field, Rule, Sum, B>, nblocks, mt_threads_per_block, g, s, f, sums);
    cudaDeviceSynchronize();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<unsigned char> bytes((size_t)T * sizeof(Sum));
    cudaMemcpy(bytes.data(), sums, bytes.size(), cudaMemcpyDeviceToHost);
    cudaFree(sums);
    return bytes;
}

std::vector<unsigned char> bytes_of(const std::vector<float>& v)
{
    std::vector<unsigned char> b(v.size() * sizeof(float));
    if (!v.empty())
        std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Every pass in both forms; the batched form must have made triangles for the case to count.
template <class Rule, class Field>
void compare_widths(const marchingtet_pars& g, const Field& f, const std::vector<long>& slabs)
{
    const mt_slab whole{0, g.nz};
    const std::vector<int> counts = thread_counts<Rule, qelcu_batch_max>(g, whole, f);
    EXPECT_TRUE((thread_counts<Rule, 1>(g, whole, f) == counts));
    const std::vector<float> soup = soup_of<Rule>(g, f, slabs);
    ASSERT_FALSE(soup.empty());
    EXPECT_TRUE((bytes_of(soup_of<Rule, 1>(g, f, slabs)) == bytes_of(soup)));
    EXPECT_TRUE((thread_sums<Rule, float, 1>(g, whole, f) == thread_sums<Rule, float, qelcu_batch_max>(g, whole, f)));
    EXPECT_TRUE((thread_sums<Rule, double, 1>(g, whole, f) == thread_sums<Rule, double, qelcu_batch_max>(g, whole, f)));
    std::vector<std::uint64_t> keys_batched, keys_one;
    const indexed_mesh batched = weld_of<Rule>(g, f, slabs, &keys_batched);
    const indexed_mesh one = weld_of<Rule, 1>(g, f, slabs, &keys_one);
    EXPECT_TRUE(keys_one == keys_batched);
    EXPECT_TRUE(bytes_of(one.xyz) == bytes_of(batched.xyz));
    EXPECT_TRUE(one.faces == batched.faces);
}

TEST_F(WalkWidth, OneCellWalkGivesTheBatchedWalksResultsBitForBit)
{
    // Odd counts, so that rows end within batches and threads wrap across rows and layers.
    const marchingtet_pars g = box_grid(-1.2f, -1.1f, -1.3f, 1.25f, 1.15f, 1.05f, 27, 19, 23);
    const std::vector<long> slabs = {0, 9, 10};
    test_formula formula("x*x*x - 0.7*y*z + sin(3*z) - 0.25");
    std::mt19937 rng(9);
    std::vector<float> samples(12 * 10 * 9);
    for (float& s : samples)
        s = (float)(rng() % 5u); // integers: ties at the level
    test_volume volume(samples, 12, 10, 9);
    const auto volume_field = volume.data.field(2.0f);

    auto both_rules = [&](const char* name, const marchingtet_pars& grid, const auto& field,
                          const std::vector<long>& starts) {
        SCOPED_TRACE(name);
        compare_widths<mt_signs_rule>(grid, field, starts);
        compare_widths<mt_sound_rule>(grid, field, starts);
    };
    both_rules("sphere", g, qelcuda::fields::sphere_field{0.6f}, slabs);
    both_rules("torus", g, qelcuda::fields::torus_field{}, slabs);
    both_rules("gyroid", g, qelcuda::fields::gyroid_field{}, slabs);
    both_rules("formula", g, formula.field(), slabs);
    both_rules("volume", volume.grid, volume_field, {0, 3, 4});
    both_rules("the run's sphere", g, main_function_field{g.fpars}, slabs);
}

} // namespace
