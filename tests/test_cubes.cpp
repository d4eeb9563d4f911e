// Marching cubes: closed oriented manifolds on smooth fields and on ties with the level, the
// exact areas where there is a closed form, the same bytes whole, slab by slab and for every
// worker count, and clean failures.
#include "test_support.hpp"

#include "cubes/cubes_mesh.hpp"
#include "cubes/cubes_table.hpp"
#include "fields/expr_program.hpp"
#include "fields/gyroid_field.hpp"
#include "fields/sphere_field.hpp"
#include "fields/torus_field.hpp"
#include "fields/volume_field.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace qelcuda;
using fractallevelset::marchingtet_pars;
using fractallevelset::mt_slab;
using weld::weld_border;
using weld::weld_orientation;
using weld::welded_mesh;

namespace {

constexpr double pi = 3.14159265358979323846;

marchingtet_pars cube_grid(float lo, float hi, int n)
{
    marchingtet_pars g;
    g.box_min = cuvec3f(lo, lo, lo);
    g.box_max = cuvec3f(hi, hi, hi);
    g.nx = g.ny = g.nz = n;
    g.fpars = fractallevelset::main_functionpars{64, 0.5f, 10.0f};
    return g;
}

// A mesher of one fixture: the field bound, the slab and border left to the call.
using mesher = std::function<bool(const mt_slab&, const weld_border&, std::uint64_t, weld_orientation, welded_mesh&,
                                  std::string&)>;

template <class Field>
mesher bind(const marchingtet_pars& g, const Field& f)
{
    return [g, f](const mt_slab& s, const weld_border& b, std::uint64_t first, weld_orientation o, welded_mesh& m,
                  std::string& e) { return cubes::cubes_mesh_field(g, f, s, b, first, o, m, e); };
}

// A formula's field, its program kept alive by the mesher.
mesher bind_expr(const marchingtet_pars& g, const std::string& formula)
{
    auto prog = std::make_shared<fields::expr_program>();
    std::string error;
    EXPECT_TRUE(prog->parse(formula, error)) << error;
    EXPECT_TRUE(prog->upload(error)) << error;
    const fields::expr_field f = prog->field();
    return [g, f, prog](const mt_slab& s, const weld_border& b, std::uint64_t first, weld_orientation o,
                        welded_mesh& m, std::string& e) { return cubes::cubes_mesh_field(g, f, s, b, first, o, m, e); };
}

// Samples (i, j, k) of an n^3 volume at the lattice points of the box [0, n - 1]^3, less level.
mesher bind_volume(const std::vector<float>& samples, int n, float level)
{
    auto data = std::make_shared<std::vector<float>>(samples);
    fields::volume_field f{};
    f.samples = data->data();
    for (int a = 0; a < 3; ++a) {
        f.n[a] = n;
        f.origin[a] = 0.0f;
        f.inv_spacing[a] = 1.0f;
    }
    f.stride[0] = 1;
    f.stride[1] = n;
    f.stride[2] = (long long)n * n;
    f.level = level;
    const marchingtet_pars g = cube_grid(0.0f, (float)(n - 1), n - 1);
    return [g, f, data](const mt_slab& s, const weld_border& b, std::uint64_t first, weld_orientation o,
                        welded_mesh& m, std::string& e) { return cubes::cubes_mesh_field(g, f, s, b, first, o, m, e); };
}

// The sheet gyroid inside a sphere, so that it closes.
struct capped_gyroid {
    static constexpr bool large_code = true;
    fields::gyroid_field gyroid;
    float r2;
    __host__ __device__ float at(float x, float y, float z) const
    {
        const float g = gyroid.at(x, y, z), s = r2 - ((x * x + y * y) + z * z);
        return g < s ? g : s;
    }
    __host__ __device__ float operator()(const cuvec3f& p) const { return at(p.x, p.y, p.z); }
};

// Infinite everywhere: +inf beyond x = 0.3, -inf before.
struct infinite_halves {
    __host__ __device__ float at(float x, float, float) const { return x > 0.3f ? INFINITY : -INFINITY; }
    __host__ __device__ float operator()(const cuvec3f& p) const { return at(p.x, p.y, p.z); }
};

welded_mesh mesh_whole(const marchingtet_pars& g, const mesher& mesh, weld_orientation o = weld_orientation::outward)
{
    welded_mesh m;
    std::string error;
    EXPECT_TRUE(mesh(fractallevelset::mt_whole_grid(g), weld_border(), 0, o, m, error)) << error;
    return m;
}

using vec3 = std::array<double, 3>;

vec3 vertex(const welded_mesh& m, std::uint32_t i)
{
    return {m.xyz[3 * i], m.xyz[3 * i + 1], m.xyz[3 * i + 2]};
}

// The combinatorics and measures of a mesh whose vertex numbers start at 0.
struct census {
    long unpaired = 0;   // directed edges whose reverse no face has
    long repeated = 0;   // directed edges two faces share
    long degenerate = 0; // faces with a repeated vertex
    long duplicates = 0; // faces on the vertices of another
    long unused = 0;     // vertices no face uses
    long out_of_range = 0;
    long nan = 0; // coordinates that are NaN
    long euler = 0;
    double area = 0.0, volume = 0.0;
    std::vector<std::array<std::uint32_t, 2>> boundary;
};

census count(const welded_mesh& m)
{
    census c;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    std::set<std::array<std::uint32_t, 3>> seen;
    std::vector<char> used(m.nvertices, 0);
    for (std::size_t v = 0; v < 3 * m.nvertices; ++v)
        c.nan += std::isnan(m.xyz[v]) ? 1 : 0;
    for (std::size_t t = 0; t < m.nfaces; ++t) {
        const std::uint32_t* f = &m.faces[3 * t];
        if (f[0] >= m.nvertices || f[1] >= m.nvertices || f[2] >= m.nvertices) {
            ++c.out_of_range;
            continue;
        }
        c.degenerate += (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) ? 1 : 0;
        std::array<std::uint32_t, 3> key{f[0], f[1], f[2]};
        std::sort(key.begin(), key.end());
        c.duplicates += seen.insert(key).second ? 0 : 1;
        for (int k = 0; k < 3; ++k) {
            used[f[k]] = 1;
            ++directed[{f[k], f[(k + 1) % 3]}];
        }
        const vec3 a = vertex(m, f[0]), b = vertex(m, f[1]), d = vertex(m, f[2]);
        const vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        const vec3 n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        c.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        c.volume += (a[0] * (b[1] * d[2] - b[2] * d[1]) + a[1] * (b[2] * d[0] - b[0] * d[2]) +
                     a[2] * (b[0] * d[1] - b[1] * d[0])) /
                    6.0;
    }
    long edges = 0;
    for (const auto& e : directed) {
        c.repeated += e.second > 1 ? 1 : 0;
        const bool paired = directed.count({e.first.second, e.first.first}) != 0;
        if (!paired)
            c.boundary.push_back({e.first.first, e.first.second});
        edges += paired ? (e.first.first < e.first.second ? 1 : 0) : 1;
    }
    c.unpaired = (long)c.boundary.size();
    for (char u : used)
        c.unused += u ? 0 : 1;
    c.euler = (long)m.nvertices - edges + (long)m.nfaces;
    return c;
}

// Boundary edges that do not lie in one face of the grid's box.
long off_box(const welded_mesh& m, const census& c, const marchingtet_pars& g)
{
    const float lo[3] = {g.box_min.x, g.box_min.y, g.box_min.z};
    const float step[3] = {(g.box_max.x - lo[0]) / (float)g.nx, (g.box_max.y - lo[1]) / (float)g.ny,
                           (g.box_max.z - lo[2]) / (float)g.nz};
    const int n[3] = {g.nx, g.ny, g.nz};
    long off = 0;
    for (const auto& e : c.boundary) {
        bool on = false;
        for (int a = 0; a < 3; ++a) {
            const float hi = lo[a] + (float)n[a] * step[a];
            const float u = m.xyz[3 * e[0] + a], v = m.xyz[3 * e[1] + a];
            on = on || (u == lo[a] && v == lo[a]) || (u == hi && v == hi);
        }
        off += on ? 0 : 1;
    }
    return off;
}

std::vector<float> block_volume()
{
    std::vector<float> v(64, 0.0f);
    for (int k = 1; k <= 2; ++k)
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 2; ++i)
                v[(std::size_t)(i + 4 * j + 16 * k)] = 1.0f;
    return v;
}

