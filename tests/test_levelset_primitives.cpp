// Run parameters and cell addressing, the scalar field, isignf, triangles and tetrahedra.
#include "test_cell_support.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "levelset/function.hpp"
#include "levelset/marchingtets.hpp"
#include "levelset/misc.hpp"
#include "levelset/mtcube.hpp"
#include "levelset/tetrahedron.hpp"

namespace {

using namespace qelcuda::fractallevelset;
using qelcu_test::bits;
using qelcu_test::same_bits;
using qelcuda::cuvec3f;

const float qnan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

static_assert(std::is_trivially_copyable<marchingtet_pars>::value, "passed by value into kernels");
static_assert(std::is_trivially_copyable<triangle>::value && std::is_trivially_copyable<tetrahedron>::value &&
                  std::is_trivially_copyable<tetrahedron_feinds>::value && std::is_trivially_copyable<mtcube>::value,
              "plain records");

// A cube of edge 2.4 with 125 cells along each axis: each cell is 0.0192 wide and there are
// 1953125 of them, numbered 0 to 1953124.
marchingtet_pars run_pars()
{
    marchingtet_pars p;
    p.box_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    p.box_max = cuvec3f(1.2f, 1.2f, 1.2f);
    p.nx = 125;
    p.ny = 125;
    p.nz = 125;
    p.fpars = main_functionpars{64, 0.5f, 10.0f};
    return p;
}

TEST(Isignf, ClassifiesZerosAndNanAsZero)
{
    // 1e-45f becomes the smallest subnormal float. It must still count as positive, so neither a
    // tolerance around zero nor flushing subnormals to zero would pass.
    const struct {
        float x;
        int want;
    } cases[] = {{0.0f, 0},   {-0.0f, 0},  {qnan, 0},  {-qnan, 0},    {1e-30f, 1},
                 {-1e-30f, -1}, {1e-45f, 1}, {-1e-45f, -1}, {inf, 1}, {-inf, -1}, {3.5f, 1}, {-2.0f, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(isignf(c.x), c.want) << c.x;
}

TEST(MainFunction, IsLevelMinusSquaredRadius)
{
    main_functionpars fp{64, 0.5f, 10.0f};
    EXPECT_EQ(main_function(cuvec3f(), fp), 0.5f);
    // 3 * 1.2^2 = 4.32. The value is positive inside the sphere of radius sqrt(0.5), about 0.7071,
    // near zero on it and negative outside: (0.6, 0.6, 0) gives 0.5 - 0.72.
    EXPECT_NEAR(main_function(cuvec3f(1.2f, 1.2f, 1.2f), fp), 0.5f - 4.32f, 1e-5f);
    EXPECT_NEAR(main_function(cuvec3f(std::sqrt(0.5f), 0.0f, 0.0f), fp), 0.0f, 1e-7f);
    EXPECT_GT(main_function(cuvec3f(0.1f, -0.2f, 0.3f), fp), 0.0f);
    EXPECT_LT(main_function(cuvec3f(0.6f, 0.6f, 0.0f), fp), 0.0f);
    // ipar and fpar do not enter the value.
    main_functionpars other{-3, 0.5f, -1e30f};
    EXPECT_TRUE(same_bits(main_function(cuvec3f(0.3f, 0.7f, -0.1f), other),
                          main_function(cuvec3f(0.3f, 0.7f, -0.1f), fp)));
}

// These cases compare bits, since == treats -0 and +0 as equal. They fail if the sum is regrouped
// or the negation folded into the subtraction, even where the algebra is the same.
TEST(MainFunction, KeepsItsOperationOrder)
{
    main_functionpars fp{0, 0.5f, 0.0f};
    // (2^24 + 1) + 1 rounds to 2^24 twice; 2^24 + (1 + 1) would be 2^24 + 2. Then 2^24 - 0.5 -> 2^24.
    EXPECT_TRUE(same_bits(main_function(cuvec3f(4096.0f, 1.0f, 1.0f), fp), -16777216.0f));
    // -(s - level) with s == level is -0, not the +0 of level - s.
    main_functionpars quarter{0, 0.25f, 0.0f};
    EXPECT_TRUE(same_bits(main_function(cuvec3f(0.5f, 0.0f, 0.0f), quarter), -0.0f));
}

TEST(MarchingtetPars, DefaultCornersAreTheOrigin)
{
    marchingtet_pars p;
    EXPECT_TRUE(same_bits(p.box_min, cuvec3f()));
    EXPECT_TRUE(same_bits(p.box_max, cuvec3f()));
}

// Cell corners by the addressing formula: box_min + (float)i * ((box_max - box_min) / (float)n).
cuvec3f corner(const marchingtet_pars& p, long ix, long iy, long iz)
{
    // The order of operations is part of the expected result: first the step, then index times
    // step, then the addition, all in float. Computing i * (max - min) / n instead could differ in
    // the last bit and break the exact comparisons.
    const float dx = (p.box_max.x - p.box_min.x) / (float)p.nx;
    const float dy = (p.box_max.y - p.box_min.y) / (float)p.ny;
    const float dz = (p.box_max.z - p.box_min.z) / (float)p.nz;
    return cuvec3f(p.box_min.x + (float)(int)ix * dx, p.box_min.y + (float)(int)iy * dy,
                   p.box_min.z + (float)(int)iz * dz);
}

TEST(Mtgetcube, RowAndLayerStartsInTheRunGrid)
{
    const marchingtet_pars p = run_pars();
    const struct {
        long index, ix, iy, iz;
    } cases[] = {
        {0, 0, 0, 0},          {1, 1, 0, 0},          {124, 124, 0, 0},       {125, 0, 1, 0},
        {126, 1, 1, 0},        {15624, 124, 124, 0},  {15625, 0, 0, 1},       {15626, 1, 0, 1},
        {15750, 0, 1, 1},      {1953124, 124, 124, 124}, {1000000, 0, 0, 64}, {987654, 29, 26, 63},
    };
    for (const auto& c : cases) {
        // Checks the table itself before using it: 29 + 125 * (26 + 125 * 63) = 987654. x runs
        // fastest, then y, then z.
        ASSERT_EQ(c.index, c.ix + 125 * (c.iy + 125 * c.iz));
        mtcube cube;
        mtgetcube(p, c.index, cube);
        EXPECT_TRUE(same_bits(cube.lower_corner, corner(p, c.ix, c.iy, c.iz))) << "cell " << c.index;
        // The upper corner is expected from the same formula at index + 1, not as lower corner
        // plus step, which could round differently from the next cell's lower corner.
        EXPECT_TRUE(same_bits(cube.upper_corner, corner(p, c.ix + 1, c.iy + 1, c.iz + 1))) << "cell " << c.index;
    }
    mtcube first;
    mtgetcube(p, 0, first);
    EXPECT_TRUE(same_bits(first.lower_corner, p.box_min));
    EXPECT_NEAR(first.upper_corner.x, -1.1808f, 1e-6f);
    // The last cell of the run ends exactly at box_max.
    mtcube last;
    mtgetcube(p, 1953124, last);
    EXPECT_TRUE(same_bits(last.upper_corner, p.box_max));
    EXPECT_NEAR(last.lower_corner.x, 1.1808f, 1e-6f);
    EXPECT_NEAR(last.lower_corner.z, 1.1808f, 1e-6f);
}

TEST(Mtgetcube, NeighbourCornersAgreeBitForBit)
{
    marchingtet_pars p;
    // Unequal extents and cell counts on the three axes, so that a mix-up between axes changes the
    // result. The steps are also not exact in binary, which gives rounding a chance to show.
    p.box_min = cuvec3f(-0.3f, 0.1f, -2.7f);
    p.box_max = cuvec3f(1.9f, 0.77f, 3.3f);
    p.nx = 7;
    p.ny = 13;
    p.nz = 5;
    const long n = 7L * 13 * 5;
    for (long i = 0; i < n; ++i) {
        // 91 is 7 * 13, the number of cells in one z layer.
        const long ix = i % 7, iy = (i / 7) % 13, iz = i / 91;
        mtcube c;
        mtgetcube(p, i, c);
        ASSERT_TRUE(same_bits(c.lower_corner, corner(p, ix, iy, iz))) << i;
        const struct {
            bool has;
            long step;
            int axis;
        } nb[] = {{ix + 1 < 7, 1, 0}, {iy + 1 < 13, 7, 1}, {iz + 1 < 5, 91, 2}};
        // The index steps to the next cell in x, y and z are 1, 7 and 91. Cells at the far end of
        // an axis have no neighbour there; a step of 1 from ix = 6 would land at the start of the
        // next row.
        for (const auto& b : nb) {
            if (!b.has)
                continue;
            mtcube d;
            mtgetcube(p, i + b.step, d);
            // The plane between two cells is computed once from each side. If the two differed in
            // the last bit, the same grid point would have two positions.
            EXPECT_TRUE(same_bits(c.upper_corner[b.axis], d.lower_corner[b.axis])) << i << " axis " << b.axis;
            // The other two coordinates are those of the same row or layer.
            for (int a = 0; a < 3; ++a) {
                if (a != b.axis) {
                    EXPECT_TRUE(same_bits(c.lower_corner[a], d.lower_corner[a])) << i << " axis " << a;
                }
            }
        }
    }
}

TEST(Mtgetcube, IndicesPastTheEndWrapAroundInZ)
{
    // iz is taken modulo nz, like ix and iy.
    marchingtet_pars p = run_pars();
    p.nx = 5;
    p.ny = 3;
    p.nz = 4;
    // The grid has 5 * 3 * 4 = 60 cells. Index 60 comes back to cell 0, and 77 to cell 17, which
    // is ix = 2, iy = 0, iz = 1.
    for (const long index : {60L, 61L, 77L, 60L * 7 + 38}) {
        mtcube got, want;
        mtgetcube(p, index, got);
        mtgetcube(p, index % 60, want);
        EXPECT_TRUE(same_bits(got.lower_corner, want.lower_corner)) << index;
        EXPECT_TRUE(same_bits(got.upper_corner, want.upper_corner)) << index;
    }
}

TEST(Mtgetcube, TouchesOnlyTheCorners)
{
    const marchingtet_pars p = run_pars();
    mtcube cube;
    // The fifteen values are all different, so a value that was cleared, overwritten or moved is
    // noticed.
    for (int k = 0; k < 15; ++k)
        cube.fevals[k] = 100.0f + k;
    mtgetcube(p, 777777, cube);
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(cube.fevals[k], 100.0f + k);
}

TEST(Mtgetcube, IndicesBeyond32Bits)
{
    // nx * ny still fits a 32-bit int, but the cell count and the index do not.
    marchingtet_pars p;
    p.box_min = cuvec3f(0.0f, 0.0f, 0.0f);
    p.box_max = cuvec3f(1.0f, 2.0f, 3.0f);
    p.nx = 46340;
    p.ny = 46341;
    p.nz = 3;
    // 46340 * 46341 = 2147441940, just under the 32-bit limit of 2147483647. With three layers
    // there are 6442325820 cells, so the index arithmetic has to be done in long.
    const long nxy = 46340L * 46341L;
    ASSERT_LT(nxy, 2147483647L);
    // The largest 32-bit int, the first value past it, one well beyond, and the last cell of the
    // grid.
    for (const long index : {2147483647L, 2147483648L, 3000000000L, 3 * nxy - 1}) {
        mtcube cube;
        mtgetcube(p, index, cube);
        const long ix = index % 46340, iy = (index / 46340) % 46341, iz = index / nxy;
        EXPECT_TRUE(same_bits(cube.lower_corner, corner(p, ix, iy, iz))) << index;
        EXPECT_TRUE(same_bits(cube.upper_corner, corner(p, ix + 1, iy + 1, iz + 1))) << index;
    }
}

TEST(Triangle, NormalAndAreaFollowTheVertexOrder)
{
    triangle t;
    EXPECT_TRUE(same_bits(t.p0, cuvec3f()) && same_bits(t.p1, cuvec3f()) && same_bits(t.p2, cuvec3f()));
    // With all vertices at the origin the cross product has length zero. Dividing by that length
    // would give NaN, so a zero normal is required.
    EXPECT_TRUE(same_bits(t.normal(), cuvec3f()));
    EXPECT_EQ(t.area(), 0.0f);

    t.p0 = cuvec3f(0, 0, 0);
    t.p1 = cuvec3f(1, 0, 0);
    t.p2 = cuvec3f(0, 1, 0);
    EXPECT_TRUE(same_bits(t.normal(), cuvec3f(0, 0, 1)));
    EXPECT_EQ(t.area(), 0.5f);
    // Exchanging two vertices reverses the winding: the normal flips while the area stays the
    // same.
    std::swap(t.p1, t.p2);
    EXPECT_TRUE(same_bits(t.normal(), cuvec3f(0, 0, -1)));
    EXPECT_EQ(t.area(), 0.5f);

    triangle r;
    r.p0 = cuvec3f(1, 1, 1);
    r.p1 = cuvec3f(4, 1, 1);
    r.p2 = cuvec3f(1, 1, 5);
    // (3,0,0) x (0,0,4) = (0,-12,0).
    EXPECT_TRUE(same_bits(r.normal(), cuvec3f(0, -1, 0)));
    // Half the length of the cross product, 12 / 2.
    EXPECT_EQ(r.area(), 6.0f);
}

TEST(Triangle, DegenerateHasZeroAreaAndNormal)
{
    const cuvec3f a(0.3f, -1.0f, 2.0f), b(1.0f, 2.0f, 3.0f);
    // Three triangles with two coinciding vertices, one for each pair, and one with three distinct
    // points on a line, which a check for equal vertices alone would miss.
    const triangle cases[] = {
        [&] { triangle t; t.p0 = a; t.p1 = a; t.p2 = b; return t; }(),
        [&] { triangle t; t.p0 = a; t.p1 = b; t.p2 = b; return t; }(),
        [&] { triangle t; t.p0 = b; t.p1 = a; t.p2 = b; return t; }(),
        [&] { triangle t; t.p0 = cuvec3f(0, 0, 1); t.p1 = cuvec3f(0, 0, 3); t.p2 = cuvec3f(0, 0, -2); return t; }(),
    };
    for (const triangle& t : cases) {
        EXPECT_EQ(t.area(), 0.0f);
        const cuvec3f n = t.normal();
        // Compared with == for each component, so a zero of either sign is accepted here.
        EXPECT_EQ(n.x, 0.0f);
        EXPECT_EQ(n.y, 0.0f);
        EXPECT_EQ(n.z, 0.0f);
    }
}

tetrahedron make_tet(const cuvec3f& a, const cuvec3f& b, const cuvec3f& c, const cuvec3f& d)
{
    tetrahedron t;
    t.p0 = a;
    t.p1 = b;
    t.p2 = c;
    t.p3 = d;
    return t;
}

TEST(Tetrahedron, SignedVolumeTimesTheFloatNearestOneSixth)
{
    tetrahedron zero;
    EXPECT_EQ(zero.volume(), 0.0f);
    EXPECT_EQ(zero.volume_sign(), 0);

    const cuvec3f o(0, 0, 0), ex(1, 0, 0), ey(0, 1, 0), ez(0, 0, 1);
    tetrahedron unit = make_tet(o, ex, ey, ez);
    // The triple product is 1, so this is the float nearest 1/6 itself. The bits are compared to
    // pin down the constant, which a tolerance would not do.
    EXPECT_EQ(bits(unit.volume()), 0x3E2AAAABu);
    EXPECT_EQ(unit.volume_sign(), 1);

    // Any exchange of two vertices turns the sign.
    const cuvec3f v[4] = {o, ex, ey, ez};
    // There are six pairs, and each single swap makes the triple product -1. 0xBE2AAAAB is
    // 0x3E2AAAAB with the sign bit set, so the magnitude must stay the same to the last bit.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
            cuvec3f w[4] = {v[0], v[1], v[2], v[3]};
            std::swap(w[a], w[b]);
            tetrahedron t = make_tet(w[0], w[1], w[2], w[3]);
            EXPECT_EQ(bits(t.volume()), 0xBE2AAAABu) << a << " " << b;
            EXPECT_EQ(t.volume_sign(), -1);
        }

    // Triple product 5: 5 * 0x3E2AAAAB rounds differently from 5 / 6.
    const float five = 5.0f;
    const float sixth = 0.16666667f;
    // Makes sure that the chosen numbers really tell the two calculations apart; if they were
    // equal, the check below would prove nothing.
    ASSERT_NE(five * sixth, five / 6.0f);
    tetrahedron t5 = make_tet(o, cuvec3f(5, 0, 0), ey, ez);
    EXPECT_TRUE(same_bits(t5.volume(), five * sixth));

    // The fourth vertex lies in the plane z = 0 of the other three, so the volume is exactly zero
    // and has no sign.
    tetrahedron flat = make_tet(o, ex, ey, cuvec3f(0.4f, 0.3f, 0.0f));
    EXPECT_EQ(flat.volume(), 0.0f);
    EXPECT_EQ(flat.volume_sign(), 0);

    tetrahedron bad = make_tet(o, ex, cuvec3f(0, qnan, 0), ez);
    EXPECT_TRUE(std::isnan(bad.volume()));
    // A NaN volume also has sign 0, as isignf gives for NaN. The sign alone therefore cannot tell
    // a flat tetrahedron from one with a bad vertex; that takes the volume.
    EXPECT_EQ(bad.volume_sign(), 0);
}

TEST(TetrahedronFeinds, DefaultsToZeros)
{
    // Declared without an initialiser, so the zeros must come from the type itself. The values
    // have to be +0, not just equal to zero.
    tetrahedron_feinds fe;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(fe.inds[k], 0);
        EXPECT_TRUE(same_bits(fe.fevals[k], 0.0f));
    }
}

} // namespace
