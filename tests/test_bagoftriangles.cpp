// The triangle bag and its ASCII and binary STL writers.
#include "levelset/bagoftriangles.hpp"
#include "levelset/tetrahedron.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using qelcuda::cuvec3f;
using qelcuda::qelcu_failure;
using qelcuda::qelcu_success;
using qelcuda::fractallevelset::bagoftriangles;
using qelcuda::fractallevelset::triangle;

namespace fs = std::filesystem;

// The vector's length becomes the buffer's length in floats, not in triangles, so a test can store
// a count that is no multiple of nine. An empty vector resizes to 0 and copies nothing.
void fill(bagoftriangles& bag, const std::vector<float>& v)
{
    bag.trianglebuffer.resize(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i)
        bag.trianglebuffer.data[i] = v[i];
}

// Binary mode keeps the bytes as they are on disk, with no newline translation. A file that cannot
// be opened reads as an empty string, so the comparison in the caller fails instead of this
// helper.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Formats with up to six significant digits and no trailing zeros: 0.0000001f gives 1e-07 and
// -0.0f gives -0. The result of snprintf leaves out the terminating null, so it is the string's
// length as it stands.
std::string g6(float f)
{
    char b[64];
    const int n = std::snprintf(b, sizeof b, "%1.6g", static_cast<double>(f));
    return std::string(b, static_cast<size_t>(n));
}

// Takes nine consecutive floats from d, corner by corner, so the caller must make sure that nine
// remain. Both reference writers get their normals through it.
triangle triangle_at(const float* d)
{
    triangle t;
    t.p0 = cuvec3f(d[0], d[1], d[2]);
    t.p1 = cuvec3f(d[3], d[4], d[5]);
    t.p2 = cuvec3f(d[6], d[7], d[8]);
    return t;
}

// The file as the writer's description spells it out, one printf conversion per number.
std::string reference_ascii(const std::vector<float>& v)
{
    std::string s = "solid levelset\n";
    // Stops at the last whole triangle. With 17 floats, k = 0 passes (9 <= 17) and k = 9 does not
    // (18 <= 17), so the trailing eight are dropped.
    for (size_t k = 0; k + 9 <= v.size(); k += 9) {
        const float* d = &v[k];
        // The normal comes from the library's own triangle, so matching this reference proves the
        // layout and number formatting but not the normal itself. The tests with literal normals
        // cover that.
        const cuvec3f n = triangle_at(d).normal();
        s += "facet normal " + g6(n.x) + " " + g6(n.y) + " " + g6(n.z) + "\n";
        s += "\touter loop\n";
        for (int p = 0; p < 9; p += 3)
            s += "\t\tvertex " + g6(d[p]) + " " + g6(d[p + 1]) + " " + g6(d[p + 2]) + "\n";
        s += "\tendloop\n";
        s += "endfacet\n";
    }
    return s + "endsolid levelset\n";
}

// Shifting out the low byte first gives little-endian output whatever the host's byte order: 2
// becomes 02 00 00 00.
void put_le32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Copies the bit pattern instead of converting the value, so negative zero and NaN payloads
// survive. 1.0f is 0x3F800000 and is written as 00 00 80 3F.
void put_f32(std::string& s, float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    put_le32(s, b);
}

// Builds the binary STL layout: an 80-byte header padded with zeros, a 32-bit triangle count, then
// 50 bytes per facet. The integer division in the count drops a partial triangle, in step with the
// loop bound below.
std::string reference_binary(const std::vector<float>& v)
{
    std::string s = "levelset";
    s.resize(80, '\0');
    put_le32(s, static_cast<std::uint32_t>(v.size() / 9));
    for (size_t k = 0; k + 9 <= v.size(); k += 9) {
        const cuvec3f n = triangle_at(&v[k]).normal();
        put_f32(s, n.x);
        put_f32(s, n.y);
        put_f32(s, n.z);
        for (int i = 0; i < 9; ++i)
            put_f32(s, v[k + i]);
        // The two-byte attribute field ends each facet: 12 floats of 4 bytes plus these 2 make 50.
        s += std::string(2, '\0');
    }
    return s;
}

