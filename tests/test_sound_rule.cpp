// The sound classification (inside when the value is above the level; ties and NaN outside):
// small fixtures with ties, NaN and masks come out closed, without duplicate faces, consistently
// wound and of their exact area, through the soup and the weld, whole and in slabs, on one worker
// and on all; the signs rule fails each of them. Then pinches, NaN and infinities in detail, and
// the tetrahedron rules over every class pattern.
#include "mesh_run_support.hpp"
#include "test_support.hpp"

#include "levelset/mesh_passes.hpp"

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace qelcu_test;
using qelcuda::fractallevelset::mt_signs_rule;
using qelcuda::fractallevelset::mt_sound_rule;

constexpr float nanf_ = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_ = std::numeric_limits<float>::infinity();

class SoundRule : public DeviceMemoryGuard {};

// n^3 samples of zero with the given samples set to one.
std::vector<float> ones_at(long long nx, long long ny, long long nz, const std::vector<std::array<int, 3>>& at)
{
    std::vector<float> v((std::size_t)(nx * ny * nz), 0.0f);
    for (const auto& p : at)
        v[(std::size_t)(p[0] + nx * (p[1] + ny * p[2]))] = 1.0f;
    return v;
}

// A 0/1 mask of n^3 samples: random inside, zero on the border when closed.
std::vector<float> random_mask(int n, bool closed, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<float> v((std::size_t)n * n * n);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const bool border = i == 0 || j == 0 || k == 0 || i == n - 1 || j == n - 1 || k == n - 1;
                v[(std::size_t)(i + n * (j + n * k))] = (closed && border) ? 0.0f : (float)(rng() & 1u);
            }
    return v;
}

struct fixture {
    const char* name;
    std::vector<float> samples; // a volume of dims samples (x fastest) when not empty, else a formula
    long long dims[3];
    float level;
    const char* formula;        // over [-1, 1]^3 in 16 cells a side
    double area;                // the exact area, or -1 where it has none
    double area_tolerance;
    bool closed;                // the surface does not leave the box
    std::vector<long> slabs;    // slab starts for the streamed runs
};

std::vector<fixture> fixtures()
{
    std::vector<fixture> f;
    std::vector<std::array<int, 3>> block;
    for (int k = 1; k <= 2; ++k)
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 2; ++i)
                block.push_back({i, j, k});
    f.push_back({"a 2x2x2 block of ones in a 4^3 zero volume at 0.5", ones_at(4, 4, 4, block), {4, 4, 4}, 0.5f,
                 nullptr, -1.0, 0.0, true, {0, 1, 2}});
    f.push_back({"one cell, bottom corners 1, top corners 0, at 0.5",
                 ones_at(2, 2, 2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}), {2, 2, 2}, 0.5f, nullptr, 1.0, 0.0,
                 false, {0}});
    f.push_back({"a random 0/1 mask at 0.5", random_mask(10, true, 11), {10, 10, 10}, 0.5f, nullptr, -1.0, 0.0,
                 true, {0, 3, 4, 7}});
    f.push_back({"a random 0/1 mask reaching the box at 0.5", random_mask(7, false, 5), {7, 7, 7}, 0.5f, nullptr,
                 -1.0, 0.0, false, {0, 2, 5}});
    f.push_back({"a mask at its maximum 1", random_mask(8, false, 3), {8, 8, 8}, 1.0f, nullptr, 0.0, 0.0, true,
                 {0, 4}});
    f.push_back({"the plane x through lattice points", {}, {0, 0, 0}, 0.0f, "x", 4.0, 0.0, false, {0, 5, 8}});
    f.push_back({"the three planes of x*y*z", {}, {0, 0, 0}, 0.0f, "x*y*z", 12.0, 0.0, false, {0, 8, 9}});
    // Interpolated linearly along the tetrahedra's edges the sheet x = 0.3025 is a little wavy: 4.0036.
    f.push_back({"sqrt(x)-0.55, NaN for x < 0", {}, {0, 0, 0}, 0.0f, "sqrt(x)-0.55", 4.0, 1e-2, false, {0, 7}});
    return f;
}

// Calls fn(grid, field) with the fixture's field.
template <class Fn>
void with_fixture(const fixture& fx, Fn&& fn)
{
    if (!fx.samples.empty()) {
        test_volume v(fx.samples, fx.dims[0], fx.dims[1], fx.dims[2]);
        fn(v.grid, v.data.field(fx.level));
    } else {
        test_formula e(fx.formula);
        fn(box_grid(-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 16, 16, 16), e.field());
    }
}

