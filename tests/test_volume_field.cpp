// The volume field: exact at the samples, trilinear between them, the batch form giving the
// floats of the one-point form.
#include "test_support.hpp"

#include "fields/volume_field.hpp"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using qelcuda::cuvec3f;
using qelcuda::fields::volume_field;

// A 7 x 5 x 6 volume in C order (axis 0 slowest), spacing 0.5, 0.25, 1 from origin (1, -2, 0.5).
struct Fixture {
    std::vector<float> v;
    volume_field f;
    Fixture()
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-3.0f, 3.0f);
        v.resize(7 * 5 * 6);
        for (float& s : v)
            s = u(rng);
        f.samples = v.data();
        f.n[0] = 7;
        f.n[1] = 5;
        f.n[2] = 6;
        f.stride[0] = 30;
        f.stride[1] = 6;
        f.stride[2] = 1;
        f.origin[0] = 1.0f;
        f.origin[1] = -2.0f;
        f.origin[2] = 0.5f;
        f.inv_spacing[0] = 2.0f;
        f.inv_spacing[1] = 4.0f;
        f.inv_spacing[2] = 1.0f;
        f.level = 0.25f;
    }
    float at(int i, int j, int k) const { return v[i * 30 + j * 6 + k]; }
};

TEST(VolumeField, ExactAtSamplesAndTrilinearBetween)
{
    Fixture x;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 6; ++k) {
                // Sample positions as a grid computes them: origin + index * spacing, in float.
                const cuvec3f p(1.0f + (float)i * 0.5f, -2.0f + (float)j * 0.25f, 0.5f + (float)k * 1.0f);
                ASSERT_EQ(x.f(p), x.at(i, j, k) - 0.25f) << i << " " << j << " " << k;
            }
    // The centre of the cell (2, 1, 3): the mean of its eight samples.
    double mean = 0.0;
    for (int di = 0; di < 2; ++di)
        for (int dj = 0; dj < 2; ++dj)
            for (int dk = 0; dk < 2; ++dk)
                mean += x.at(2 + di, 1 + dj, 3 + dk) / 8.0;
    EXPECT_NEAR(x.f(cuvec3f(2.25f, -1.625f, 4.0f)), mean - 0.25, 1e-5);
    // Outside the volume: the nearest boundary sample.
    EXPECT_EQ(x.f(cuvec3f(-5.0f, -9.0f, 100.0f)), x.at(0, 0, 5) - 0.25f);
}

TEST(VolumeField, BatchGivesTheOnePointFloats)
{
    Fixture x;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> ux(0.5f, 4.5f), uy(-2.2f, -0.8f), uz(0.0f, 6.0f);
    // Rows along x with repeated y and z (as the passes give them), and scattered points.
    std::vector<float> px, py, pz;
    for (int r = 0; r < 40; ++r) {
        const float y = uy(rng), z = uz(rng);
        for (int c = 0; c < 9; ++c) {
            px.push_back(ux(rng));
            py.push_back(r % 3 == 0 ? uy(rng) : y);
            pz.push_back(r % 5 == 0 ? uz(rng) : z);
        }
    }
    std::vector<float> batch(px.size());
    x.f.eval_points(px.data(), py.data(), pz.data(), batch.data(), (int)px.size());
    for (size_t i = 0; i < px.size(); ++i) {
        const float one = x.f(cuvec3f(px[i], py[i], pz[i]));
        ASSERT_FALSE(qelcu_test::bits_differ(one, batch[i])) << i;
    }
}

} // namespace