// Gives each test a fresh temporary directory and removes it afterwards, so files from one test
// cannot affect another and a test may check that nothing was created.
class BagOfTriangles : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "qelcu_bag_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer. dir_ is set only after this succeeds.
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // With an error_code, a failed removal is ignored instead of throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

    std::string dir_;
};

// Its edges from the first corner are (1,0,0) and (0,1,0), whose cross product is the normal
// (0,0,1).
const std::vector<float> unit_triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

TEST_F(BagOfTriangles, StartsEmptyAndSavingLeavesItUnchanged)
{
    bagoftriangles bag;
    EXPECT_EQ(bag.trianglebuffer.length, 0);
    EXPECT_EQ(bag.trianglebuffer.data, nullptr);

    fill(bag, unit_triangle);
    // Kept from before the saves, so that the checks below notice a reallocated buffer as well as
    // changed contents.
    const float* data = bag.trianglebuffer.data;
    ASSERT_EQ(bag.save_stl(path("a.stl").c_str()), qelcu_success);
    ASSERT_EQ(bag.save_stl_binary(path("b.stl").c_str()), qelcu_success);
    EXPECT_EQ(bag.trianglebuffer.length, 9);
    EXPECT_EQ(bag.trianglebuffer.data, data);
    EXPECT_EQ(std::vector<float>(data, data + 9), unit_triangle);
}

TEST_F(BagOfTriangles, AsciiFilesOfSmallBags)
{
    const std::string unit_facet_body = "\touter loop\n"
                                        "\t\tvertex 0 0 0\n"
                                        "\t\tvertex 1 0 0\n"
                                        "\t\tvertex 0 1 0\n"
                                        "\tendloop\n"
                                        "endfacet\n";
    std::vector<float> seventeen = unit_triangle;
    // Eight extra floats are the largest remainder short of another triangle. Their values, 7 to
    // 14, occur nowhere in the unit triangle, so they would stand out if written.
    for (int i = 0; i < 8; ++i)
        seventeen.push_back(7.0f + static_cast<float>(i));
    struct Case {
        const char* name;
        std::vector<float> floats;
        std::string text;
    };
    // The texts are literals, independent of reference_ascii. Swapping p1 and p2 reverses the
    // cross product, hence 0 0 -1. In the number forms case the edges are (-1.2,0,0) and (0,1,0),
    // which also point the normal down z.
    const Case cases[] = {
        {"empty", {}, "solid levelset\nendsolid levelset\n"},
        {"unit triangle", unit_triangle,
         "solid levelset\nfacet normal 0 0 1\n" + unit_facet_body + "endsolid levelset\n"},
        {"17 floats: the trailing 8 are ignored", seventeen,
         "solid levelset\nfacet normal 0 0 1\n" + unit_facet_body + "endsolid levelset\n"},
        {"p1 and p2 swapped", {0, 0, 0, 0, 1, 0, 1, 0, 0},
         "solid levelset\nfacet normal 0 0 -1\n\touter loop\n\t\tvertex 0 0 0\n"
         "\t\tvertex 0 1 0\n\t\tvertex 1 0 0\n\tendloop\nendfacet\nendsolid levelset\n"},
        {"number forms", {1.2f, 0.5f, 0.0000001f, -0.0f, 0.5f, 0.0000001f, 1.2f, 1.5f, 0.0000001f},
         "solid levelset\nfacet normal 0 0 -1\n\touter loop\n\t\tvertex 1.2 0.5 1e-07\n"
         "\t\tvertex -0 0.5 1e-07\n\t\tvertex 1.2 1.5 1e-07\n\tendloop\nendfacet\n"
         "endsolid levelset\n"},
    };
    for (const Case& c : cases) {
        bagoftriangles bag;
        fill(bag, c.floats);
        const std::string p = path("t.stl");
        ASSERT_EQ(bag.save_stl(p.c_str()), qelcu_success) << c.name;
        EXPECT_EQ(read_file(p), c.text) << c.name;
    }
}

