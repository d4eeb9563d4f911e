// The 15 field values of a cell against main_function at each sample point, bit for bit, on
// ordinary, inverted, degenerate and non-finite cells.
#include "test_cell_support.hpp"

#include <limits>
#include <random>
#include <string>

#include "levelset/cell_walk.hpp"
#include "levelset/function.hpp"
#include "levelset/mtcube.hpp"

namespace {

using namespace qelcuda::fractallevelset;
using qelcu_test::same_bits;
using qelcuda::cuvec3f;

const float qnan = std::numeric_limits<float>::quiet_NaN();
const float big = std::numeric_limits<float>::max();
// The smallest positive float: its square is far below the float range and rounds to zero.
const float tiny = std::numeric_limits<float>::denorm_min();
const float inf = std::numeric_limits<float>::infinity();

// Evaluates one cell by four routes (the member eval_function, main_function_cell, the batch pass
// and the pointwise pass) and holds each of the 15 values to main_function at the matching
// get_point(k). The comparison is on bits, so a zero of the other sign or a NaN with another sign
// or payload fails as well.
void expect_values_of_points(const cuvec3f& lo, const cuvec3f& hi, float level, const std::string& what)
{
    main_functionpars fp{64, level, 10.0f};
    mtcube c;
    c.lower_corner = lo;
    c.upper_corner = hi;
    // Filled with a marker first, so that a value the evaluation leaves unwritten shows up as a
    // mismatch instead of as leftover memory.
    for (float& f : c.fevals)
        f = 12345.0f;
    c.eval_function(fp);
    float direct[15];
    main_function_cell(lo, hi, fp, direct);
    // The passes' evaluation of a cell: as one batch, and point by point as a GPU thread does it.
    mtcube batch = c, pointwise = c;
    // Both copies were taken after c was evaluated and already hold its results. Without this
    // refill, a pass that wrote nothing would still match.
    for (int k = 0; k < 15; ++k)
        batch.fevals[k] = pointwise.fevals[k] = 12345.0f;
    mt_eval_cell(main_function_field{fp}, batch);
    mt_eval_cell_pointwise(main_function_field{fp}, pointwise);
    for (int k = 0; k < 15; ++k) {
        const float want = main_function(c.get_point(k), fp);
        EXPECT_TRUE(same_bits(c.fevals[k], want)) << what << ", point " << k;
        EXPECT_TRUE(same_bits(direct[k], want)) << what << ", point " << k;
        EXPECT_TRUE(same_bits(batch.fevals[k], want)) << what << ", point " << k << " (batch)";
        EXPECT_TRUE(same_bits(pointwise.fevals[k], want)) << what << ", point " << k << " (point by point)";
    }
}

TEST(CellFieldValues, SpecialCellsGiveTheFieldAtEachPoint)
{
    // The labels say which edge each cell exercises. In the zero field case, three squares of 0.25
    // add up to 3 * 0.0625 = 0.1875, exactly the level.
    const struct {
        cuvec3f lo, hi;
        float level;
        const char* what;
    } cases[] = {
        {cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(-1.1808f, -1.1808f, -1.1808f), 0.5f, "first run cell"},
        {cuvec3f(0.6f, -0.1f, 0.2f), cuvec3f(0.62f, -0.08f, 0.22f), 0.5f, "near the sphere"},
        {cuvec3f(1.0f, 2.0f, 3.0f), cuvec3f(-1.0f, -2.0f, -3.0f), 0.5f, "inverted"},
        {cuvec3f(0.25f, 0.25f, 0.25f), cuvec3f(0.25f, 0.25f, 0.25f), 0.1875f, "a point, zero field"},
        {cuvec3f(-0.0f, 0.0f, -0.0f), cuvec3f(0.0f, -0.0f, 0.0f), 0.0f, "signed zeros"},
        {cuvec3f(0.0f, 0.0f, 0.0f), cuvec3f(1.0f, 1.0f, 1.0f), 1.0f, "zeros on the faces"},
        {cuvec3f(-big, -big, 0.0f), cuvec3f(big, big, 1.0f), 0.5f, "overflowing squares"},
        {cuvec3f(tiny, -tiny, tiny), cuvec3f(2 * tiny, tiny, 3 * tiny), 0.0f, "subnormal squares"},
        {cuvec3f(0.0f, 0.0f, 0.0f), cuvec3f(1.0f, 1.0f, 1.0f), inf, "infinite level"},
        {cuvec3f(-inf, 0.0f, 0.0f), cuvec3f(1.0f, 1.0f, 1.0f), inf, "infinity minus infinity"},
        {cuvec3f(qnan, 0.0f, 0.0f), cuvec3f(1.0f, 1.0f, 1.0f), 0.5f, "NaN corner"},
        {cuvec3f(0.0f, 0.0f, 0.0f), cuvec3f(1.0f, 1.0f, qnan), 0.5f, "NaN upper z"},
        {cuvec3f(0.0f, 0.0f, 0.0f), cuvec3f(1.0f, 1.0f, 1.0f), qnan, "NaN level"},
    };
    for (const auto& c : cases)
        expect_values_of_points(c.lo, c.hi, c.level, c.what);
}

TEST(CellFieldValues, RandomCellsGiveTheFieldAtEachPoint)
{
    // The fixed seed repeats the same cells on every run of a build, so the trial number in a
    // failure message is enough to find the cell again.
    std::mt19937 gen(8);
    std::uniform_real_distribution<float> pos(-3.0f, 3.0f);
    // Extents may be negative, so many of the random cells are inverted along one or more axes.
    std::uniform_real_distribution<float> size(-0.5f, 0.5f);
    std::uniform_real_distribution<float> level(-1.0f, 4.0f);
    for (int trial = 0; trial < 2000; ++trial) {
        const cuvec3f lo(pos(gen), pos(gen), pos(gen));
        const cuvec3f hi(lo.x + size(gen), lo.y + size(gen), lo.z + size(gen));
        expect_values_of_points(lo, hi, level(gen), "trial " + std::to_string(trial));
    }
}

} // namespace