bool area_right(const fixture& fx, double area)
{
    return fx.area < 0.0 || std::fabs(area - fx.area) <= fx.area_tolerance;
}

TEST_F(SoundRule, FixturesAreClosedWithoutDuplicatesOfTheirAreaOnEveryPath)
{
    const int all = qelcu_host::worker_count();
    for (const fixture& fx : fixtures()) {
        SCOPED_TRACE(fx.name);
        with_fixture(fx, [&](const marchingtet_pars& g, const auto& field) {
            const mesh_box box = grid_box(g);
            std::vector<float> soup_whole[2];
            indexed_mesh weld_whole[2];
            for (int w = 0; w < 2; ++w) {
                qelcu_host::set_worker_count(w == 0 ? 1 : all);
                soup_whole[w] = soup_of<mt_sound_rule>(g, field);
                weld_whole[w] = weld_of<mt_sound_rule>(g, field);
                const std::vector<float> soup_slabs = soup_of<mt_sound_rule>(g, field, fx.slabs);
                const indexed_mesh weld_slabs = weld_of<mt_sound_rule>(g, field, fx.slabs);
                EXPECT_TRUE(sorted_triangles(soup_slabs) == sorted_triangles(soup_whole[w]));
                EXPECT_TRUE(sorted_triangles(face_floats(weld_slabs)) == sorted_triangles(face_floats(weld_whole[w])));
                EXPECT_EQ(weld_slabs.xyz.size(), weld_whole[w].xyz.size()) << "a vertex repeated at a slab border";

                // The weld's faces are the soup's triangles, in the soup's order and of its floats.
                EXPECT_TRUE(face_floats(weld_whole[w]) == soup_whole[w]);
                for (const indexed_mesh& m : {weld_whole[w], weld_slabs, index_soup(soup_slabs.data(), soup_slabs.size() / 9)}) {
                    const mesh_report r = check_mesh(m, box);
                    EXPECT_TRUE(r.sound()) << r;
                    EXPECT_TRUE(area_right(fx, r.area)) << r;
                    EXPECT_EQ(r.open_edges == 0, fx.closed) << r;
                    if (fx.closed && r.faces > 0) {
                        EXPECT_LT(r.volume, 0.0) << "normals toward increasing field point in: " << r;
                    }
                }
                double area = -1.0;
                std::string error;
                EXPECT_TRUE((status_of(qelcuda::fractallevelset::mt_area_slab<mt_sound_rule, double>(g, mt_slab{0, g.nz}, field,
                                                                                           area), error)))
                    << error;
                EXPECT_NEAR(area, check_mesh(weld_whole[w], box).area, 1e-6 * (1.0 + area));
                EXPECT_TRUE(area_right(fx, area)) << area;
            }
            qelcu_host::set_worker_count(all);
            EXPECT_TRUE(soup_whole[0] == soup_whole[1]) << "the soup depends on the worker count";
            EXPECT_TRUE(weld_whole[0].xyz == weld_whole[1].xyz && weld_whole[0].faces == weld_whole[1].faces);

            // The signs rule leaves holes, double layers, walls or a wrong area in every fixture.
            const mesh_report old_weld = check_mesh(weld_of<mt_signs_rule>(g, field), box);
            const std::vector<float> old_soup = soup_of<mt_signs_rule>(g, field);
            const mesh_report old_soup_r = check_mesh(index_soup(old_soup.data(), old_soup.size() / 9), box);
            EXPECT_FALSE(old_weld.sound() && old_soup_r.sound() && area_right(fx, old_weld.area) &&
                         area_right(fx, old_soup_r.area))
                << "weld: " << old_weld << "; soup: " << old_soup_r;
        });
    }
}

} // namespace