// A random 0/1 mask of n^3 samples with a border of zeros.
std::vector<float> mask_volume(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<float> v((std::size_t)n * n * n, 0.0f);
    for (int k = 1; k + 1 < n; ++k)
        for (int j = 1; j + 1 < n; ++j)
            for (int i = 1; i + 1 < n; ++i)
                v[(std::size_t)(i + n * (j + n * k))] = (float)(rng() & 1u);
    return v;
}

struct fixture {
    const char* name;
    marchingtet_pars grid;
    mesher mesh;
    bool closed;       // else cut by the box, its boundary on the box faces
    double area;       // of the exact answer where there is one (0: none)
    double tolerance;  // relative
};

std::vector<fixture> fixtures()
{
    const marchingtet_pars unit16 = cube_grid(-1.0f, 1.0f, 16);
    const double r2 = 0.5;
    const double R = 0.6, r = 0.25;
    return {
        {"sphere", cube_grid(-1.2f, 1.2f, 100), bind(cube_grid(-1.2f, 1.2f, 100), fields::sphere_field{0.5f}), true,
         4.0 * pi * r2, 1e-3},
        {"torus", cube_grid(-1.2f, 1.2f, 60), bind(cube_grid(-1.2f, 1.2f, 60), fields::torus_field{}), true,
         4.0 * pi * pi * R * r, 5e-3},
        {"gyroid in a sphere", cube_grid(-1.2f, 1.2f, 48),
         bind(cube_grid(-1.2f, 1.2f, 48), capped_gyroid{fields::gyroid_field{}, 1.0f}), true, 0.0, 0.0},
        {"gyroid cut by the box", cube_grid(-1.2f, 1.2f, 40), bind(cube_grid(-1.2f, 1.2f, 40), fields::gyroid_field{}),
         false, 0.0, 0.0},
        // The block's surface: six unit squares, twelve edge strips of width sqrt 2 / 2, eight corners.
        {"2x2x2 block at 0.5", cube_grid(0.0f, 3.0f, 3), bind_volume(block_volume(), 4, 0.5f), true,
         6.0 + 6.0 * std::sqrt(2.0) + std::sqrt(3.0), 1e-6},
        {"one cell, bottom 1 and top 0, at 0.5", cube_grid(0.0f, 1.0f, 1),
         bind_volume({1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 2, 0.5f), false, 1.0, 1e-7},
        {"random mask at 0.5", cube_grid(0.0f, 13.0f, 13), bind_volume(mask_volume(14, 3), 14, 0.5f), true, 0.0, 0.0},
        {"plane x through the lattice", unit16, bind_expr(unit16, "x"), false, 4.0, 1e-6},
        {"sqrt(x) - 0.55, NaN where x < 0", unit16, bind_expr(unit16, "sqrt(x) - 0.55"), false, 4.0, 1e-6},
        {"sqrt(x) + 0.1, the crossing on the NaN samples", unit16, bind_expr(unit16, "sqrt(x) + 0.1"), false, 4.0 * 1.0,
         1e-6},
        {"infinite halves", unit16, bind(unit16, infinite_halves{}), false, 4.0, 1e-6},
        // The three planes through the lattice, less what the cells along the axes cut off: there
        // the zero set is two faces of the cell, which its four crossings can only span by a
        // diagonal quad. Of the 3 x 256 squares of h = 1/8, 588 stay; 84 axis cells take a quad of
        // sqrt 2 h^2, the four inside cells at the origin a triangle of sqrt 3 / 2 h^2.
        {"x y z", unit16, bind_expr(unit16, "x*y*z"), false,
         (588.0 + 84.0 * std::sqrt(2.0) + 2.0 * std::sqrt(3.0)) / 64.0, 1e-6},
    };
}

class Cubes : public qelcu_test::DeviceMemoryGuard {};

TEST_F(Cubes, FixturesAreClosedOrientedManifoldsOfTheRightArea)
{
    for (const fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const welded_mesh m = mesh_whole(f.grid, f.mesh);
        ASSERT_GT(m.nfaces, 0u);
        const census c = count(m);
        EXPECT_EQ(c.out_of_range, 0);
        EXPECT_EQ(c.nan, 0);
        EXPECT_EQ(c.degenerate, 0);
        EXPECT_EQ(c.duplicates, 0);
        EXPECT_EQ(c.unused, 0);
        EXPECT_EQ(c.repeated, 0) << "each edge in two faces, run in opposite directions";
        if (f.closed) {
            EXPECT_EQ(c.unpaired, 0);
            EXPECT_GT(c.volume, 0.0) << "outward";
        } else {
            EXPECT_GT(c.unpaired, 0);
            EXPECT_EQ(off_box(m, c, f.grid), 0) << "boundary edges off the box faces";
        }
        if (f.area > 0.0) {
            EXPECT_NEAR(c.area / f.area, 1.0, f.tolerance) << c.area;
        }
        // Inward is the same faces turned over.
        const welded_mesh in = mesh_whole(f.grid, f.mesh, weld_orientation::inward);
        ASSERT_EQ(in.nfaces, m.nfaces);
        long unturned = 0;
        for (std::size_t t = 0; t < m.nfaces; ++t)
            unturned += (in.faces[3 * t] != m.faces[3 * t + 1] || in.faces[3 * t + 1] != m.faces[3 * t] ||
                         in.faces[3 * t + 2] != m.faces[3 * t + 2])
                            ? 1
                            : 0;
        EXPECT_EQ(unturned, 0);
    }
}

// Bytes of a mesh, or of slabs laid end to end.
struct mesh_bytes {
    std::vector<float> xyz;
    std::vector<std::uint32_t> faces;
    std::vector<std::uint64_t> keys;
    void add(const welded_mesh& m)
    {
        xyz.insert(xyz.end(), m.xyz.get(), m.xyz.get() + 3 * m.nvertices);
        faces.insert(faces.end(), m.faces.get(), m.faces.get() + 3 * m.nfaces);
        keys.insert(keys.end(), m.keys.get(), m.keys.get() + m.nvertices);
    }
    bool operator==(const mesh_bytes& o) const
    {
        return qelcu_test::count_mismatches(xyz, o.xyz) == 0 && faces == o.faces && keys == o.keys;
    }
};

// The slabs of the given thickness from z = 0 up, each given the top border of the one below.
mesh_bytes mesh_in_slabs(const marchingtet_pars& g, const mesher& mesh, int thickness)
{
    mesh_bytes all;
    welded_mesh below;
    std::uint64_t before = 0;
    for (int z0 = 0; z0 < g.nz; z0 += thickness) {
        const mt_slab slab{z0, std::min(thickness, g.nz - z0)};
        welded_mesh m;
        std::string error;
        EXPECT_TRUE(mesh(slab, z0 == 0 ? weld_border() : below.top_border(), before, weld_orientation::outward, m,
                         error))
            << error;
        EXPECT_EQ(m.first_vertex, before);
        before += m.nvertices;
        all.add(m);
        below = std::move(m);
    }
    return all;
}

TEST_F(Cubes, SlabBySlabIsTheWholeByteForByte)
{
    const marchingtet_pars unit16 = cube_grid(-1.0f, 1.0f, 16);
    const struct {
        const char* name;
        marchingtet_pars grid;
        mesher mesh;
    } cases[] = {
        {"sphere", cube_grid(-1.2f, 1.2f, 30), bind(cube_grid(-1.2f, 1.2f, 30), fields::sphere_field{0.5f})},
        // Ties on the slab borders: the planes z = 0 and the lattice points on the axes.
        {"x y z", unit16, bind_expr(unit16, "x*y*z")},
        {"plane z through the lattice", unit16, bind_expr(unit16, "z")},
        {"random mask", cube_grid(0.0f, 13.0f, 13), bind_volume(mask_volume(14, 5), 14, 0.5f)},
        {"torus", cube_grid(-1.2f, 1.2f, 24), bind(cube_grid(-1.2f, 1.2f, 24), fields::torus_field{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mesh_bytes whole;
        whole.add(mesh_whole(c.grid, c.mesh));
        ASSERT_FALSE(whole.faces.empty());
        for (int thickness : {1, 2, 3, 5, 8}) {
            SCOPED_TRACE(thickness);
            EXPECT_TRUE(mesh_in_slabs(c.grid, c.mesh, thickness) == whole);
        }
    }
}

TEST_F(Cubes, SameBytesForEveryWorkerCount)
{
    const int all = qelcu_host::worker_count();
    const marchingtet_pars g = cube_grid(-1.2f, 1.2f, 90);
    const mesher gyroid = bind(g, fields::gyroid_field{});
    mesh_bytes ref;
    ref.add(mesh_whole(g, gyroid));
    for (int workers : {1, 2, 7, all}) {
        SCOPED_TRACE(workers);
        qelcu_host::set_worker_count(workers);
        mesh_bytes m;
        m.add(mesh_whole(g, gyroid));
        EXPECT_TRUE(m == ref);
    }
    qelcu_host::set_worker_count(all);
}

// Random values of every class, ties and NaN among them, inside a border of outside samples: the
// faces close up and keep no vertex they do not use.
TEST_F(Cubes, TiesAndNaNEverywhereStayClosed)
{
    const float choices[] = {-2.0f, -0.5f, 0.0f, -0.0f, NAN, 0.25f, 1.0f, 3.0f};
    long pinched = 0, faces = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const int n = 9;
        std::vector<float> v((std::size_t)n * n * n, -1.0f);
        for (int k = 1; k + 1 < n; ++k)
            for (int j = 1; j + 1 < n; ++j)
                for (int i = 1; i + 1 < n; ++i)
                    v[(std::size_t)(i + n * (j + n * k))] = choices[rng() % 8];
        std::vector<float> samples(v);
        // The volume field refuses nothing, but a NaN sample stays NaN through its interpolation.
        const welded_mesh m = mesh_whole(cube_grid(0.0f, (float)(n - 1), n - 1), bind_volume(samples, n, 0.0f));
        const census c = count(m);
        faces += (long)m.nfaces;
        EXPECT_EQ(c.unpaired, 0);
        EXPECT_EQ(c.degenerate, 0);
        EXPECT_EQ(c.unused, 0);
        EXPECT_EQ(c.nan, 0);
        EXPECT_EQ(c.out_of_range, 0);
        EXPECT_GT(c.volume, 0.0);
        pinched += c.repeated;
    }
    EXPECT_GT(faces, 10000);
    // Edges in four faces arise only where two sheets meet on a layer of ties (a closed surface
    // on each side of it): counted, not forbidden.
    std::printf("edges shared by two sheets on ties: %ld over %ld faces\n", pinched, faces);
}

TEST_F(Cubes, NothingAboveTheLevelMeshesEmpty)
{
    // A mask at its maximum: every sample a tie or below, so nothing is inside.
    const std::vector<float> mask = mask_volume(8, 11);
    const welded_mesh m = mesh_whole(cube_grid(0.0f, 7.0f, 7), bind_volume(mask, 8, 1.0f));
    EXPECT_EQ(m.nfaces, 0u);
    EXPECT_EQ(m.nvertices, 0u);
    EXPECT_EQ(m.ntop, 0u);
}

TEST_F(Cubes, TwoBlobsMeetingOnATieShareItsVertex)
{
    // Inside at (1, 1, 1) and (3, 1, 1), the tie between them at (2, 1, 1), outside elsewhere: two
    // closed octahedra whose vertex on the tie is one vertex of both (a pinch point).
    const int n = 5;
    std::vector<float> v((std::size_t)n * n * n, -1.0f);
    v[1 + n * (1 + n * 1)] = 1.0f;
    v[3 + n * (1 + n * 1)] = 1.0f;
    v[2 + n * (1 + n * 1)] = 0.0f;
    const welded_mesh m = mesh_whole(cube_grid(0.0f, 4.0f, 4), bind_volume(v, n, 0.0f));
    const census c = count(m);
    EXPECT_EQ(m.nfaces, 16u);
    EXPECT_EQ(m.nvertices, 11u);
    EXPECT_EQ(c.unpaired, 0);
    EXPECT_EQ(c.repeated, 0);
    EXPECT_EQ(c.euler, 3) << "two spheres sharing one vertex";
    int on_tie = 0;
    for (std::size_t i = 0; i < m.nvertices; ++i)
        if (m.xyz[3 * i] == 2.0f && m.xyz[3 * i + 1] == 1.0f && m.xyz[3 * i + 2] == 1.0f) {
            ++on_tie;
            long uses = 0;
            for (std::size_t t = 0; t < 3 * m.nfaces; ++t)
                uses += m.faces[t] == i ? 1 : 0;
            EXPECT_EQ(uses, 8) << "four faces of each octahedron";
        }
    EXPECT_EQ(on_tie, 1);
    // Each octahedron reaches 0.5 from its centre but 1 toward the tie: (4 / 6) (1 + 0.5) 0.25.
    EXPECT_NEAR(c.volume, 2.0 * 0.25, 1e-12);
}

TEST_F(Cubes, RefusesWhatItCannotMesh)
{
    const marchingtet_pars g = cube_grid(-1.0f, 1.0f, 8);
    const fields::sphere_field f{0.25f};
    welded_mesh lower;
    std::string error;
    ASSERT_TRUE(cubes::cubes_mesh_field(g, f, mt_slab{0, 4}, weld_border(), 0, weld_orientation::inward, lower, error))
        << error;
    ASSERT_GT(lower.ntop, 1u);
    const weld_border top = lower.top_border();
    std::vector<std::uint64_t> fewer(top.keys, top.keys + top.n - 1), shifted(top.keys, top.keys + top.n);
    shifted.back() += 1;
    std::vector<std::uint64_t> reversed(top.keys, top.keys + top.n);
    std::reverse(reversed.begin(), reversed.end());
    const struct {
        const char* name;
        marchingtet_pars grid;
        mt_slab slab;
        weld_border below;
        std::uint64_t first_vertex;
    } cases[] = {
        {"no cells", cube_grid(-1.0f, 1.0f, 0), mt_slab{0, 1}, weld_border(), 0},
        {"slab below the grid", g, mt_slab{-1, 4}, weld_border(), 0},
        {"slab beyond the grid", g, mt_slab{6, 3}, weld_border(), 0},
        {"empty slab", g, mt_slab{2, 0}, weld_border(), 0},
        {"border of another plane", g, mt_slab{5, 3}, top, 0},
        {"border keys not increasing", g, mt_slab{4, 4}, weld_border{reversed.data(), reversed.size(), 0}, 0},
        {"border missing a vertex", g, mt_slab{4, 4}, weld_border{fewer.data(), fewer.size(), 0}, 0},
        {"border with another vertex", g, mt_slab{4, 4}, weld_border{shifted.data(), shifted.size(), 0}, 0},
        {"border numbers beyond 32 bits", g, mt_slab{4, 4}, weld_border{top.keys, top.n, 0xffffffffULL - 1}, 0},
        {"vertex numbers beyond 32 bits", g, mt_slab{4, 4}, top, 0xffffffffULL - 10},
        {"keys beyond 64 bits", cube_grid(-1.0f, 1.0f, 2000000), mt_slab{0, 1}, weld_border(), 0},
        {"rows beyond 32-bit counts", [] {
             marchingtet_pars w = cube_grid(-1.0f, 1.0f, 1);
             w.nx = (1 << 26) + 1;
             return w;
         }(), mt_slab{0, 1}, weld_border(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        welded_mesh m;
        error.clear();
        EXPECT_FALSE(
            cubes::cubes_mesh_field(c.grid, f, c.slab, c.below, c.first_vertex, weld_orientation::inward, m, error));
        EXPECT_EQ(error.rfind("cubes: ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(m.nvertices, 0u);
        EXPECT_EQ(m.nfaces, 0u);
        EXPECT_EQ(qelcu_host::live_allocations(), live_before_);
    }
}

TEST_F(Cubes, EveryAllocationCanFailCleanly)
{
    // The upper slab of a split grid, with a border, so that every step allocates.
    const marchingtet_pars g = cube_grid(-1.2f, 1.2f, 20);
    const fields::sphere_field f{0.5f};
    welded_mesh lower, expected;
    std::string error;
    ASSERT_TRUE(
        cubes::cubes_mesh_field(g, f, mt_slab{0, 9}, weld_border(), 0, weld_orientation::outward, lower, error));
    ASSERT_TRUE(cubes::cubes_mesh_field(g, f, mt_slab{9, 11}, lower.top_border(), lower.nvertices,
                                        weld_orientation::outward, expected, error));
    mesh_bytes want;
    want.add(expected);
    int failures = 0;
    for (int k = 1; k < 60; ++k) {
        SCOPED_TRACE(k);
        welded_mesh m;
        error.clear();
        qelcu_host::fail_allocation(k);
        const bool ok = cubes::cubes_mesh_field(g, f, mt_slab{9, 11}, lower.top_border(), lower.nvertices,
                                                weld_orientation::outward, m, error);
        qelcu_host::fail_allocation(0);
        cudaGetLastError();
        EXPECT_EQ(qelcu_host::live_allocations(), live_before_);
        if (ok) {
            mesh_bytes got;
            got.add(m);
            EXPECT_TRUE(got == want);
            break;
        }
        ++failures;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(m.nfaces, 0u);
    }
    EXPECT_GE(failures, 15) << "each of the pipeline's allocations made to fail";
}

// The table: every case and choice closes into loops (the build checks it and throws), and a cell
// with no ambiguous face has one triangle per crossing less two per loop, as marching cubes.
TEST(CubesTable, CasesWithoutAmbiguityHaveTheClassicCounts)
{
    const std::vector<std::uint16_t>& w = cubes::cubes_table_words();
    const cubes::cubes_table_layout shape = cubes::cubes_table_shape();
    ASSERT_EQ(w.size(), (std::size_t)(256 + shape.nvariants + 1 + shape.ntriangles));
    EXPECT_LE(shape.max_cell_triangles, 12);
    // Single corners, an edge, a face of four, and their complements.
    const struct {
        int inside, triangles;
    } cases[] = {{0x01, 1}, {0xfe, 1}, {0x03, 2}, {0x0f, 2}, {0x07, 3}, {0x17, 4}, {0x00, 0}, {0xff, 0}};
    for (const auto& c : cases) {
        const unsigned entry = w[(std::size_t)c.inside];
        EXPECT_EQ(entry >> 10, 0u) << c.inside;
        const unsigned v = entry & 1023u;
        EXPECT_EQ((int)(w[256 + v + 1] - w[256 + v]), c.triangles) << c.inside;
    }
}

} // namespace
