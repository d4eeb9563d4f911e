// The weld: closed surfaces come out closed and consistently oriented, cut surfaces have their
// boundary on the box, the faces are the soup's triangles with shared vertices, slabs add up to
// the whole, every worker count gives the same bytes, and every failure is clean.
#include "mesh_run_support.hpp"
#include "test_support.hpp"

#include "fields/sphere_field.hpp"
#include "fields/torus_field.hpp"
#include "hostrt/qelcu_sort.hpp"
#include "levelset/mesh_field.hpp"
#include "weld/weld_mesh.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

using namespace qelcuda;
using fractallevelset::marchingtet_pars;
using fractallevelset::mt_slab;
using qelcu_test::capture_stdout;
using qelcu_test::status_of;
using weld::weld_orientation;
using weld::welded_mesh;

namespace {

constexpr double pi = 3.14159265358979323846;

using qelcu_test::box_grid;

marchingtet_pars cube_grid(float lo, float hi, int n)
{
    return box_grid(lo, lo, lo, hi, hi, hi, n, n, n);
}

// One field of the tests: a sphere (squared radius level) or the torus (R 0.6, r 0.25).
struct test_field {
    bool torus;
    float level;
};

template <class Fn>
auto with_field(const test_field& f, Fn&& fn)
{
    if (f.torus)
        return fn(fields::torus_field{});
    return fn(fields::sphere_field{f.level});
}

welded_mesh weld_whole(const marchingtet_pars& g, const test_field& f, weld_orientation o)
{
    welded_mesh m;
    std::string error;
    const bool ok = with_field(f, [&](const auto& field) { return status_of(weld::weld_mesh_field(g, field, o, m), error); });
    EXPECT_TRUE(ok) << error;
    return m;
}

std::array<double, 3> vertex(const welded_mesh& m, std::uint32_t i)
{
    return {m.xyz[3 * i], m.xyz[3 * i + 1], m.xyz[3 * i + 2]};
}

std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

std::array<double, 3> sub(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// The combinatorics and measures of a mesh whose vertex numbers start at 0.
struct mesh_census {
    long unpaired = 0;        // directed edges whose reverse no face has (boundary edges)
    long repeated = 0;        // directed edges that two faces share (inconsistent or non-manifold)
    long degenerate = 0;      // faces with a repeated vertex number
    long out_of_range = 0;    // vertex numbers beyond the mesh
    long unused = 0;          // vertices no face uses
    long edges = 0;           // undirected edges
    long euler = 0;           // V - E + F
    double volume = 0.0;      // signed, enclosed by the faces' winding
    double area = 0.0;
    std::vector<std::array<std::uint32_t, 2>> boundary; // the unpaired directed edges
};

mesh_census census(const welded_mesh& m)
{
    mesh_census c;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    std::vector<char> used(m.nvertices, 0);
    for (std::size_t t = 0; t < m.nfaces; ++t) {
        const std::uint32_t* f = &m.faces[3 * t];
        if (f[0] >= m.nvertices || f[1] >= m.nvertices || f[2] >= m.nvertices) {
            ++c.out_of_range;
            continue;
        }
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2])
            ++c.degenerate;
        for (int k = 0; k < 3; ++k) {
            used[f[k]] = 1;
            ++directed[{f[k], f[(k + 1) % 3]}];
        }
        const auto a = vertex(m, f[0]), b = vertex(m, f[1]), d = vertex(m, f[2]);
        const auto n = cross(sub(b, a), sub(d, a));
        c.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const auto bc = cross(b, d);
        c.volume += (a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2]) / 6.0;
    }
    for (const auto& e : directed) {
        if (e.second > 1)
            ++c.repeated;
        const bool paired = directed.count({e.first.second, e.first.first}) != 0;
        if (!paired)
            c.boundary.push_back({e.first.first, e.first.second});
        c.edges += paired ? (e.first.first < e.first.second ? 1 : 0) : 1;
    }
    c.unpaired = (long)c.boundary.size();
    for (char u : used)
        c.unused += u ? 0 : 1;
    c.euler = (long)m.nvertices - c.edges + (long)m.nfaces;
    return c;
}