namespace {

// Two inside samples diagonal on a face whose centre is a tie: a sheet around each, sharing that
// face centre alone; every edge of both sheets in two faces.
TEST_F(SoundRule, PinchedSamplesGetOneClosedSheetEachSharingTheTieVertex)
{
    const std::vector<float> samples = ones_at(4, 4, 3, {{1, 1, 1}, {2, 2, 1}});
    test_volume v(samples, 4, 4, 3);
    const auto field = v.data.field(0.5f);
    const indexed_mesh weld = weld_of<mt_sound_rule>(v.grid, field);
    const std::vector<float> soup = soup_of<mt_sound_rule>(v.grid, field);
    for (const indexed_mesh& m : {weld, index_soup(soup.data(), soup.size() / 9)}) {
        const mesh_report r = check_mesh(m, grid_box(v.grid));
        EXPECT_TRUE(r.sound()) << r;
        EXPECT_EQ(r.open_edges, 0) << r;
        EXPECT_EQ(r.pinched_edges, 0) << r;
        EXPECT_EQ(edge_connected_sheets(m), 2);
        // The sheets' vertices: one shared, at the tie (the face centre between the two ones).
        std::vector<std::set<std::uint32_t>> sheet_vertices(2);
        for (std::size_t t = 0; t < m.nfaces(); ++t) {
            // The two sheets lie around (1, 1, 1) and (2, 2, 1): tell them by the face's centroid.
            double cx = 0.0;
            for (int k = 0; k < 3; ++k)
                cx += m.xyz[3 * m.faces[3 * t + k]] + m.xyz[3 * m.faces[3 * t + k] + 1];
            const std::size_t sheet = cx / 3.0 < 3.0 ? 0 : 1;
            for (int k = 0; k < 3; ++k)
                sheet_vertices[sheet].insert(m.faces[3 * t + k]);
        }
        std::vector<std::uint32_t> shared;
        for (std::uint32_t i : sheet_vertices[0])
            if (sheet_vertices[1].count(i))
                shared.push_back(i);
        ASSERT_EQ(shared.size(), 1u);
        EXPECT_EQ(m.xyz[3 * shared[0]], 1.5f);
        EXPECT_EQ(m.xyz[3 * shared[0] + 1], 1.5f);
        EXPECT_EQ(m.xyz[3 * shared[0] + 2], 1.0f);
    }
}

// x*y*z: octants of one sign touch along the axes, where four faces (two of each sheet, two on
// each side) share every edge.
TEST_F(SoundRule, PinchedLinesOfXyzLieOnTheAxes)
{
    test_formula e("x*y*z");
    const marchingtet_pars g = box_grid(-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 16, 16, 16);
    const mesh_report r = check_mesh(weld_of<mt_sound_rule>(g, e.field()), grid_box(g));
    EXPECT_TRUE(r.sound()) << r;
    EXPECT_EQ(r.pinched_edges, 3 * 16) << "every lattice edge of the three axes, and no other";
    for (const auto& p : r.pinched) {
        const int zeros = (p[0] == 0.0f && p[3] == 0.0f) + (p[1] == 0.0f && p[4] == 0.0f) + (p[2] == 0.0f && p[5] == 0.0f);
        EXPECT_EQ(zeros, 2) << p[0] << " " << p[1] << " " << p[2] << " - " << p[3] << " " << p[4] << " " << p[5];
    }
}

// A crossing toward a NaN sample, or toward an infinite one, lands on a sample: no NaN coordinate,
// and the mesh stays closed away from the box.
TEST_F(SoundRule, NanAndInfiniteEndsLandOnSamples)
{
    const marchingtet_pars g = box_grid(-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 16, 16, 16);
    const struct {
        const char* formula;
        float lands_lo, lands_hi; // the x of every vertex
    } cases[] = {
        {"sqrt(x)+0.5", -0.125f, -0.0625f},  // inside from x = 0, NaN below: on the NaN samples
        {"1/x", -0.125f, -0.0625f},          // +inf at x = 0 to a finite end: on the finite end
        {"-1/x", -0.125f, -0.0625f},         // a finite inside end to -inf at x = 0: on the inside end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        test_formula e(c.formula);
        const indexed_mesh weld = weld_of<mt_sound_rule>(g, e.field());
        const std::vector<float> soup = soup_of<mt_sound_rule>(g, e.field());
        ASSERT_GT(weld.nfaces(), 0u);
        for (const std::vector<float>* xyz : {&weld.xyz, &soup})
            for (std::size_t i = 0; i < xyz->size(); ++i) {
                ASSERT_TRUE(std::isfinite((*xyz)[i])) << i;
                if (i % 3 == 0) {
                    ASSERT_TRUE((*xyz)[i] == c.lands_lo || (*xyz)[i] == c.lands_hi) << (*xyz)[i];
                }
            }
        const mesh_report r = check_mesh(weld, grid_box(g));
        EXPECT_EQ(r.open_off_box, 0) << r;
        EXPECT_EQ(r.misoriented, 0) << r;
        EXPECT_TRUE(face_floats(weld) == soup);
    }
}

TEST(SoundRuleVertex, CrossingsAreDefinedForEveryPairOfValues)
{
    const float big = 3e38f;
    const struct {
        float fa, fb, want; // on the edge from 0 (end a) to 1 (end b)
    } cases[] = {
        {1.0f, -1.0f, 0.5f},    {-1.0f, 3.0f, 0.25f},   // the zero of the interpolation
        {1.0f, 0.0f, 1.0f},     {0.0f, 2.0f, 0.0f},     // a tie outside end is landed on
        {1.0f, nanf_, 1.0f},    {nanf_, 5.0f, 0.0f},    // so is a NaN one
        {inf_, nanf_, 1.0f},    {-0.0f, inf_, 0.0f},
        {inf_, -1.0f, 1.0f},    {-2.0f, inf_, 0.0f},    // +inf to a finite end: on the finite end
        {1.0f, -inf_, 0.0f},    {-inf_, 4.0f, 1.0f},    // a finite end to -inf: on the finite end
        {inf_, -inf_, 0.5f},    {-inf_, inf_, 0.5f},    // both infinite: halfway
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fa << " " << c.fb);
        EXPECT_EQ(qelcuda::fractallevelset::mt_sound_coordinate(0.0f, 1.0f, c.fa, c.fb), c.want);
        EXPECT_EQ(qelcuda::fractallevelset::mt_sound_coordinate(1.0f, 0.0f, c.fb, c.fa), c.want);
    }
    // Values too far apart for their difference: finite, on the edge; a shared coordinate kept.
    const float w = qelcuda::fractallevelset::mt_sound_coordinate(0.0f, 1.0f, big, -big);
    EXPECT_TRUE(w >= 0.0f && w <= 1.0f) << w;
    EXPECT_EQ(qelcuda::fractallevelset::mt_sound_coordinate(0.3f, 0.3f, 1.0f, -7.0f), 0.3f);
    // Either direction gives the same floats.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    for (int i = 0; i < 1000; ++i) {
        const float pa = u(rng), pb = u(rng), fa = std::fabs(u(rng)) + 1e-3f, fb = -std::fabs(u(rng)) - 1e-3f;
        const float ab = qelcuda::fractallevelset::mt_sound_coordinate(pa, pb, fa, fb);
        EXPECT_EQ(ab, qelcuda::fractallevelset::mt_sound_coordinate(pb, pa, fb, fa));
    }
}

