// The cell decomposition, the marching-tetrahedra rules and the per-cell count, fill and area.
#include "test_cell_support.hpp"
#include "test_support.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "levelset/mtcube.hpp"
#include "levelset/tet_rules.hpp"
#include "levelset/tetrahedron.hpp"

namespace {

using namespace qelcuda::fractallevelset;
using qelcu_test::bits;
using qelcu_test::same_bits;
using qelcu_test::same_number;
using qelcuda::cuvec3f;

// NaN compares false with zero in both directions, so as a field value it is neither positive nor
// negative. The tests below use it as a third kind of zero and as a filler that a computed value
// should replace.
const float qnan = std::numeric_limits<float>::quiet_NaN();

// Sample points of a cell by axis choice: L lower corner, U upper corner, M midpoint.
const char* const sample_points[15] = {"LLL", "ULL", "UUL", "LUL", "LLU", "ULU", "UUU", "LUU",
                                       "MMM", "MLM", "MUM", "LMM", "UMM", "MML", "MMU"};

// Expected point indices of the 24 tetrahedra. A row holds the cell centre 8, a face centre (9 to
// 14) and two neighbouring corners of that face, four rows to a face. The order of the last two
// corners fixes the sign of the volume: row 0 on the unit cell has edge vectors (0,-0.5,0),
// (-0.5,-0.5,-0.5) and (0.5,-0.5,-0.5) from the centre, with triple product 0.25 and so volume
// 0.25/6 = 1/24. Swapping two entries would make it negative.
const int tet_rows[24][4] = {
    {8, 9, 0, 1},   {8, 9, 1, 5},   {8, 9, 5, 4},   {8, 9, 4, 0},   {8, 10, 2, 3},  {8, 10, 3, 7},
    {8, 10, 7, 6},  {8, 10, 6, 2},  {8, 11, 3, 0},  {8, 11, 0, 4},  {8, 11, 4, 7},  {8, 11, 7, 3},
    {8, 12, 1, 2},  {8, 12, 2, 6},  {8, 12, 6, 5},  {8, 12, 5, 1},  {8, 13, 1, 0},  {8, 13, 0, 3},
    {8, 13, 3, 2},  {8, 13, 2, 1},  {8, 14, 5, 6},  {8, 14, 6, 7},  {8, 14, 7, 4},  {8, 14, 4, 5},
};

// Any letter other than L or U falls through to the midpoint. The sum is halved in this exact form
// because the results are compared bit by bit.
float axis_value(char which, float l, float u)
{
    return which == 'L' ? l : which == 'U' ? u : (l + u) * 0.5f;
}

// Builds the point from the letter table, independently of get_point. For k = 9 the letters MLM
// give (0.5, 0, 0.5) on the unit cell. There is no range check, so k must lie in 0 to 14.
cuvec3f expected_point(const mtcube& c, int k)
{
    const char* s = sample_points[k];
    return cuvec3f(axis_value(s[0], c.lower_corner.x, c.upper_corner.x),
                   axis_value(s[1], c.lower_corner.y, c.upper_corner.y),
                   axis_value(s[2], c.lower_corner.z, c.upper_corner.z));
}

// The field values stay as the default constructor leaves them, so a test that sets just a few of
// them relies on the rest being zero.
mtcube make_cube(const cuvec3f& l, const cuvec3f& u)
{
    mtcube c;
    c.lower_corner = l;
    c.upper_corner = u;
    return c;
}

// Other tests build on this state: CentreAloneCoversTheCellSurfaceFacingIn sets one field value
// and needs the other fourteen to be zero.
TEST(Mtcube, DefaultIsZero)
{
    mtcube c;
    EXPECT_TRUE(same_bits(c.lower_corner, cuvec3f()));
    EXPECT_TRUE(same_bits(c.upper_corner, cuvec3f()));
    for (float f : c.fevals)
        EXPECT_TRUE(same_bits(f, 0.0f));
}

TEST(Mtcube, SamplePointsOfTheTable)
{
    const mtcube unit = make_cube(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
    EXPECT_TRUE(same_bits(unit.get_point(8), cuvec3f(0.5f, 0.5f, 0.5f)));
    EXPECT_TRUE(same_bits(unit.get_point(9), cuvec3f(0.5f, 0.0f, 0.5f)));
    EXPECT_TRUE(same_bits(unit.get_point(14), cuvec3f(0.5f, 0.5f, 1.0f)));
    // Midpoints as (L + U) * 0.5: 0.1 + 0.7 rounds up before the halving, unlike L + (U - L) * 0.5.
    const float l = 0.1f, u = 0.7f;
    // Guards the test itself: if both midpoint formulas rounded alike for these two numbers, the
    // bitwise comparison below could not tell which one get_point uses.
    ASSERT_NE(bits((l + u) * 0.5f), bits(l + (u - l) * 0.5f));
    const mtcube cells[] = {unit, make_cube(cuvec3f(l, -2.5f, 1e-3f), cuvec3f(u, -2.3f, 0.3f))};
    for (const mtcube& c : cells)
        for (int k = 0; k < 15; ++k)
            EXPECT_TRUE(same_bits(c.get_point(k), expected_point(c, k))) << "point " << k;
}

// Checks that the three views of a row agree: the indices, the field values picked by them, and
// the points. The values 10 to 24 are distinct and exact in float, so a value taken from the wrong
// point shows.
TEST(Mtcube, TetrahedronTableAndFieldValues)
{
    mtcube c = make_cube(cuvec3f(-0.25f, 0.5f, 1.0f), cuvec3f(0.75f, 0.875f, 1.5f));
    for (int k = 0; k < 15; ++k)
        c.fevals[k] = 10.0f + k;
    for (int j = 0; j < 24; ++j) {
        const tetrahedron_feinds fe = c.get_feinds(j);
        const tetrahedron t = c.get_tetrahedron(j);
        const cuvec3f* v[4] = {&t.p0, &t.p1, &t.p2, &t.p3};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(fe.inds[k], tet_rows[j][k]) << "row " << j;
            EXPECT_EQ(fe.fevals[k], 10.0f + tet_rows[j][k]) << "row " << j;
            EXPECT_TRUE(same_bits(*v[k], expected_point(c, tet_rows[j][k]))) << "row " << j;
        }
    }
}

// The cell is kept away from the origin, so none of its real sample points can be mistaken for the
// zero point expected for a bad index.
TEST(Mtcube, OutOfRangeIndicesGiveDefaults)
{
    mtcube c = make_cube(cuvec3f(1, 2, 3), cuvec3f(2, 3, 4));
    // Point 0 gets -1 rather than 0, which makes the fallback of get_feinds visible below.
    for (int k = 0; k < 15; ++k)
        c.fevals[k] = -1.0f - k;
    for (int k : {-1, 15, 100, -1000}) {
        EXPECT_TRUE(same_bits(c.get_point(k), cuvec3f())) << k;
    }
    for (int j : {-1, 24, 1000}) {
        const tetrahedron t = c.get_tetrahedron(j);
        EXPECT_TRUE(same_bits(t.p0, cuvec3f()) && same_bits(t.p1, cuvec3f()) && same_bits(t.p2, cuvec3f()) &&
                    same_bits(t.p3, cuvec3f()))
            << j;
        const tetrahedron_feinds fe = c.get_feinds(j);
        for (int k = 0; k < 4; ++k) {
            // A bad row yields index 0 four times, and the values follow those indices: they are
            // fevals[0], here -1, and not zeros.
            EXPECT_EQ(fe.inds[k], 0) << j;
            EXPECT_EQ(fe.fevals[k], -1.0f) << j;
        }
    }
}

TEST(Mtcube, TetrahedraArePositiveAndFillTheCell)
{
    const mtcube unit = make_cube(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
    // Summed in double, so that adding 24 volumes brings in little rounding beyond that of the
    // volumes themselves.
    double total = 0.0;
    for (int j = 0; j < 24; ++j) {
        tetrahedron t = unit.get_tetrahedron(j);
        EXPECT_EQ(t.volume_sign(), 1) << j;
        // The cell's volume split evenly: the base is a quarter of a unit face, 0.25, and the
        // height from the centre is 0.5, so 0.25 * 0.5 / 3 = 1/24.
        EXPECT_NEAR(t.volume(), 1.0 / 24.0, 1e-7) << j;
        total += t.volume();
        // The triangle (face centre, vertex 2, vertex 3) faces out of the cell.
        triangle f;
        f.p0 = t.p1;
        f.p1 = t.p2;
        f.p2 = t.p3;
        // From the cell centre to the face centre, which is the outward direction of that face.
        const cuvec3f out = t.p1 - t.p0;
        EXPECT_GT(qelcuda::cuvec3f_dot(f.normal(), out), 0.0f) << j;
    }
    EXPECT_NEAR(total, 1.0, 1e-6);
    // Lower above upper in one coordinate turns every tetrahedron over.
    const mtcube flipped = make_cube(cuvec3f(0, 1, 0), cuvec3f(1, 0, 1));
    for (int j = 0; j < 24; ++j) {
        tetrahedron t = flipped.get_tetrahedron(j);
        EXPECT_EQ(t.volume_sign(), -1) << j;
    }
}

TEST(Mtcube, EvalFunctionOverwritesAllValues)
{
    main_functionpars fp{64, 0.5f, 10.0f};
    mtcube c = make_cube(cuvec3f(0.6f, -0.1f, 0.2f), cuvec3f(0.62f, -0.08f, 0.22f));
    // Filled with NaN first, so that an entry which eval_function skipped would stay NaN and stand
    // out against the expected value.
    for (float& f : c.fevals)
        f = qnan;
    c.eval_function(fp);
    for (int k = 0; k < 15; ++k)
        EXPECT_TRUE(same_bits(c.fevals[k], main_function(expected_point(c, k), fp))) << k;
}

TEST(Mtcube, SharedFacesSampleTheSamePoints)
{
    // Corners set bitwise equal on the shared face; the face centres and values then agree.
    main_functionpars fp{64, 0.5f, 10.0f};
    // The three corners rise along each axis, l < m < u, so a cell from l to m can have a
    // neighbour on its upper x, y or z side.
    const cuvec3f l(0.1f, 0.3f, -0.7f), m(0.33f, 0.61f, -0.41f), u(0.57f, 0.9f, -0.1f);
    // Each entry is a cell, its upper neighbour along x, y or z in turn, and the index of the
    // common face centre as seen from either cell. Along x that is 12 (UMM) in the first and 11
    // (LMM) in the second.
    const struct {
        mtcube a, b;
        int face_a, face_b;
    } pairs[] = {
        {make_cube(l, m), make_cube(cuvec3f(m.x, l.y, l.z), cuvec3f(u.x, m.y, m.z)), 12, 11},
        {make_cube(l, m), make_cube(cuvec3f(l.x, m.y, l.z), cuvec3f(m.x, u.y, m.z)), 10, 9},
        {make_cube(l, m), make_cube(cuvec3f(l.x, l.y, m.z), cuvec3f(m.x, m.y, u.z)), 14, 13},
    };
    // Copied by value because eval_function writes into the cell and the table is const.
    for (auto p : pairs) {
        p.a.eval_function(fp);
        p.b.eval_function(fp);
        EXPECT_TRUE(same_bits(p.a.get_point(p.face_a), p.b.get_point(p.face_b)));
        EXPECT_TRUE(same_bits(p.a.fevals[p.face_a], p.b.fevals[p.face_b]));
    }
}

// ---- marching-tetrahedra rules

// A positively oriented tetrahedron with unequal edges, so that edge points depend on end order.
tetrahedron skew_tet()
{
    // The coordinates are mostly not exact in binary, which makes the interpolated points round
    // and lets a bitwise comparison notice a changed order of operations.
    tetrahedron t;
    t.p0 = cuvec3f(0.1f, 0.2f, 0.3f);
    t.p1 = cuvec3f(1.3f, 0.25f, 0.35f);
    t.p2 = cuvec3f(0.2f, 1.7f, 0.1f);
    t.p3 = cuvec3f(0.137f, 0.291f, 1.93f);
    return t;
}

// Vertex 0 is not set here; the worked examples need the default constructor to put it at the
// origin.
tetrahedron unit_tet()
{
    tetrahedron t;
    t.p1 = cuvec3f(1, 0, 0);
    t.p2 = cuvec3f(0, 1, 0);
    t.p3 = cuvec3f(0, 0, 1);
    return t;
}

// Returns a reference into t, so t must outlive the result. A k outside 0 to 2 gives vertex 3.
const cuvec3f& vertex(const tetrahedron& t, int k)
{
    return k == 0 ? t.p0 : k == 1 ? t.p1 : k == 2 ? t.p2 : t.p3;
}

// The edge point of the rules: w = fa/(fb-fa), pa*(w+1) + pb*((-fa)/(fb-fa)).
cuvec3f edge(const tetrahedron& t, const float* f, int a, int b)
{
    // With values -1 at a and 3 at b, w = -1/4, so the weights are 0.75 and 0.25 and the point
    // lies a quarter of the way from a to b. The ends need different values, or the division is by
    // zero. Swapping a and b names the same point in exact arithmetic but may change the last
    // bits.
    const float w = f[a] / (f[b] - f[a]);
    const float wa = w + 1.0f;
    const float wb = (-f[a]) / (f[b] - f[a]);
    const cuvec3f& pa = vertex(t, a);
    const cuvec3f& pb = vertex(t, b);
    return cuvec3f(pa.x * wa + pb.x * wb, pa.y * wa + pb.y * wb, pa.z * wa + pb.z * wb);
}

// Sets the values alone; the indices keep their defaults, since these tests pass the tetrahedron's
// points in directly.
tetrahedron_feinds feinds(const float* f)
{
    tetrahedron_feinds fe;
    for (int k = 0; k < 4; ++k)
        fe.fevals[k] = f[k];
    return fe;
}

// Three edge points "ab cd ef" of a triangle, each naming its ends in order.
triangle edge_triangle(const tetrahedron& t, const float* f, const char* edges)
{
    // The pairs start at characters 0, 3 and 6. The string must hold three pairs: an empty one
    // would be read past its end, so callers check the triangle count first.
    triangle r;
    cuvec3f* out[3] = {&r.p0, &r.p1, &r.p2};
    for (int i = 0; i < 3; ++i)
        *out[i] = edge(t, f, edges[3 * i] - '0', edges[3 * i + 1] - '0');
    return r;
}

// Compares corner by corner and bit by bit, so a triangle with the same corners starting from
// another one also fails. On failure both triangles are printed.
testing::AssertionResult same_triangle(const triangle& got, const triangle& want)
{
    if (same_bits(got.p0, want.p0) && same_bits(got.p1, want.p1) && same_bits(got.p2, want.p2))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << got.p0.x << "," << got.p0.y << "," << got.p0.z << ") ("
                                       << got.p1.x << "," << got.p1.y << "," << got.p1.z << ") (" << got.p2.x
                                       << "," << got.p2.y << "," << got.p2.z << ") differs from (" << want.p0.x
                                       << "," << want.p0.y << "," << want.p0.z << ") (" << want.p1.x << ","
                                       << want.p1.y << "," << want.p1.z << ") (" << want.p2.x << "," << want.p2.y
                                       << "," << want.p2.z << ")";
}

TEST(MarchingTets, PatternsWithoutZerosGiveTheTabledTriangles)
{
    // The sixteen sign patterns of vertices 0 to 3. One vertex alone on its side gives one
    // triangle across the three edges leaving it; a split of two against two gives a four-sided
    // cut, made of two triangles that share a diagonal. In row "--++" the shared edge points are
    // 02 and 31. The order of the pairs fixes the facing, and the order inside a pair fixes the
    // rounding.
    const struct {
        const char* signs;
        int count;
        const char* t1;
        const char* t2;
    } table[] = {
        {"----", 0, "", ""},
        {"---+", 1, "30 31 32", ""},
        {"--+-", 1, "21 20 23", ""},
        {"--++", 2, "02 03 31", "12 02 31"},
        {"-+--", 1, "10 12 13", ""},
        {"-+-+", 2, "01 32 03", "12 32 01"},
        {"-++-", 2, "01 02 31", "31 02 32"},
        {"-+++", 1, "01 02 03", ""},
        {"+---", 1, "02 01 03", ""},
        {"+--+", 2, "02 01 31", "02 31 32"},
        {"+-+-", 2, "32 01 03", "32 12 01"},
        {"+-++", 1, "12 10 13", ""},
        {"++--", 2, "03 02 31", "02 12 31"},
        {"++-+", 1, "20 21 23", ""},
        {"+++-", 1, "31 30 32", ""},
        {"++++", 0, "", ""},
    };
    const tetrahedron t = skew_tet();
    // The sizes differ between the vertices, so the crossing points sit away from the edge
    // midpoints, where swapping the ends would change nothing in the weights. Three sets are used
    // because one set need not make each edge sensitive to its end order.
    const float magnitudes[][4] = {{0.3f, 1.7f, 0.45f, 1.3f}, {1.1f, 0.13f, 2.3f, 0.61f}, {0.77f, 3.1f, 0.2f, 1.7f}};
    // Edge points, by the order their ends are named in, whose rounding changed with that order in
    // some row: a swapped end there would show.
    std::set<std::string> order_sensitive, named;
    for (const auto& magnitude : magnitudes)
        for (const auto& row : table) {
            float f[4];
            for (int k = 0; k < 4; ++k)
                f[k] = (row.signs[k] == '+' ? 1.0f : -1.0f) * magnitude[k];
            const tetrahedron_feinds fe = feinds(f);
            triangle t1, t2;
            EXPECT_EQ(mt_count_triangles(fe), row.count) << row.signs;
            // The count and the construction are separate functions, and a caller sizing a buffer
            // by the first needs the second to agree with it.
            EXPECT_EQ(mt_find_triangles(t, fe, t1, t2), row.count) << row.signs;
            if (row.count >= 1) {
                EXPECT_TRUE(same_triangle(t1, edge_triangle(t, f, row.t1))) << row.signs << " t1";
            }
            if (row.count == 2) {
                EXPECT_TRUE(same_triangle(t2, edge_triangle(t, f, row.t2))) << row.signs << " t2";
            }
            // The test on the first character skips the empty strings of rows that lack a first or
            // second triangle.
            for (const char* tri : {row.t1, row.t2})
                for (int i = 0; tri[0] != '\0' && i < 3; ++i) {
                    const int a = tri[3 * i] - '0', b = tri[3 * i + 1] - '0';
                    named.insert(std::string(tri + 3 * i, 2));
                    if (!same_bits(edge(t, f, a, b), edge(t, f, b, a)))
                        order_sensitive.insert(std::string(tri + 3 * i, 2));
                }
        }
    // Proves that the bitwise checks above have teeth: each ordered pair named in the table must
    // have rounded differently from its reverse at least once. If this fails after changing the
    // magnitudes or the tetrahedron, the test data has become too weak, whatever the rules do.
    EXPECT_EQ(order_sensitive, named);
}

// Deciding rule of each pattern with a zero (0 stands for a zero or NaN value), 0 for no triangle.
int zero_pattern_rule(const std::string& s)
{
    // No pattern containing a zero is listed under rule 5, and a pattern must stand in one list at
    // most, because the first hit is returned.
    const struct {
        int rule;
        const char* patterns;
    } lists[] = {
        {1, "000- 000+"},
        {2, "00-0 00+0"},
        {3, "0-00 0+00"},
        {4, "-000 +000"},
        {6, "-0++ +0--"},
        {7, "-+0+ +-0-"},
        {9, "-++0 +--0"},
        {8, "--0+ -0-+ -00+ +00- +0+- ++0-"},
        {10, "--+0 -0+- -0+0 +0-0 +0-+ ++-0"},
        {11, "-+-0 -+0- -+00 +-00 +-0+ +-+0"},
    };
    // A plain substring search is enough: patterns are four characters long and separated by
    // spaces, and s has no space, so a hit cannot straddle two patterns.
    for (const auto& l : lists)
        if (std::string(l.patterns).find(s) != std::string::npos)
            return l.rule;
    return 0;
}

TEST(MarchingTets, PatternsWithZerosFollowTheRuleLists)
{
    // The patterns expected to yield nothing, written out as a cross-check: one that is missing
    // from both this list and the rule lists is reported instead of silently passing as empty.
    const char* const none =
        "---0 --0- --00 -0-- -0-0 -00- 0--- 0--0 0--+ 0-0- 0-0+ 0-+- 0-+0 0-++ 00-- 00-+ 0000 00+- 00++ "
        "0+-- 0+-0 0+-+ 0+0- 0+0+ 0++- 0++0 0+++ +00+ +0+0 +0++ ++00 ++0+ +++0";
    // Triangles per rule number, with entry 0 for patterns no rule accepts.
    const int rule_count[12] = {0, 1, 1, 1, 1, 1, 2, 2, 1, 2, 1, 1};
    const char sym[3] = {'-', '0', '+'};
    int zero_patterns = 0, empty = 0;
    // Counts through the 3^4 patterns, taking the base-3 digits lowest first as the symbols of
    // vertices 0 to 3. Code 5 has digits 2, 1, 0, 0 and gives "+0--", which is rule 6 with two
    // triangles.
    for (int code = 0; code < 81; ++code) {
        std::string s(4, ' ');
        for (int k = 0, c = code; k < 4; ++k, c /= 3)
            s[k] = sym[c % 3];
        if (s.find('0') == std::string::npos)
            continue;
        ++zero_patterns;
        const int rule = zero_pattern_rule(s);
        if (rule == 0) {
            EXPECT_NE(std::string(none).find(s), std::string::npos) << s << " is in no list";
            ++empty;
        }
        // Both zeros and NaN have to land in the same class, so the whole pattern is run once with
        // each of them.
        for (const float zero : {0.0f, -0.0f, qnan}) {
            float f[4];
            for (int k = 0; k < 4; ++k)
                f[k] = s[k] == '+' ? 0.8f : s[k] == '-' ? -1.3f : zero;
            triangle t1, t2;
            const int n = mt_find_triangles(unit_tet(), feinds(f), t1, t2);
            EXPECT_EQ(mt_count_triangles(feinds(f)), rule_count[rule]) << s << " zero " << zero;
            EXPECT_EQ(n, rule_count[rule]) << s << " zero " << zero;
        }
    }
    // 81 patterns less the 2^4 = 16 that contain no zero.
    EXPECT_EQ(zero_patterns, 65);
    // The rule lists hold 32 patterns, seven pairs and three groups of six, which leaves 33 of the
    // 65.
    EXPECT_EQ(empty, 33);
}

TEST(MarchingTets, FacePatternsGiveTheFaceInItsOrder)
{
    const tetrahedron t = skew_tet();
    // With three zeros the triangle is the face through the zero vertices. Its corner order turns
    // with the sign of the remaining value, except when that is vertex 0: both signs then give 2,
    // 1, 3.
    const struct {
        float f[4];
        int v[3];
    } cases[] = {
        {{0, 0, 0, 1}, {1, 0, 2}},  {{0, 0, 0, -1}, {0, 1, 2}}, {{0, 0, 1, 0}, {0, 1, 3}},
        {{0, 0, -1, 0}, {1, 0, 3}}, {{0, 1, 0, 0}, {2, 0, 3}},  {{0, -1, 0, 0}, {0, 2, 3}},
        {{1, 0, 0, 0}, {2, 1, 3}},  {{-1, 0, 0, 0}, {2, 1, 3}},
    };
    for (const auto& c : cases) {
        triangle t1, t2;
        ASSERT_EQ(mt_find_triangles(t, feinds(c.f), t1, t2), 1);
        triangle want;
        want.p0 = vertex(t, c.v[0]);
        want.p1 = vertex(t, c.v[1]);
        want.p2 = vertex(t, c.v[2]);
        // The corners must equal the tetrahedron's vertices bit by bit, so interpolation towards a
        // zero end may not disturb them.
        EXPECT_TRUE(same_triangle(t1, want)) << c.f[0] << " " << c.f[1] << " " << c.f[2] << " " << c.f[3];
    }
}

TEST(MarchingTets, WorkedExamplesOnTheUnitTetrahedron)
{
    const tetrahedron t = unit_tet();
    triangle t1, t2;
    {
        // Edges 01, 02 and 03 have w = -1/2 and weights 0.5 and 0.5, hence the edge midpoints,
        // which are exact in float.
        const float f[4] = {-1, 1, 1, 1};
        ASSERT_EQ(mt_find_triangles(t, feinds(f), t1, t2), 1);
        EXPECT_TRUE(same_bits(t1.p0, cuvec3f(0.5f, 0, 0)) && same_bits(t1.p1, cuvec3f(0, 0.5f, 0)) &&
                    same_bits(t1.p2, cuvec3f(0, 0, 0.5f)));
        EXPECT_GT(qelcuda::cuvec3f_dot(t1.normal(), cuvec3f(1, 1, 1)), 0.0f); // away from vertex 0
    }
    {
        // The same three midpoints as before with the first two exchanged, which turns the normal
        // round to the side that is now positive.
        const float f[4] = {1, -1, -1, -1};
        ASSERT_EQ(mt_find_triangles(t, feinds(f), t1, t2), 1);
        EXPECT_TRUE(same_bits(t1.p0, cuvec3f(0, 0.5f, 0)) && same_bits(t1.p1, cuvec3f(0.5f, 0, 0)) &&
                    same_bits(t1.p2, cuvec3f(0, 0, 0.5f)));
        EXPECT_LT(qelcuda::cuvec3f_dot(t1.normal(), cuvec3f(1, 1, 1)), 0.0f); // toward vertex 0
    }
    {
        // w = -0.25: weights 0.75 and 0.25.
        const float f[4] = {-1, 3, 3, 3};
        ASSERT_EQ(mt_find_triangles(t, feinds(f), t1, t2), 1);
        EXPECT_TRUE(same_bits(t1.p0, cuvec3f(0.25f, 0, 0)) && same_bits(t1.p1, cuvec3f(0, 0.25f, 0)) &&
                    same_bits(t1.p2, cuvec3f(0, 0, 0.25f)));
    }
    {
        // The cut is a rectangle with sides 0.5 and sqrt(2)/2, so its area is sqrt(2)/4 and each
        // half has sqrt(2)/8. The halves share the points of edges 02 and 31.
        const float f[4] = {-1, -1, 1, 1};
        ASSERT_EQ(mt_find_triangles(t, feinds(f), t1, t2), 2);
        EXPECT_TRUE(same_bits(t1.p0, cuvec3f(0, 0.5f, 0)) && same_bits(t1.p1, cuvec3f(0, 0, 0.5f)) &&
                    same_bits(t1.p2, cuvec3f(0.5f, 0, 0.5f)));
        EXPECT_TRUE(same_bits(t2.p0, cuvec3f(0.5f, 0.5f, 0)) && same_bits(t2.p1, cuvec3f(0, 0.5f, 0)) &&
                    same_bits(t2.p2, cuvec3f(0.5f, 0, 0.5f)));
        EXPECT_NEAR(t1.area(), std::sqrt(2.0f) / 8.0f, 1e-6f);
        EXPECT_NEAR(t2.area(), std::sqrt(2.0f) / 8.0f, 1e-6f);
    }
    {
        // Rule 6 with a zero at vertex 1: t2 collapses onto p1 twice and has no area.
        const float f[4] = {-1, 0, 1, 1};
        ASSERT_EQ(mt_find_triangles(t, feinds(f), t1, t2), 2);
        EXPECT_GT(t1.area(), 0.0f);
        // Edge 12 starts at the zero, so w = 0 and the weights are 1 and -0. Edge 31 ends at it,
        // so w = 1/(0-1) = -1 and the weights are 0 and 1. Both land on vertex 1 exactly.
        EXPECT_TRUE(same_bits(t2.p0, t.p1));
        EXPECT_TRUE(same_bits(t2.p2, t.p1));
        EXPECT_EQ(t2.area(), 0.0f);
    }
    {
        // A NaN end makes its edge points NaN.
        const float f[4] = {-1, qnan, 1, 1};
        ASSERT_EQ(mt_find_triangles(t, feinds(f), t1, t2), 2);
        // The first and third corners of t2 lie on edges 12 and 31, which touch the NaN vertex.
        // The first two corners of t1 lie on 02 and 03, which do not, and stay finite.
        EXPECT_TRUE(std::isnan(t2.p0.x) && std::isnan(t2.p2.y));
        EXPECT_FALSE(std::isnan(t1.p0.x) || std::isnan(t1.p1.x));
    }
}

TEST(MarchingTets, NoTriangleLeavesBothUnchanged)
{
    // Covers the different ways to get nothing: zeros throughout, mixed signs with a zero that no
    // rule accepts, two equal signs with two zeros, and a single sign.
    const float cases[][4] = {{0, 0, 0, 0}, {0, -1, -1, 1}, {1, 1, 0, 0}, {2, 2, 2, 2}, {-1, -2, -3, -4}};
    for (const auto& f : cases) {
        triangle t1, t2;
        // One marked corner in each triangle, together with the untouched default corners checked
        // below, shows whether the call wrote to its outputs despite returning 0.
        t1.p0 = cuvec3f(7, 7, 7);
        t2.p2 = cuvec3f(-7, -7, -7);
        EXPECT_EQ(mt_find_triangles(unit_tet(), feinds(f), t1, t2), 0);
        EXPECT_TRUE(same_bits(t1.p0, cuvec3f(7, 7, 7)) && same_bits(t1.p1, cuvec3f()));
        EXPECT_TRUE(same_bits(t2.p2, cuvec3f(-7, -7, -7)) && same_bits(t2.p0, cuvec3f()));
    }
}

// Signed distance test of a point against the plane of a triangle, in double.
double side(const triangle& t, const cuvec3f& p)
{
    // The normal is not scaled to length one, so the result grows with the triangle's area and
    // just its sign is used. For (0,0,0), (1,0,0), (0,1,0) and the point (0,0,2) it is 2: positive
    // on the side the normal points to.
    const double ax = t.p1.x - t.p0.x, ay = t.p1.y - t.p0.y, az = t.p1.z - t.p0.z;
    const double bx = t.p2.x - t.p0.x, by = t.p2.y - t.p0.y, bz = t.p2.z - t.p0.z;
    const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    return nx * (p.x - t.p0.x) + ny * (p.y - t.p0.y) + nz * (p.z - t.p0.z);
}

TEST(MarchingTets, OrientationOnPositiveTetrahedra)
{
    std::mt19937 gen(12345);
    std::uniform_real_distribution<float> mag(0.05f, 4.0f);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    const int rule_of_faces = 0;
    (void)rule_of_faces;
    // Counts the triangles really tested, since small ones are skipped and the loop would
    // otherwise pass with nothing checked.
    int checked = 0;
    for (int trial = 0; trial < 40; ++trial) {
        tetrahedron t;
        // Draws again until the volume reaches 0.02. In a nearly flat tetrahedron the vertices lie
        // so close to the cutting plane that rounding could decide the side.
        do {
            t.p0 = cuvec3f(coord(gen), coord(gen), coord(gen));
            t.p1 = cuvec3f(coord(gen), coord(gen), coord(gen));
            t.p2 = cuvec3f(coord(gen), coord(gen), coord(gen));
            t.p3 = cuvec3f(coord(gen), coord(gen), coord(gen));
        } while (t.volume() < 0.02f);
        for (int code = 0; code < 81; ++code) {
            int s[4];
            float f[4];
            int zeros = 0;
            for (int k = 0, c = code; k < 4; ++k, c /= 3) {
                // The base-3 digits 0, 1, 2 become -1, 0, 1, so multiplying by a positive
                // magnitude keeps the sign and leaves a zero as zero.
                s[k] = c % 3 - 1;
                f[k] = s[k] * mag(gen);
                zeros += s[k] == 0;
            }
            triangle t1, t2;
            const int n = mt_find_triangles(t, feinds(f), t1, t2);
            for (int i = 0; i < n; ++i) {
                const triangle& tr = i == 0 ? t1 : t2;
                // A zero vertex can pull two corners together, as in the rule 6 example; such a
                // sliver has no dependable normal.
                if (tr.area() < 1e-6f)
                    continue;
                ++checked;
                if (zeros == 3) {
                    // Rules 1 to 3 face the negative side, rule 4 faces vertex 0.
                    const int nz = s[0] != 0 ? 0 : s[1] != 0 ? 1 : s[2] != 0 ? 2 : 3;
                    const double d = side(tr, vertex(t, nz));
                    // For vertex 0 the face order does not depend on the sign, so the distance
                    // itself is tested. For the others it is multiplied by the sign: a positive
                    // vertex must lie behind the triangle and a negative one in front.
                    if (nz == 0)
                        EXPECT_GT(d, 0.0) << code;
                    else
                        EXPECT_LT(d * s[nz], 0.0) << code;
                    continue;
                }
                // Rules 5 to 11: toward the positive vertices, away from the negative ones.
                for (int k = 0; k < 4; ++k) {
                    // Zero vertices have no side to be on and may lie in the triangle itself, so
                    // they are left out.
                    if (s[k] != 0) {
                        EXPECT_GT(side(tr, vertex(t, k)) * s[k], 0.0) << "pattern " << code << " vertex " << k;
                    }
                }
            }
        }
    }
    // Fails if the rules return too few triangles, a case in which the orientation checks above
    // would simply not run.
    EXPECT_GT(checked, 2000);
}

// ---- per-cell operations

struct Reference {
    // Summed from mt_count_triangles, not from the triangles built, so the two can be compared
    // with each other.
    int count = 0;
    // Nine floats per triangle, x, y, z of its three corners, in row order and with t1 before t2:
    // the layout expected from fill_trianglebuffer.
    std::vector<float> mesh;
    float area = 0.0f;
};

// The per-cell operations spelled out over the 24 tetrahedra, without shortcuts.
Reference reference(const mtcube& c)
{
    Reference r;
    triangle t1, t2;
    for (int j = 0; j < 24; ++j) {
        // Row by row, with no early exit for cells of a single sign, so that a shortcut in the
        // per-cell functions is checked against the long way.
        r.count += mt_count_triangles(c.get_feinds(j));
        const int n = mt_find_triangles(c.get_tetrahedron(j), c.get_feinds(j), t1, t2);
        for (int i = 0; i < n; ++i) {
            const triangle& t = i == 0 ? t1 : t2;
            for (const cuvec3f* p : {&t.p0, &t.p1, &t.p2}) {
                r.mesh.push_back(p->x);
                r.mesh.push_back(p->y);
                r.mesh.push_back(p->z);
            }
            // Added one triangle at a time in row order. Float addition depends on its order, so
            // grouping the terms differently could round to another total.
            r.area = i == 0 ? t.area() + r.area : r.area + t.area();
        }
    }
    return r;
}

// Runs the count, the fill and the area of one cell against the reference. The ASSERT macros leave
// this helper alone on failure; the calling test carries on with its next cell.
void expect_matches_reference(mtcube c, const std::string& what)
{
    const Reference want = reference(c);
    EXPECT_EQ(c.count_triangles(), want.count) << what;
    const float sentinel = -12345.0f;
    // Not zero, so that a fill which ignored the offset and wrote from the start of the buffer
    // would hit the sentinels.
    const long start = 5;
    // Room for the largest result, 24 tetrahedra with two triangles of nine floats each, after the
    // 5 leading floats. The last 9 catch a fill that writes one triangle too many.
    std::vector<float> buffer(start + 9 * 48 + 9, sentinel);
    long offset = start;
    c.fill_trianglebuffer(buffer.data(), offset);
    // The offset counts floats, not triangles: 48 triangles from 5 end at 437.
    ASSERT_EQ(offset, start + 9L * want.count) << what;
    for (size_t i = 0; i < want.mesh.size(); ++i)
        ASSERT_TRUE(same_number(buffer[start + i], want.mesh[i])) << what << " float " << i;
    for (size_t i = 0; i < buffer.size(); ++i) {
        // Whatever lies before the start or after the last expected float must still hold the
        // sentinel.
        if (i < (size_t)start || i >= start + want.mesh.size()) {
            ASSERT_EQ(buffer[i], sentinel) << what << " wrote outside its range at " << i;
        }
    }
    EXPECT_TRUE(same_number(c.count_triarea(), want.area)) << what;
}

TEST(MtcubeCell, GpuSelectsTakeTheValueOfEveryIndex)
{
    // The GPU walk's register-only lookup, checked here on the host: distinct values, so that a
    // wrong branch of the tree shows.
    float f[mtcube_npoints];
    // The values 0.5, 1.5 and so on are distinct and exact, so an equal result can come from index
    // k alone.
    for (int k = 0; k < mtcube_npoints; ++k)
        f[k] = 0.5f + (float)k;
    for (int k = 0; k < mtcube_npoints; ++k)
        EXPECT_TRUE(same_bits(mt_select_value(f, k), f[k])) << "index " << k;
}

TEST(MtcubeCell, CountFillAndAreaAgreeWithTheTetrahedra)
{
    std::mt19937 gen(2024);
    // Mixes both signs, both zeros, NaN and very small magnitudes, the inputs on which the sign
    // classes and the divisions are most delicate.
    const float palette[] = {-1.0f, 1.0f, 0.0f, -0.0f, qnan, 0.25f, -3.5f, 1e-20f, -7e-3f};
    // Both bounds are inclusive, so 8 has to stay the last index of the nine-entry palette.
    std::uniform_int_distribution<int> pick(0, 8);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    for (int trial = 0; trial < 1500; ++trial) {
        // The arguments draw from the generator in an order the compiler may choose, so a trial
        // number identifies the same cell within one build but perhaps not across compilers.
        mtcube c = make_cube(cuvec3f(uni(gen), uni(gen), uni(gen)), cuvec3f(2.0f + uni(gen), 2.0f, 1.5f + uni(gen)));
        const int mode = trial % 3;
        // Three kinds of cell in turn: palette values; plain random values, where a zero is
        // unlikely; and random values with a zero in two of nine picks on average.
        for (float& f : c.fevals)
            f = mode == 0 ? palette[pick(gen)] : mode == 1 ? uni(gen) : (pick(gen) < 2 ? 0.0f : uni(gen));
        expect_matches_reference(c, "trial " + std::to_string(trial));
    }
}

TEST(MtcubeCell, SingleSignedCellsYieldNothingAndOneZeroChangesThat)
{
    for (const float sign : {1.0f, -1.0f}) {
        mtcube c = make_cube(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
        // Sizes from 0.5 to 14.5 with one common sign, so no edge of a tetrahedron is crossed.
        for (int k = 0; k < 15; ++k)
            c.fevals[k] = sign * (0.5f + k);
        EXPECT_EQ(c.count_triangles(), 0);
        // Space for one triangle, since nothing should be written; the unchanged offset confirms
        // it.
        float buf[9] = {};
        long offset = 0;
        c.fill_trianglebuffer(buf, offset);
        EXPECT_EQ(offset, 0);
        EXPECT_TRUE(same_bits(c.count_triarea(), 0.0f));
        // A zero or NaN anywhere is not single-signed: the full walk decides.
        for (int k = 0; k < 15; ++k)
            for (const float z : {0.0f, -0.0f, qnan, -sign}) {
                // Changes a fresh copy, so a single point differs from the single-signed cell. The
                // value -sign adds the case of one point on the other side.
                mtcube d = c;
                d.fevals[k] = z;
                expect_matches_reference(d, "point " + std::to_string(k) + " value " + std::to_string(z));
            }
    }
}

TEST(MtcubeCell, TheNineConfigurations)
{
    // The values at the corners (a), the face centres (b) and the cell centre (c), with the
    // expected results. For {1, 1, -0.25} the crossing lies 0.25/1.25 = 0.2 of the way out from
    // the centre, so the surface is a cube of side 0.2 with area 6 * 0.04 = 0.24. For {1, -1, -1}
    // the tetrahedra split two against two, giving 48 triangles.
    const struct {
        float a, b, c;
        int count;
        float area;
    } cases[] = {
        {0, 0, 0, 0, 0.0f},          {1, 1, -1, 24, 1.5f},      {-1, -1, 1, 24, 1.5f},
        {1, 1, 0.1f, 0, 0.0f},       {1, 1, -0.1f, 24, 0.050f}, {1, 1, -0.25f, 24, 0.240f},
        {1, 1, -0.5f, 24, 0.667f},   {0, 0, 1, 24, 6.0f},       {1, -1, -1, 48, 3.0f},
    };
    for (const auto& k : cases) {
        mtcube c = make_cube(cuvec3f(-0.5f, -0.5f, -0.5f), cuvec3f(0.5f, 0.5f, 0.5f));
        for (int i = 0; i < 8; ++i)
            c.fevals[i] = k.a;
        for (int i = 9; i < 15; ++i)
            c.fevals[i] = k.b;
        c.fevals[8] = k.c;
        EXPECT_EQ(c.count_triangles(), k.count) << k.a << " " << k.b << " " << k.c;
        // The expected areas are rounded to three decimals, so the tolerance is half a unit of the
        // last one: 6/121 = 0.0496 stands as 0.050.
        EXPECT_NEAR(c.count_triarea(), k.area, 0.0005f) << k.a << " " << k.b << " " << k.c;
    }
}

TEST(MtcubeCell, CentreAloneCoversTheCellSurfaceFacingIn)
{
    mtcube c = make_cube(cuvec3f(-0.5f, -0.5f, -0.5f), cuvec3f(0.5f, 0.5f, 0.5f));
    // The other fourteen values are zero by default, so each tetrahedron has a positive vertex 0
    // and three zeros, and its triangle is the outer face.
    c.fevals[8] = 1.0f;
    // Has to stop the test on failure, as the buffer below is sized for exactly 24 triangles.
    ASSERT_EQ(c.count_triangles(), 24);
    float buf[24 * 9];
    long offset = 0;
    c.fill_trianglebuffer(buf, offset);
    ASSERT_EQ(offset, 24 * 9);
    for (int j = 0; j < 24; ++j) {
        triangle t;
        t.p0 = cuvec3f(buf[9 * j], buf[9 * j + 1], buf[9 * j + 2]);
        t.p1 = cuvec3f(buf[9 * j + 3], buf[9 * j + 4], buf[9 * j + 5]);
        t.p2 = cuvec3f(buf[9 * j + 6], buf[9 * j + 7], buf[9 * j + 8]);
        // On the face of tetrahedron j (face centre, corner, corner), facing the cell centre.
        EXPECT_TRUE(same_bits(t.p1, c.get_point(tet_rows[j][1]))) << j;
        // From the cell centre to the face centre points outward, so a negative product means the
        // triangle faces inward, towards the positive value.
        EXPECT_LT(qelcuda::cuvec3f_dot(t.normal(), t.p1 - c.get_point(8)), 0.0f) << j;
    }
    // Compared exactly: a triangle has area 1 * 0.5 / 2 = 0.25, and 24 such terms add up without
    // rounding.
    EXPECT_EQ(c.count_triarea(), 6.0f);
}

TEST(MtcubeCell, FillContinuesFromTheGivenOffset)
{
    main_functionpars fp{64, 0.5f, 10.0f};
    mtcube a = make_cube(cuvec3f(0.69f, 0.0f, 0.0f), cuvec3f(0.72f, 0.03f, 0.03f));
    mtcube b = make_cube(cuvec3f(0.0f, 0.69f, 0.01f), cuvec3f(0.03f, 0.72f, 0.04f));
    a.eval_function(fp);
    b.eval_function(fp);
    const Reference ra = reference(a), rb = reference(b);
    // Both cells must contribute triangles, or the second fill would not show that it continues
    // where the first stopped.
    ASSERT_GT(ra.count, 0);
    ASSERT_GT(rb.count, 0);
    // Sized to the float for both cells, so the final offset must equal the buffer's size.
    std::vector<float> buf(9 * (ra.count + rb.count));
    long offset = 0;
    a.fill_trianglebuffer(buf.data(), offset);
    // Takes the offset as the first call left it, so the triangles of b follow those of a without
    // a gap.
    b.fill_trianglebuffer(buf.data(), offset);
    EXPECT_EQ(offset, (long)buf.size());
    std::vector<float> want = ra.mesh;
    want.insert(want.end(), rb.mesh.begin(), rb.mesh.end());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(same_bits(buf[i], want[i])) << i;
}

// ---- self-checks

TEST(CellSelfChecks, TetOrientationPrintsTheUnitCell)
{
    // The fifteen sample points of the unit cell in index order, as printed with three decimals.
    const char* const coords[15] = {"0.000 0.000 0.000", "1.000 0.000 0.000", "1.000 1.000 0.000",
                                    "0.000 1.000 0.000", "0.000 0.000 1.000", "1.000 0.000 1.000",
                                    "1.000 1.000 1.000", "0.000 1.000 1.000", "0.500 0.500 0.500",
                                    "0.500 0.000 0.500", "0.500 1.000 0.500", "0.000 0.500 0.500",
                                    "1.000 0.500 0.500", "0.500 0.500 0.000", "0.500 0.500 1.000"};
    std::string want;
    for (int k = 0; k < 15; ++k)
        want += "vertex " + std::to_string(k) + ": (" + coords[k] + ")\n";
    // A volume of 1/24 = 0.0417 prints as 0.042, while the total is 1.000 because it is summed
    // before rounding for print.
    for (int j = 0; j < 24; ++j)
        want += "tet " + std::to_string(j) + ": volume: 0.042, vsign 1\n";
    want += "total volume = 1.000\n";
    EXPECT_EQ(qelcu_test::capture_stdout(test_tetorientation), want);
}

// The same nine cells as in TheNineConfigurations, printed with three decimals. Both tests below
// use this text, so a change of format has to be made here once.
const char* const triangulation_output = "Cube (0.000, 0.000, 0.000): 0 tris, 0.000 area\n"
                                         "Cube (1.000, 1.000, -1.000): 24 tris, 1.500 area\n"
                                         "Cube (-1.000, -1.000, 1.000): 24 tris, 1.500 area\n"
                                         "Cube (1.000, 1.000, 0.100): 0 tris, 0.000 area\n"
                                         "Cube (1.000, 1.000, -0.100): 24 tris, 0.050 area\n"
                                         "Cube (1.000, 1.000, -0.250): 24 tris, 0.240 area\n"
                                         "Cube (1.000, 1.000, -0.500): 24 tris, 0.667 area\n"
                                         "Cube (0.000, 0.000, 1.000): 24 tris, 6.000 area\n"
                                         "Cube (1.000, -1.000, -1.000): 48 tris, 3.000 area\n";

TEST(CellSelfChecks, TriangulationPrintsTheNineConfigurations)
{
    EXPECT_EQ(qelcu_test::capture_stdout(test_mtcube_triangulation), triangulation_output);
}

// Runs the checks through the separate executable, with their names as arguments, and looks at its
// exit status and combined output.
TEST(CellSelfChecks, RunnerRunsBoth)
{
    const auto r = qelcu_test::run_command(std::string(QELCU_SELFCHECK_EXE) +
                                           " test_cudavectf_logic1 test_tetorientation test_mtcube_triangulation");
    EXPECT_EQ(r.status, 0);
    // Position 0 means the output begins with the cell listing, so test_cudavectf_logic1, named
    // first, must print nothing ahead of it.
    EXPECT_EQ(r.output.find("vertex 0: (0.000 0.000 0.000)\n"), 0u);
    // The two texts are searched as one piece, which also proves that the second check follows the
    // first directly, in the order of the arguments.
    EXPECT_NE(r.output.find("total volume = 1.000\n" + std::string(triangulation_output)), std::string::npos);
}

} // namespace