// Components of the graph of the given edges over n vertices.
long components(std::size_t n, const std::vector<std::array<std::uint32_t, 2>>& edges)
{
    std::vector<std::uint32_t> parent(n);
    for (std::size_t i = 0; i < n; ++i)
        parent[i] = (std::uint32_t)i;
    auto root = [&](std::uint32_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    std::vector<char> touched(n, 0);
    for (const auto& e : edges) {
        touched[e[0]] = touched[e[1]] = 1;
        parent[root(e[0])] = root(e[1]);
    }
    long count = 0;
    for (std::size_t i = 0; i < n; ++i)
        count += touched[i] && root((std::uint32_t)i) == i ? 1 : 0;
    return count;
}

// A face as the coordinates of its three vertices, in its order.
using face_coords = std::array<float, 9>;

std::vector<face_coords> face_list(const welded_mesh& m, const std::vector<float>& xyz)
{
    std::vector<face_coords> faces(m.nfaces);
    for (std::size_t t = 0; t < m.nfaces; ++t)
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                faces[t][3 * k + c] = xyz[3 * (std::size_t)m.faces[3 * t + k] + c];
    return faces;
}

std::vector<float> vertex_list(const welded_mesh& m)
{
    return std::vector<float>(m.xyz.get(), m.xyz.get() + 3 * m.nvertices);
}

std::vector<std::uint64_t> key_list(const welded_mesh& m)
{
    return std::vector<std::uint64_t>(m.keys.get(), m.keys.get() + m.nvertices);
}

std::vector<std::uint32_t> face_numbers(const welded_mesh& m)
{
    return std::vector<std::uint32_t>(m.faces.get(), m.faces.get() + 3 * m.nfaces);
}

class Weld : public qelcu_test::DeviceMemoryGuard {};

// ---- closed surfaces ---------------------------------------------------------------------

struct closed_case {
    const char* name;
    marchingtet_pars grid;
    test_field field;
    long euler;
    double volume, area; // of the exact surface
};

TEST_F(Weld, ClosedSurfacesAreClosedOrientedManifolds)
{
    const double r2 = 0.5, r1 = 0.25;
    const double R = 0.6, r = 0.25;
    const double sphere_v = 4.0 / 3.0 * pi * std::pow(r2, 1.5), sphere_a = 4.0 * pi * r2;
    const double small_v = 4.0 / 3.0 * pi * std::pow(r1, 1.5), small_a = 4.0 * pi * r1;
    const double torus_v = 2.0 * pi * pi * R * r * r, torus_a = 4.0 * pi * pi * R * r;
    const closed_case cases[] = {
        {"coarse sphere", cube_grid(-1.2f, 1.2f, 16), {false, 0.5f}, 2, sphere_v, sphere_a},
        {"default run", cube_grid(-1.2f, 1.2f, 125), {false, 0.5f}, 2, sphere_v, sphere_a},
        {"zeros on sample points", cube_grid(-1.0f, 1.0f, 8), {false, 0.25f}, 2, small_v, small_a},
        {"zeros on sample points, finer", cube_grid(-1.0f, 1.0f, 32), {false, 0.25f}, 2, small_v, small_a},
        {"off-centre uneven box", box_grid(-0.9f, -1.1f, -0.8f, 1.3f, 1.0f, 1.2f, 23, 31, 17), {false, 0.5f}, 2,
         sphere_v, sphere_a},
        {"torus", cube_grid(-1.2f, 1.2f, 60), {true, 0.0f}, 0, torus_v, torus_a},
    };
    for (const closed_case& c : cases) {
        SCOPED_TRACE(c.name);
        const welded_mesh m = weld_whole(c.grid, c.field, weld_orientation::outward);
        ASSERT_GT(m.nfaces, 0u);
        const mesh_census s = census(m);
        EXPECT_EQ(s.out_of_range, 0);
        EXPECT_EQ(s.degenerate, 0);
        EXPECT_EQ(s.unpaired, 0) << "every edge has a face on either side";
        EXPECT_EQ(s.repeated, 0) << "and the two run along it in opposite directions";
        EXPECT_EQ(s.unused, 0);
        EXPECT_EQ(s.euler, c.euler);
        // Discretisation: linear interpolation along an edge of length l misplaces a vertex by
        // about l^2 / (8 r), and a flat face cuts a chord of about that depth, so volume and area
        // are off by a relative error of order (h / r)^2 (h the largest cell step, r the smallest
        // radius of curvature): measured -0.28 (h / r)^2 for the volume and -0.14 for the area
        // over these cases. Bound: 0.5 (h / r)^2.
        const double h = std::max({(c.grid.box_max.x - c.grid.box_min.x) / c.grid.nx,
                                   (c.grid.box_max.y - c.grid.box_min.y) / c.grid.ny,
                                   (c.grid.box_max.z - c.grid.box_min.z) / c.grid.nz});
        const double rmin = c.field.torus ? r : std::sqrt((double)c.field.level);
        const double tol = 0.5 * (h / rmin) * (h / rmin);
        EXPECT_GT(s.volume, 0.0);
        EXPECT_NEAR(s.volume / c.volume, 1.0, tol);
        EXPECT_NEAR(s.area / c.area, 1.0, tol);
    }
}

TEST_F(Weld, ZerosOnSamplePointsAreSharedVertices)
{
    // Box +-1, 8 cells, radius 0.5: the surface passes through the corners (+-0.5, 0, 0) and
    // their permutations, where the field is exactly zero; each is one vertex of all its faces.
    const marchingtet_pars g = cube_grid(-1.0f, 1.0f, 8);
    const welded_mesh m = weld_whole(g, {false, 0.25f}, weld_orientation::outward);
    const weld::weld_lattice lat = weld::weld_lattice::of_cells(g.nx, g.ny);
    int points = 0;
    for (std::size_t i = 0; i < m.nvertices; ++i) {
        if ((m.keys[i] & weld::weld_code_mask) != weld::weld_point_code)
            continue;
        ++points;
        const weld::weld_edge e = lat.decode(m.keys[i]);
        EXPECT_EQ(e.dx, 0);
        const double x = m.xyz[3 * i], y = m.xyz[3 * i + 1], z = m.xyz[3 * i + 2];
        EXPECT_EQ(x * x + y * y + z * z, 0.25);
        long faces = 0;
        for (std::size_t t = 0; t < 3 * m.nfaces; ++t)
            faces += m.faces[t] == i ? 1 : 0;
        EXPECT_GE(faces, 3);
    }
    EXPECT_EQ(points, 6);
}

// ---- surfaces cut by the box -----------------------------------------------------------------

struct cut_case {
    const char* name;
    marchingtet_pars grid;
    long loops; // boundary curves
};

TEST_F(Weld, SurfaceCutByTheBoxHasItsBoundaryOnTheBoxFaces)
{
    const cut_case cases[] = {
        // The sphere of radius 0.707 pokes out of all six faces of the box +-0.6.
        {"six caps cut off", cube_grid(-0.6f, 0.6f, 24), 6},
        // The part of it in a box off the origin is a disc.
        {"one patch", box_grid(0.1f, 0.05f, 0.2f, 1.0f, 0.9f, 1.1f, 19, 17, 21), 1},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        const welded_mesh m = weld_whole(c.grid, {false, 0.5f}, weld_orientation::outward);
        const mesh_census s = census(m);
        EXPECT_EQ(s.degenerate, 0);
        EXPECT_EQ(s.repeated, 0);
        ASSERT_GT(s.unpaired, 0);
        EXPECT_EQ(components(m.nvertices, s.boundary), c.loops);
        EXPECT_EQ(s.euler, 2 - c.loops) << "a sphere with that many holes";
        // The box faces where the cells put them: lower corner, and lower + n * step.
        const float lo[3] = {c.grid.box_min.x, c.grid.box_min.y, c.grid.box_min.z};
        const float step[3] = {(c.grid.box_max.x - lo[0]) / (float)c.grid.nx,
                               (c.grid.box_max.y - lo[1]) / (float)c.grid.ny,
                               (c.grid.box_max.z - lo[2]) / (float)c.grid.nz};
        const int n[3] = {c.grid.nx, c.grid.ny, c.grid.nz};
        long off_box = 0;
        for (const auto& e : s.boundary) {
            bool on_one_face = false;
            for (int a = 0; a < 3; ++a) {
                const float hi = lo[a] + (float)n[a] * step[a];
                const float u = m.xyz[3 * e[0] + a], v = m.xyz[3 * e[1] + a];
                on_one_face |= (u == lo[a] && v == lo[a]) || (u == hi && v == hi);
            }
            off_box += on_one_face ? 0 : 1;
        }
        EXPECT_EQ(off_box, 0) << "boundary edges off the box faces";
    }
}

// ---- the soup's triangles ----------------------------------------------------------------

TEST_F(Weld, FacesAreTheSoupsTrianglesWithoutTheCollapsedOnes)
{
    const struct {
        const char* name;
        marchingtet_pars grid;
        test_field field;
    } cases[] = {
        {"sphere", cube_grid(-1.2f, 1.2f, 40), {false, 0.5f}},
        {"zeros on sample points", cube_grid(-1.0f, 1.0f, 8), {false, 0.25f}},
        {"torus, uneven box", box_grid(-1.1f, -1.3f, -0.5f, 1.0f, 1.2f, 0.45f, 37, 29, 13), {true, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const welded_mesh m = weld_whole(c.grid, c.field, weld_orientation::inward);
        std::vector<float> soup;
        long count = -1;
        with_field(c.field, [&](const auto& field) {
            fractallevelset::bagoftriangles bag;
            capture_stdout([&] { count = fractallevelset::mt_mesh_field(c.grid, field, &bag); });
            soup.assign(bag.trianglebuffer.data, bag.trianglebuffer.data + 9 * (count > 0 ? count : 0));
            return 0;
        });
        ASSERT_GT(count, 0);
        // The soup interpolates each edge in its tetrahedron's order, the weld in one canonical
        // order: the same two floats per end, added in another order, differ by a few ulp.
        const float tol = 8.0f * FLT_EPSILON * 1.3f;
        auto near = [&](const float* p, const float* q) {
            return std::fabs(p[0] - q[0]) <= tol && std::fabs(p[1] - q[1]) <= tol && std::fabs(p[2] - q[2]) <= tol;
        };
        std::size_t t = 0;
        long collapsed = 0, unmatched = 0;
        for (long i = 0; i < count; ++i) {
            const float* s = &soup[9 * (std::size_t)i];
            if (t < m.nfaces) {
                float w[9];
                for (int k = 0; k < 3; ++k)
                    for (int a = 0; a < 3; ++a)
                        w[3 * k + a] = m.xyz[3 * (std::size_t)m.faces[3 * t + k] + a];
                if (near(s, w) && near(s + 3, w + 3) && near(s + 6, w + 6)) {
                    ++t;
                    continue;
                }
            }
            // A collapsed triangle: two of its corners are one point.
            if (near(s, s + 3) || near(s + 3, s + 6) || near(s, s + 6))
                ++collapsed;
            else
                ++unmatched;
        }
        EXPECT_EQ(unmatched, 0);
        EXPECT_EQ(t, m.nfaces) << "welded faces left over";
        EXPECT_EQ((long)m.nfaces + collapsed, count);
    }
}

// ---- determinism ---------------------------------------------------------------------------

TEST_F(Weld, SameBytesForEveryWorkerCount)
{
    const int all = qelcu_host::worker_count();
    const marchingtet_pars g = cube_grid(-1.2f, 1.2f, 100);
    const welded_mesh ref = weld_whole(g, {false, 0.5f}, weld_orientation::outward);
    ASSERT_GT(ref.nvertices * 3, std::size_t(1) << 17) << "enough keys for several sort chunks";
    for (int workers : {1, 2, 7, all}) {
        SCOPED_TRACE(workers);
        qelcu_host::set_worker_count(workers);
        const welded_mesh m = weld_whole(g, {false, 0.5f}, weld_orientation::outward);
        EXPECT_EQ(vertex_list(m), vertex_list(ref));
        EXPECT_EQ(face_numbers(m), face_numbers(ref));
        EXPECT_EQ(key_list(m), key_list(ref));
    }
    qelcu_host::set_worker_count(all);
}

// ---- slabs -------------------------------------------------------------------------------

struct slab_case {
    const char* name;
    marchingtet_pars grid;
    test_field field;
    std::vector<long> cuts; // z-layers where a new slab starts
    bool upper_owns;        // a zero sample point in a bottom plane that only the slab above uses
};

TEST_F(Weld, SlabBySlabIsTheWhole)
{
    const slab_case cases[] = {
        // Slab borders through the zero sample points at z = -0.5 (layer 2), 0 (layer 4) and 0.5
        // (layer 6). The pole (0, 0, -0.5) has only cells above it touching the surface: the
        // slab above the border owns it.
        {"zeros on the borders", cube_grid(-1.0f, 1.0f, 8), {false, 0.25f}, {2, 4, 6}, true},
        {"uneven slabs, one layer thin", box_grid(-0.9f, -1.1f, -0.8f, 1.3f, 1.0f, 1.2f, 23, 31, 37),
         {false, 0.5f}, {1, 2, 13, 30, 36}, false},
        {"torus", cube_grid(-1.2f, 1.2f, 40), {true, 0.0f}, {10, 20, 21}, false},
    };
    for (const slab_case& c : cases) {
        SCOPED_TRACE(c.name);
        const welded_mesh whole = weld_whole(c.grid, c.field, weld_orientation::outward);
        std::vector<long> starts = {0};
        starts.insert(starts.end(), c.cuts.begin(), c.cuts.end());
        starts.push_back(c.grid.nz);
        std::vector<welded_mesh> slabs(starts.size() - 1);
        std::vector<float> xyz;
        std::uint64_t before = 0;
        long upper_owned = 0; // vertices in a slab's bottom plane that the slab below does not have
        for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
            const mt_slab slab{starts[s], starts[s + 1] - starts[s]};
            const weld::weld_border below = s == 0 ? weld::weld_border() : slabs[s - 1].top_border();
            std::string error;
            const bool ok = with_field(c.field, [&](const auto& field) {
                return status_of(weld::weld_mesh_field(c.grid, field, slab, below, before, weld_orientation::outward, slabs[s]), error);
            });
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(slabs[s].first_vertex, before);
            const weld::weld_lattice lat = weld::weld_lattice::of_cells(c.grid.nx, c.grid.ny);
            for (std::size_t i = 0; i < slabs[s].nvertices; ++i)
                upper_owned += s > 0 && weld::weld_half_layer(lat, slabs[s].keys[i]) == 4 * (std::uint64_t)slab.z0;
            before += slabs[s].nvertices;
            xyz.insert(xyz.end(), slabs[s].xyz.get(), slabs[s].xyz.get() + 3 * slabs[s].nvertices);
        }
        ASSERT_EQ(before, whole.nvertices) << "each shared vertex once";
        EXPECT_EQ(upper_owned > 0, c.upper_owns);
        std::vector<face_coords> parts;
        for (const welded_mesh& m : slabs) {
            const std::vector<face_coords> f = face_list(m, xyz);
            parts.insert(parts.end(), f.begin(), f.end());
        }
        std::vector<face_coords> all = face_list(whole, vertex_list(whole));
        std::sort(parts.begin(), parts.end());
        std::sort(all.begin(), all.end());
        EXPECT_TRUE(parts == all) << "the faces as coordinates, as multisets";
        std::vector<float> sorted_parts = xyz, sorted_whole = vertex_list(whole);
        auto by_vertex = [](std::vector<float>& v) {
            std::vector<std::array<float, 3>> p(v.size() / 3);
            std::memcpy(p.data(), v.data(), v.size() * sizeof(float));
            std::sort(p.begin(), p.end());
            return p;
        };
        EXPECT_TRUE(by_vertex(sorted_parts) == by_vertex(sorted_whole)) << "the vertices, as multisets";
    }
}

// ---- failures ----------------------------------------------------------------------------

TEST_F(Weld, RefusesWhatItCannotWeld)
{
    const marchingtet_pars g = cube_grid(-1.0f, 1.0f, 8);
    const welded_mesh lower = [&] {
        welded_mesh m;
        std::string error;
        EXPECT_TRUE(status_of(weld::weld_mesh_field(g, fields::sphere_field{0.25f}, mt_slab{0, 4}, weld::weld_border(), 0,
                                          weld_orientation::inward, m), error))
            << error;
        return m;
    }();
    ASSERT_GT(lower.ntop, 1u);
    const weld::weld_border top = lower.top_border();
    std::vector<std::uint64_t> reversed(top.keys, top.keys + top.n);
    std::reverse(reversed.begin(), reversed.end());
    const std::uint64_t other_plane = lower.keys[0];
    const struct {
        const char* name;
        mt_slab slab;
        weld::weld_border below;
        std::uint64_t first_vertex;
    } cases[] = {
        {"slab below the grid", mt_slab{-1, 4}, weld::weld_border(), 0},
        {"slab beyond the grid", mt_slab{6, 3}, weld::weld_border(), 0},
        {"empty slab", mt_slab{2, 0}, weld::weld_border(), 0},
        {"border of another plane", mt_slab{5, 3}, top, 0},
        {"border keys not increasing", mt_slab{4, 4}, weld::weld_border{reversed.data(), reversed.size(), 0}, 0},
        {"border key off the plane", mt_slab{4, 4}, weld::weld_border{&other_plane, 1, 0}, 0},
        {"border numbers beyond 32 bits", mt_slab{4, 4}, weld::weld_border{top.keys, top.n, 0xffffffffULL - 1}, 0},
        {"vertex numbers beyond 32 bits", mt_slab{4, 4}, top, 0xffffffffULL - 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        welded_mesh m;
        std::string error;
        EXPECT_FALSE(status_of(weld::weld_mesh_field(g, fields::sphere_field{0.25f}, c.slab, c.below, c.first_vertex,
                                           weld_orientation::inward, m), error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(m.nvertices, 0u);
        EXPECT_EQ(m.nfaces, 0u);
        EXPECT_EQ(qelcu_host::live_allocations(), live_before_);
    }
}

TEST_F(Weld, EveryAllocationCanFailCleanly)
{
    // The upper slab of a split grid, with a border: every step of the pipeline allocates.
    const marchingtet_pars g = cube_grid(-1.2f, 1.2f, 30);
    const fields::sphere_field f{0.5f};
    welded_mesh lower;
    std::string error;
    ASSERT_TRUE(status_of(weld::weld_mesh_field(g, f, mt_slab{0, 12}, weld::weld_border(), 0, weld_orientation::outward, lower), error));
    welded_mesh expected;
    ASSERT_TRUE(status_of(weld::weld_mesh_field(g, f, mt_slab{12, 18}, lower.top_border(), lower.nvertices,
                                      weld_orientation::outward, expected), error));
    int failures = 0;
    for (int k = 1; k < 100; ++k) {
        SCOPED_TRACE(k);
        welded_mesh m;
        error.clear();
        qelcu_host::fail_allocation(k);
        const bool ok = status_of(weld::weld_mesh_field(g, f, mt_slab{12, 18}, lower.top_border(), lower.nvertices,
                                              weld_orientation::outward, m), error);
        qelcu_host::fail_allocation(0);
        cudaGetLastError();
        EXPECT_EQ(qelcu_host::live_allocations(), live_before_);
        if (ok) {
            EXPECT_EQ(vertex_list(m), vertex_list(expected));
            EXPECT_EQ(face_numbers(m), face_numbers(expected));
            break;
        }
        ++failures;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(m.nfaces, 0u);
    }
    EXPECT_GE(failures, 10) << "the pipeline's allocations, each made to fail";
}

// ---- one tetrahedron ------------------------------------------------------------------------

TEST_F(Weld, CountFromSignsIsWhatTheFillEmitsForEverySignPattern)
{
    // The fill writes where the counting pass said it would: a count that differs from the
    // triangles emitted writes past a thread's share.
    const int v[4] = {0, 1, 2, 3};
    for (int p = 0; p < 81; ++p) {
        const int s[4] = {p % 3 - 1, p / 3 % 3 - 1, p / 9 % 3 - 1, p / 27 % 3 - 1};
        const float f[4] = {0.5f * (float)s[0], 0.25f * (float)s[1], 2.0f * (float)s[2], 1.0f * (float)s[3]};
        int emitted = 0;
        auto emit = [&](const weld::weld_ref& a, const weld::weld_ref& b, const weld::weld_ref& c) {
            ++emitted;
            EXPECT_FALSE(a == b || b == c || a == c);
        };
        weld::weld_tet_triangles(v, f, emit);
        EXPECT_EQ(weld::weld_tet_count(s[0], s[1], s[2], s[3]), emitted)
            << "signs " << s[0] << " " << s[1] << " " << s[2] << " " << s[3];
    }
}

// ---- the key sort --------------------------------------------------------------------------

TEST_F(Weld, SortUniqueKeysMatchesStdSortAndUnique)
{
    std::mt19937_64 rng(12345);
    const struct {
        const char* name;
        std::size_t n;
        std::uint64_t mask; // bits the random keys may have
        std::uint64_t base;
    } cases[] = {
        {"one key", 1, ~0ULL, 0},
        {"all equal", 300000, 0, 0x123456789ULL},
        {"full 64 bits, several chunks", 700000, ~0ULL, 0},
        {"few bits, many repeats", 500000, 0x3ffULL, 0},
        {"varying only in high digits", 400000, 0xfff0000000000000ULL, 0x5555},
        {"sparse digits", 333333, 0x00f000000f00000fULL, 1ULL << 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> keys(c.n);
        for (auto& k : keys)
            k = c.base | (rng() & c.mask);
        std::vector<std::uint64_t> expected = keys;
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        std::uint64_t* dev = nullptr;
        ASSERT_EQ(cudaMalloc((void**)&dev, c.n * sizeof(std::uint64_t)), cudaSuccess);
        cudaMemcpy(dev, keys.data(), c.n * sizeof(std::uint64_t), cudaMemcpyHostToDevice);
        std::size_t nunique = 0;
        std::string error;
        EXPECT_TRUE(qelcu_sort_unique_keys(dev, c.n, nunique, error)) << error;
        std::vector<std::uint64_t> got(nunique);
        cudaMemcpy(got.data(), dev, nunique * sizeof(std::uint64_t), cudaMemcpyDeviceToHost);
        cudaFree(dev);
        EXPECT_TRUE(got == expected);
    }
}

} // namespace