// Every pattern of six classes over a tetrahedron's four values (inside, +inf, outside, -inf, a
// tie, NaN): the count from the classes is what the rules emit, no emitted triangle repeats a
// vertex, and each faces the inside (toward increasing value) where it has an area.
TEST(SoundRuleTetrahedron, CountsOrientationsAndVerticesForEveryClassPattern)
{
    using namespace qelcuda::fractallevelset;
    const float cls[6] = {1.0f, inf_, -1.0f, -inf_, 0.0f, nanf_};
    mtcube cube;
    cube.lower_corner = cuvec3f(0.0f, 0.0f, 0.0f);
    cube.upper_corner = cuvec3f(1.0f, 1.0f, 1.0f);
    int v[4];
    mt_tet_points(5, v);
    cuvec3f p[4];
    for (int k = 0; k < 4; ++k)
        p[k] = cube.get_point(v[k]);
    for (int pattern = 0; pattern < 6 * 6 * 6 * 6; ++pattern) {
        float f[4];
        int inside = 0, landed = 0;
        for (int k = 0, q = pattern; k < 4; ++k, q /= 6) {
            f[k] = cls[q % 6];
            inside += mt_inside(f[k]);
            landed += mt_lands_on(f[k]);
        }
        SCOPED_TRACE(testing::Message() << f[0] << " " << f[1] << " " << f[2] << " " << f[3]);
        cuvec3f in_centre, out_centre;
        for (int k = 0; k < 4; ++k)
            (mt_inside(f[k]) ? in_centre : out_centre) = (mt_inside(f[k]) ? in_centre : out_centre) + p[k];
        int emitted = 0;
        mt_sound_tet_rules(f, [&](const mt_tet_vertex& a, const mt_tet_vertex& b, const mt_tet_vertex& c) {
            ++emitted;
            cuvec3f q[3];
            int land[3];
            const mt_tet_vertex t[3] = {a, b, c};
            for (int k = 0; k < 3; ++k) {
                ASSERT_NE(mt_inside(f[t[k].from]), mt_inside(f[t[k].to])) << "a vertex off a crossing edge";
                land[k] = mt_sound_landing(f, t[k]);
                const cuvec3f& pa = p[t[k].from];
                const cuvec3f& pb = p[t[k].to];
                q[k] = cuvec3f(mt_sound_coordinate(pa.x, pb.x, f[t[k].from], f[t[k].to]),
                               mt_sound_coordinate(pa.y, pb.y, f[t[k].from], f[t[k].to]),
                               mt_sound_coordinate(pa.z, pb.z, f[t[k].from], f[t[k].to]));
                ASSERT_TRUE(std::isfinite(q[k].x) && std::isfinite(q[k].y) && std::isfinite(q[k].z));
                if (land[k] >= 0) {
                    EXPECT_TRUE(q[k].x == p[land[k]].x && q[k].y == p[land[k]].y && q[k].z == p[land[k]].z);
                }
            }
            EXPECT_FALSE((land[0] >= 0 && (land[0] == land[1] || land[0] == land[2])) || (land[1] >= 0 && land[1] == land[2]));
            const cuvec3f n = cuvec3f_cross(q[1] - q[0], q[2] - q[0]);
            const cuvec3f towards_in = in_centre * (1.0f / (float)inside) - out_centre * (1.0f / (float)(4 - inside));
            const float dot = n.x * towards_in.x + n.y * towards_in.y + n.z * towards_in.z;
            if (cuvec3f_norm(n) > 1e-6f) {
                EXPECT_GT(dot, 0.0f);
            }
        });
        int outside_landed = 0;
        for (int k = 0; k < 4; ++k)
            outside_landed += !mt_inside(f[k]) && mt_lands_on(f[k]);
        EXPECT_EQ(emitted, mt_sound_tet_count(inside, outside_landed));
        EXPECT_EQ(landed, outside_landed);
    }
}