TEST_F(BagOfTriangles, DegenerateTrianglesHaveZeroNormal)
{
    const std::vector<std::vector<float>> cases = {
        {1, 2, 3, 1, 2, 3, 4, 5, 6},         // two equal vertices
        {0, 0, 0, 1, 0, 0, 5, 0, 0},         // all on the x axis
        {1, 1, 1, 2, 2, 2, 3, 3, 3},         // collinear off the axes
        {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
        {std::nanf(""), 0, 0, 1, 0, 0, 0, 1, 0}, // NaN length normalises to zero too
    };
    for (const std::vector<float>& v : cases) {
        bagoftriangles bag;
        fill(bag, v);
        const std::string p = path("d.stl");
        ASSERT_EQ(bag.save_stl(p.c_str()), qelcu_success);
        const std::string text = read_file(p);
        // Spelled out because reference_ascii uses the same normal() as the library and would
        // agree with a wrong one. Comparing text also rules out -0.
        const std::string head = "solid levelset\nfacet normal 0 0 0\n";
        EXPECT_EQ(text.substr(0, head.size()), head) << text;
        EXPECT_EQ(text, reference_ascii(v));
    }
}

// Many facets, spread over several write chunks, with every kind of number.
std::vector<float> mixed_floats(int ntri, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> coord(-1.2f, 1.2f);
    std::vector<float> v;
    for (int k = 0; k < ntri; ++k) {
        for (int i = 0; i < 9; ++i) {
            const unsigned pick = gen() % 16;
            float f;
            // One value in 16 on average is a raw 32-bit pattern, which can be a NaN, an infinity
            // or a huge or subnormal number.
            if (pick == 0) {
                const std::uint32_t b = static_cast<std::uint32_t>(gen());
                std::memcpy(&f, &b, 4);
            } else if (pick == 1) {
                // Scales by a power of two from 2^0 down to 2^-139. Below 2^-126 floats are
                // subnormal, so this branch reaches them too.
                f = std::ldexp(coord(gen), -static_cast<int>(gen() % 140));
            } else {
                f = coord(gen);
            }
            v.push_back(f);
        }
    }
    return v;
}

TEST_F(BagOfTriangles, LargeBagMatchesThePrintfWriterAndTheBinaryLayout)
{
    const std::vector<float> v = mixed_floats(15000, 5u);
    bagoftriangles bag;
    fill(bag, v);
    const std::string a = path("big.stl");
    const std::string b = path("big.bin.stl");
    ASSERT_EQ(bag.save_stl(a.c_str()), qelcu_success);
    ASSERT_EQ(bag.save_stl_binary(b.c_str()), qelcu_success);
    const std::string text = read_file(a);
    // Checks the premise that the output is large: 2 << 20 is 2097152 bytes, about 140 for each of
    // the 15000 facets.
    EXPECT_GT(text.size(), size_t(2) << 20);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text. Comparing
    // bytes also lets NaN values match, which they would not as floats.
    EXPECT_TRUE(text == reference_ascii(v)) << "ASCII file differs from the printf writer";
    const std::string bin = read_file(b);
    ASSERT_EQ(bin.size(), 84 + 50 * size_t(15000));
    EXPECT_TRUE(bin == reference_binary(v)) << "binary file differs from the expected layout";
}

TEST_F(BagOfTriangles, BinaryLayoutByteForByte)
{
    // Unit triangle, then (1,2,3) (1,2,3) (4,5,6) with a zero normal; 8 trailing floats ignored.
    std::vector<float> v = unit_triangle;
    for (float f : {1.0f, 2.0f, 3.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f})
        v.push_back(f);
    for (int i = 0; i < 8; ++i)
        v.push_back(-1.0f);
    bagoftriangles bag;
    fill(bag, v);
    const std::string p = path("b.stl");
    ASSERT_EQ(bag.save_stl_binary(p.c_str()), qelcu_success);

    std::vector<unsigned char> want(80, 0);
    std::memcpy(want.data(), "levelset", 8);
    // The bag holds 9 + 9 + 8 = 26 floats, and 26 / 9 gives 2 whole triangles.
    const unsigned char count[] = {2, 0, 0, 0};
    want.insert(want.end(), count, count + 4);
    const unsigned char zero[] = {0x00, 0x00, 0x00, 0x00};
    // These byte groups are written by hand, not through put_f32, so the test does not depend on
    // the helpers behind reference_binary.
    const unsigned char one[] = {0x00, 0x00, 0x80, 0x3F};
    const unsigned char two[] = {0x00, 0x00, 0x00, 0x40};
    const unsigned char three[] = {0x00, 0x00, 0x40, 0x40};
    const unsigned char four[] = {0x00, 0x00, 0x80, 0x40};
    const unsigned char five[] = {0x00, 0x00, 0xA0, 0x40};
    const unsigned char six[] = {0x00, 0x00, 0xC0, 0x40};
    // Each row is in file order, the normal first and then the three corners.
    const unsigned char* facet1[] = {zero, zero, one, zero, zero, zero, one, zero, zero, zero, one, zero};
    const unsigned char* facet2[] = {zero, zero, zero, one, two, three, one, two, three, four, five, six};
    for (const unsigned char* const* facet : {facet1, facet2}) {
        for (int i = 0; i < 12; ++i)
            want.insert(want.end(), facet[i], facet[i] + 4);
        want.push_back(0);
        want.push_back(0);
    }
    const std::string got = read_file(p);
    EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.end()), want);

    // Saving to the same path must replace the earlier 184 bytes (84 + 2 * 50) with a bare header
    // and a zero count, 84 bytes in all.
    bagoftriangles empty;
    ASSERT_EQ(empty.save_stl_binary(p.c_str()), qelcu_success);
    std::string header = "levelset";
    header.resize(84, '\0');
    EXPECT_EQ(read_file(p), header);
}

TEST_F(BagOfTriangles, PathInMissingDirectoryFailsAndCreatesNothing)
{
    bagoftriangles bag;
    fill(bag, unit_triangle);
    const std::string missing = path("no_such_dir");
    const std::string p = missing + "/x.stl";
    EXPECT_EQ(bag.save_stl(p.c_str()), qelcu_failure);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(bag.save_stl_binary(p.c_str()), qelcu_failure);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(missing));
    // Neither save may leave a partial file or create the missing parent directory.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(BagOfTriangles, SavingAgainTruncatesAndRepeats)
{
    const std::vector<float> big = mixed_floats(300, 9u);
    const std::string p = path("twice.stl");
    for (bool binary : {false, true}) {
        bagoftriangles large;
        fill(large, big);
        bagoftriangles small;
        fill(small, unit_triangle);
        // Captures the loop's flag, so the same sequence of saves runs once for ASCII and once for
        // binary.
        auto save = [&](bagoftriangles& b) {
            return binary ? b.save_stl_binary(p.c_str()) : b.save_stl(p.c_str());
        };
        ASSERT_EQ(save(large), qelcu_success);
        const std::string first = read_file(p);
        ASSERT_EQ(save(large), qelcu_success);
        EXPECT_TRUE(read_file(p) == first) << "binary " << binary;
        // The small file goes over a much longer one. In binary that is 134 bytes over 15084, so a
        // save that did not truncate would leave old facets behind the new end.
        ASSERT_EQ(save(small), qelcu_success);
        EXPECT_EQ(read_file(p), binary ? reference_binary(unit_triangle) : reference_ascii(unit_triangle));
    }
}

TEST_F(BagOfTriangles, WriteErrorIsAFailure)
{
    // On Linux this device opens normally but refuses writes with ENOSPC, which exercises failures
    // after a successful open.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // With 0 or 1 triangles the output is so short that a buffering writer may meet the error only
    // when it flushes or closes. 20000 triangles make about a megabyte of binary data, enough to
    // fail midway.
    for (int ntri : {0, 1, 20000}) {
        bagoftriangles bag;
        fill(bag, mixed_floats(ntri, 3u));
        // Cleared before each save so that the ENOSPC seen afterwards must come from that save and
        // not from an earlier one.
        errno = 0;
        EXPECT_EQ(bag.save_stl("/dev/full"), qelcu_failure) << ntri << " triangles";
        EXPECT_EQ(errno, ENOSPC);
        errno = 0;
        EXPECT_EQ(bag.save_stl_binary("/dev/full"), qelcu_failure) << ntri << " triangles";
        EXPECT_EQ(errno, ENOSPC);
        // A failed save must leave the bag's length as it was, so the caller still has the mesh.
        EXPECT_EQ(bag.trianglebuffer.length, 9 * ntri);
    }
}

} // namespace