// Cells of random classes: the soup's count, fill and area and the weld's count and fill agree
// on how many triangles a cell has.
TEST(SoundRuleCell, CountFillAndWeldAgreeOnRandomCells)
{
    using namespace qelcuda::fractallevelset;
    const float values[8] = {-1.0f, -0.5f, 0.0f, nanf_, 0.25f, 1.0f, inf_, -inf_};
    std::mt19937 rng(17);
    mtcube cube;
    cube.lower_corner = cuvec3f(-0.5f, 0.25f, 1.0f);
    cube.upper_corner = cuvec3f(0.5f, 0.75f, 2.0f);
    const qelcuda::weld::weld_lattice lat = qelcuda::weld::weld_lattice::of_cells(4, 4);
    for (int trial = 0; trial < 3000; ++trial) {
        // A few classes per cell, so that single-class and mixed cells both come up.
        const unsigned allowed = 1u | (rng() & 0xffu);
        for (int k = 0; k < 15; ++k) {
            int c;
            do
                c = (int)(rng() % 8u);
            while (!(allowed & (1u << c)));
            cube.fevals[k] = values[c];
        }
        const int count = mt_sound_count_cell(cube);
        float buffer[9 * 48 + 9];
        int left = count;
        const float* end = mt_sound_fill_cell(cube, buffer, left);
        ASSERT_EQ(left, 0) << "the fill's triangles differ from the count";
        ASSERT_EQ(end - buffer, 9 * count);
        for (const float* x = buffer; x < end; ++x)
            ASSERT_TRUE(std::isfinite(*x));
        EXPECT_EQ(qelcuda::weld::weld_cell_count<mt_sound_rule>(cube.fevals), count);
        std::uint64_t tris[3 * 48], keys[3 * 48];
        long offset = 0;
        int wleft = count;
        qelcuda::weld::weld_cell_fill<mt_sound_rule>(lat, 1, 2, 0, cube.fevals, tris, keys, offset, wleft);
        EXPECT_EQ(wleft, 0);
        EXPECT_EQ(offset, count);
        const float area = mt_sound_cell_area(cube);
        EXPECT_TRUE(std::isfinite(area) && area >= 0.0f) << area;
        EXPECT_EQ(mt_sound_cell_area_double(cube) == 0.0, count == 0 || area == 0.0f);
    }
}

} // namespace
