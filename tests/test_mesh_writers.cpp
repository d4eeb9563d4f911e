// Mesh writers: STL bytes as the bag writes them, PLY and OBJ read back exactly, the same bytes
// for every thread count and every way of cutting the mesh into pieces, 64-bit counts.
#include "io/output_file.hpp"
#include "io/writers/mesh_pieces.hpp"
#include "io/writers/mesh_writer.hpp"
#include "levelset/bagoftriangles.hpp"

#include "test_support.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qelcuda::io;
using qelcuda::fractallevelset::bagoftriangles;
using qelcu_test::read_file;
using qelcu_test::TempDirTest;

// Floats with every digit used, plus the values that stress a formatter.
std::vector<float> mixed_floats(std::size_t n, unsigned seed)
{
    // The seed is fixed, so a repeated call with the same arguments gives the same floats and a
    // failure can be reproduced.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    // Signed zeros, the largest and smallest magnitudes, subnormals such as 5e-39, and values with
    // long or short decimal forms. All are finite, which the read-back tests rely on.
    const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, FLT_MIN, -FLT_MAX, FLT_MAX, FLT_TRUE_MIN, 1e-5f, 123456.0f,
                             1.0f / 3.0f, 5e-39f, 0.1f, 1e10f};
    std::vector<float> v(n);
    // The first 14 of every 97 slots take the special values. As 97 shares no factor with 3 or 9,
    // they move to other coordinates and corners from one round to the next.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = (i % 97 < sizeof special / sizeof special[0]) ? special[i % 97] : u(gen);
    return v;
}

// A soup with degenerate triangles, infinities and NaN among ordinary ones.
std::vector<float> test_soup(std::size_t ntri)
{
    std::vector<float> v = mixed_floats(9 * ntri, 7u);
    // Triangles 5, 1018, 2031 and so on. Corners two and three are overwritten with corner one
    // through i % 3.
    for (std::size_t k = 5; k < ntri; k += 1013) {
        for (int i = 3; i < 9; ++i)
            v[9 * k + i] = v[9 * k + i % 3]; // all three points equal: zero normal
    }
    // Triangles 30 to 32 must exist for these writes, so small soups stay finite. Each receives
    // one non-finite coordinate, in a different corner or axis.
    if (ntri > 40) {
        v[9 * 30 + 4] = std::numeric_limits<float>::infinity();
        v[9 * 31 + 2] = -std::numeric_limits<float>::infinity();
        v[9 * 32 + 7] = std::numeric_limits<float>::quiet_NaN();
    }
    return v;
}

// Three floats for each vertex and three zero-based indices for each face; both counts are derived
// from the array lengths, so they cannot disagree with the data.
struct indexed_mesh {
    std::vector<float> xyz;
    std::vector<std::uint32_t> faces;
    std::uint64_t nv() const { return xyz.size() / 3; }
    std::uint64_t nf() const { return faces.size() / 3; }
};

// Finite vertices (so text reads back to the same bits) and faces over all of them.
indexed_mesh test_mesh(std::size_t nv, std::size_t nf)
{
    indexed_mesh m;
    m.xyz = mixed_floats(3 * nv, 11u);
    std::mt19937 gen(12u);
    m.faces.resize(3 * nf);
    // The first nv slots name the vertices in order, so each vertex is used once 3 * nf reaches
    // nv; later slots are random. The test for nv == 0 keeps the modulo from dividing by zero.
    for (std::size_t i = 0; i < m.faces.size(); ++i)
        m.faces[i] = nv == 0 ? 0 : static_cast<std::uint32_t>(i < nv ? i : gen() % nv);
    return m;
}

// The reference bytes: the soup is copied into a bag and saved by the bag's own STL functions. A
// soup whose length is not a multiple of 9 is passed on as it is.
std::string bag_bytes(const std::vector<float>& soup, bool binary, const std::string& path)
{
    bagoftriangles bag;
    bag.trianglebuffer.resize(static_cast<int>(soup.size()));
    for (std::size_t i = 0; i < soup.size(); ++i)
        bag.trianglebuffer.data[i] = soup[i];
    EXPECT_EQ(binary ? bag.save_stl_binary(path.c_str()) : bag.save_stl(path.c_str()), qelcuda::qelcu_success);
    return read_file(path);
}

// Wraps the one-call writers. Each helper reads the file back before returning, so the next call
// may reuse the same path and results of different calls can be held side by side.
class MeshWriters : public TempDirTest {
protected:
    std::string soup_file(mesh_format f, const std::vector<float>& soup, int threads)
    {
        const std::string path = dir_ + "/soup";
        std::string error;
        EXPECT_TRUE(write_soup_file(path, f, soup.data(), soup.size() / 9, threads, error)) << error;
        return read_file(path);
    }
    std::string indexed_file(mesh_format f, const indexed_mesh& m, int threads)
    {
        const std::string path = dir_ + "/indexed";
        std::string error;
        EXPECT_TRUE(write_indexed_file(path, f, m.xyz.data(), m.nv(), m.faces.data(), m.nf(), threads, error)) << error;
        return read_file(path);
    }
};

TEST_F(MeshWriters, StlBytesAreTheBagWritersBytes)
{
    // 17 floats: one whole triangle, the rest ignored; 30000 triangles span several chunks.
    const std::size_t floats[] = {0, 9, 17, 9 * 300, 9 * 30000};
    for (std::size_t n : floats) {
        // Rounding up gives enough floats to cut from: for n = 17 two triangles are made and the
        // resize keeps 17 of their 18 floats.
        std::vector<float> soup = test_soup((n + 8) / 9);
        soup.resize(n);
        for (bool binary : {false, true}) {
            const std::string expected = bag_bytes(soup, binary, dir_ + "/bag.stl");
            // What the bag is expected to write: 17 / 9 * 9 = 9 floats. The bag receives the
            // ragged soup, the new writer the trimmed one, and the files must agree.
            std::vector<float> whole(soup.begin(), soup.begin() + static_cast<long>(n / 9 * 9));
            // Comparing with == inside EXPECT_TRUE keeps a failure from printing two whole files.
            // 64 threads is more than the small soups have triangles.
            for (int threads : {1, 2, 7, 64})
                EXPECT_TRUE(soup_file(binary ? mesh_format::stl_binary : mesh_format::stl_ascii, whole, threads) ==
                            expected)
                    << n << " floats, binary " << binary << ", " << threads << " threads";
        }
    }
}

TEST_F(MeshWriters, StlFromFacesIsTheExpandedSoup)
{
    const indexed_mesh m = test_mesh(20000, 45000);
    std::vector<float> soup;
    // Looks up each index and appends its three floats, so a vertex shared by several faces is
    // repeated for each of them.
    for (std::uint32_t i : m.faces)
        soup.insert(soup.end(), &m.xyz[3 * i], &m.xyz[3 * i] + 3);
    for (mesh_format f : {mesh_format::stl_ascii, mesh_format::stl_binary})
        EXPECT_TRUE(indexed_file(f, m, 5) == soup_file(f, soup, 1)) << static_cast<int>(f);
}

// The mesh read back from a PLY or OBJ file, with the header counts it declared.
struct parsed_mesh {
    std::string error;
    std::uint64_t declared_v = 0, declared_f = 0;
    std::vector<float> xyz;
    std::vector<std::uint32_t> faces;
};

// A strict reader that shares no code with the writers. It accepts just the line forms and order
// expected from them, so a valid file laid out differently is reported as an error too.
parsed_mesh parse_indexed(const std::string& s, mesh_format f)
{
    parsed_mesh r;
    std::size_t pos = 0;
    // Returns the text up to the next newline and moves pos past it. Without a newline it returns
    // the rest and sets pos to the end, so the loops below finish.
    auto line = [&]() {
        const std::size_t e = s.find('\n', pos);
        std::string l = s.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? s.size() : e + 1;
        return l;
    };
    if (f == mesh_format::obj) {
        bool faces_started = false;
        while (pos < s.size()) {
            std::istringstream in(line());
            std::string tag;
            in >> tag;
            // Once a face has been seen, a vertex line falls through to the last branch and counts
            // as an error: all vertices must come first.
            if (tag == "v" && !faces_started) {
                std::string x[3];
                in >> x[0] >> x[1] >> x[2];
                for (const std::string& t : x)
                    r.xyz.push_back(std::strtof(t.c_str(), nullptr));
            } else if (tag == "f") {
                faces_started = true;
                // OBJ counts from 1, so the largest 32-bit index appears as 4294967296 and needs
                // 64 bits here. After the range check, k - 1 fits in 32 bits again.
                std::uint64_t i[3];
                in >> i[0] >> i[1] >> i[2];
                for (std::uint64_t k : i) {
                    if (k < 1 || k > 0x100000000ull)
                        r.error = "index out of range";
                    r.faces.push_back(static_cast<std::uint32_t>(k - 1));
                }
            } else {
                r.error = "unexpected line";
            }
            std::string rest;
            if (in >> rest)
                r.error = "extra fields";
        }
        // OBJ has no header, so the counts are taken from what was read.
        r.declared_v = r.xyz.size() / 3;
        r.declared_f = r.faces.size() / 3;
        return r;
    }
    const bool binary = f == mesh_format::ply_binary;
    const std::vector<std::string> expected = {
        "ply", binary ? "format binary_little_endian 1.0" : "format ascii 1.0", "element vertex *",
        "property float x", "property float y", "property float z", "element face *",
        "property list uchar uint vertex_indices", "end_header"};
    for (const std::string& e : expected) {
        const std::string l = line();
        // A star marks a line that ends in a count: the text before it must match, and the rest is
        // parsed as the number. Index 8 is the first letter after "element ", v for vertex or f
        // for face.
        if (e.back() == '*') {
            if (l.compare(0, e.size() - 1, e, 0, e.size() - 1) != 0)
                r.error = "header line '" + l + "'";
            else
                (e[8] == 'v' ? r.declared_v : r.declared_f) = std::stoull(l.substr(e.size() - 1));
        } else if (l != e) {
            r.error = "header line '" + l + "', expected '" + e + "'";
        }
    }
    if (binary) {
        // A vertex takes 12 bytes and a face 13, one count byte and three 4-byte indices; 3
        // vertices and 1 face make 49. The check must come before the copies below, which trust
        // the declared counts to stay inside the string.
        if (s.size() - pos != 12 * r.declared_v + 13 * r.declared_f) {
            r.error = "body size";
            return r;
        }
        r.xyz.resize(3 * r.declared_v);
        // An empty vector may hand out a null pointer, which memcpy does not allow even for zero
        // bytes.
        if (r.declared_v > 0)
            std::memcpy(r.xyz.data(), s.data() + pos, 12 * r.declared_v);
        pos += 12 * r.declared_v;
        for (std::uint64_t k = 0; k < r.declared_f; ++k, pos += 13) {
            if (s[pos] != 3)
                r.error = "face vertex count";
            std::uint32_t i[3];
            // The indices start one byte into the record and are not aligned, so they are copied
            // out instead of being read through a pointer. The bytes are taken as they are, which
            // assumes a little-endian host.
            std::memcpy(i, s.data() + pos + 1, 12);
            r.faces.insert(r.faces.end(), i, i + 3);
        }
        return r;
    }
    for (std::uint64_t k = 0; k < r.declared_v; ++k) {
        std::istringstream in(line());
        std::string x[3], rest;
        in >> x[0] >> x[1] >> x[2];
        if (in >> rest)
            r.error = "extra vertex field";
        for (const std::string& t : x)
            r.xyz.push_back(std::strtof(t.c_str(), nullptr));
    }
    for (std::uint64_t k = 0; k < r.declared_f; ++k) {
        std::istringstream in(line());
        // Starting from zero makes a short or empty line fail the n != 3 test or yield index 0
        // instead of reading unset values.
        std::uint64_t n = 0, i[3] = {0, 0, 0};
        std::string rest;
        in >> n >> i[0] >> i[1] >> i[2];
        if (n != 3 || (in >> rest))
            r.error = "face line";
        for (std::uint64_t v : i)
            r.faces.push_back(static_cast<std::uint32_t>(v));
    }
    // Catches a file that holds more than its header declares.
    if (pos != s.size())
        r.error = "bytes after the last face";
    return r;
}

const mesh_format indexed_formats[] = {mesh_format::ply_binary, mesh_format::ply_ascii, mesh_format::obj};

TEST_F(MeshWriters, IndexedFilesReadBackExactly)
{
    // An empty mesh, a single triangle, and one large enough to give several threads work.
    const indexed_mesh cases[] = {test_mesh(0, 0), test_mesh(3, 1), test_mesh(70000, 140000)};
    for (mesh_format f : indexed_formats)
        for (const indexed_mesh& m : cases) {
            // Passes a thread count of 0, which the other tests do not use; the file must still be
            // complete.
            const parsed_mesh p = parse_indexed(indexed_file(f, m, 0), f);
            SCOPED_TRACE("format " + std::to_string(static_cast<int>(f)) + ", " + std::to_string(m.nv()) + " vertices");
            EXPECT_EQ(p.error, "");
            EXPECT_EQ(p.declared_v, m.nv());
            EXPECT_EQ(p.declared_f, m.nf());
            EXPECT_EQ(p.xyz.size(), m.xyz.size());
            EXPECT_EQ(qelcu_test::count_mismatches(p.xyz, m.xyz), 0);
            EXPECT_TRUE(p.faces == m.faces);
        }
}

TEST_F(MeshWriters, TextFormatsHaveTheSameBytesOnEveryThreadCount)
{
    // The list of formats includes binary PLY, so that is held to the same rule as the two text
    // formats.
    const indexed_mesh m = test_mesh(70000, 140000);
    for (mesh_format f : indexed_formats) {
        const std::string one = indexed_file(f, m, 1);
        for (int threads : {2, 7, 64})
            EXPECT_TRUE(indexed_file(f, m, threads) == one) << static_cast<int>(f) << ", " << threads << " threads";
    }
}

// Streaming: pieces of random sizes, faces of a piece before the next piece's vertices, with
// the totals given up front or not, give the bytes of the whole write.
TEST_F(MeshWriters, PiecesGiveTheBytesOfTheWholeMesh)
{
    const indexed_mesh m = test_mesh(50000, 100000);
    const std::vector<float> soup = test_soup(20000);
    std::mt19937 gen(3u);
    const std::string path = dir_ + "/pieces";
    for (mesh_format f : {mesh_format::stl_ascii, mesh_format::stl_binary, mesh_format::ply_binary,
                          mesh_format::ply_ascii, mesh_format::obj}) {
        const bool soup_format = is_soup_format(f);
        const std::string whole = soup_format ? soup_file(f, soup, 3) : indexed_file(f, m, 3);
        for (bool totals_known : {true, false}) {
            output_file out;
            std::string error;
            ASSERT_TRUE(out.open(path, error)) << error;
            // A soup has no separate vertices, so the vertex total stays unknown for the STL
            // formats even in the round that announces its totals.
            const std::int64_t nv = totals_known && !soup_format ? static_cast<std::int64_t>(m.nv()) : unknown_count;
            const std::int64_t nf =
                totals_known ? static_cast<std::int64_t>(soup_format ? soup.size() / 9 : m.nf()) : unknown_count;
            mesh_writer w(f, out, nv, nf, 4);
            std::uint64_t v = 0, t = 0;
            const std::uint64_t ntri = soup_format ? soup.size() / 9 : m.nf();
            // For a soup v advances as well, though no vertices are passed. The loop may therefore
            // run on after the triangles are used up, adding pieces of zero triangles, which must
            // change nothing.
            while (v < m.nv() || t < ntri) {
                // The minimum with what remains keeps the last piece from running past the arrays.
                // The remainder may also be 0, so empty pieces occur in between.
                const std::uint64_t dv = std::min<std::uint64_t>(gen() % 9000, m.nv() - v);
                const std::uint64_t dt = std::min<std::uint64_t>(gen() % 9000, ntri - t);
                if (soup_format) {
                    w.add_triangles(soup.data() + 9 * t, dt);
                } else {
                    // The indices count over the whole mesh and not within a piece, so these faces
                    // may name vertices that arrive in a later piece. The writer has to accept
                    // that.
                    w.add_vertices(m.xyz.data() + 3 * v, dv);
                    w.add_faces(m.faces.data() + 3 * t, dt);
                }
                v += dv, t += dt;
            }
            // finish must come before commit: it ends the mesh, and the target is read back after
            // the commit.
            EXPECT_TRUE(w.finish()) << w.error();
            ASSERT_TRUE(out.commit(error)) << error;
            EXPECT_TRUE(read_file(path) == whole) << static_cast<int>(f) << ", totals known " << totals_known;
        }
    }
}

TEST(MeshPieces, CountsAndOffsetsBeyond32Bits)
{
    std::string h, error;
    // 2^32 vertices is the most that 32-bit indices can address, the last being 2^32 - 1. One more
    // vertex is refused below.
    ASSERT_TRUE(mesh_header(mesh_format::ply_binary, 1ull << 32, 8000000001ull, h, error)) << error;
    EXPECT_NE(h.find("\nelement vertex 4294967296\n"), std::string::npos);
    EXPECT_NE(h.find("\nelement face 8000000001\n"), std::string::npos);
    EXPECT_FALSE(mesh_header(mesh_format::ply_ascii, (1ull << 32) + 1, 1, h, error));
    // At 13 bytes a face, 2^62 faces would need more than a signed 64-bit file offset can express.
    EXPECT_FALSE(mesh_header(mesh_format::ply_binary, 1, 1ull << 62, h, error)) << "file size past 2^63";

    ASSERT_TRUE(mesh_header(mesh_format::stl_binary, 0, 0xFFFFFFFFull, h, error));
    // 80 bytes of header text and a 4-byte facet count, which is at its maximum here, so all four
    // bytes are FF.
    EXPECT_EQ(h.size(), 84u);
    EXPECT_EQ(h.substr(80), std::string(4, '\xFF'));
    error.clear();
    EXPECT_FALSE(mesh_header(mesh_format::stl_binary, 0, 1ull << 32, h, error));
    EXPECT_NE(error.find("PLY"), std::string::npos) << error;

    // Facet records are 50 bytes each. The product passes 2^32, so 32-bit arithmetic would wrap.
    EXPECT_EQ(stl_binary_facet_offset(0xFFFFFFFFull), 84ull + 50ull * 0xFFFFFFFFull);
    EXPECT_EQ(ply_binary_face_offset(200, 1ull << 32, 5000000000ull), 200ull + 12ull * (1ull << 32) + 13ull * 5000000000ull);
    EXPECT_EQ(ply_binary_vertex_offset(200, 4294967295ull), 200ull + 12ull * 4294967295ull);

    std::vector<std::uint64_t> off;
    // The offsets are a running sum from the start value, with one more entry than there are
    // pieces: the last is the end of the file. The empty piece shares its offset with the one
    // after it.
    ASSERT_TRUE(piece_offsets(84, {5000000000ull, 0, 7000000000ull}, off));
    EXPECT_EQ(off, (std::vector<std::uint64_t>{84, 5000000084ull, 5000000084ull, 12000000084ull}));
    // 1 + 2^62 + 2^62 is 2^63 + 1, past the largest signed 64-bit offset.
    EXPECT_FALSE(piece_offsets(1, {1ull << 62, 1ull << 62}, off));

    // The largest 32-bit index, one-based in OBJ, needs 64-bit arithmetic.
    const std::uint32_t face[3] = {0xFFFFFFFFu, 0, 0x80000000u};
    char buf[64];
    // The formatter returns a pointer just past what it wrote, so the text is taken as the range
    // from buf to that pointer.
    EXPECT_EQ(std::string(buf, format_faces(mesh_format::obj, face, 1, buf)), "f 4294967296 1 2147483649\n");
    EXPECT_EQ(std::string(buf, format_faces(mesh_format::ply_ascii, face, 1, buf)), "3 4294967295 0 2147483648\n");
}

TEST(MeshPieces, BoundsHoldForTheLongestRecords)
{
    // Every number at its longest text: the formatted size stays within the stated bound.
    const float longest[9] = {-1.17549435e-38f, -1.17549435e-38f, -3.40282347e+38f, -1.23456789e-37f,
                              -9.87654321e-30f, -1.17549435e-38f, -2.22222222e-38f, -3.3333333e-37f, -1.1111111e-36f};
    std::vector<char> buf(4096);
    for (mesh_format f : {mesh_format::stl_ascii, mesh_format::stl_binary}) {
        const char* end = format_triangles(f, longest, 1, buf.data());
        EXPECT_LE(static_cast<std::uint64_t>(end - buf.data()), triangles_bytes_bound(f, 1));
    }
    for (mesh_format f : indexed_formats) {
        EXPECT_LE(static_cast<std::uint64_t>(format_vertices(f, longest, 3, buf.data()) - buf.data()),
                  vertices_bytes_bound(f, 3));
        // The largest index has ten digits, and so does its one-based form 4294967296.
        const std::uint32_t faces[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        EXPECT_LE(static_cast<std::uint64_t>(format_faces(f, faces, 1, buf.data()) - buf.data()),
                  faces_bytes_bound(f, 1));
    }
}

// Refusals: each leaves any existing target as it was and names the path.
TEST_F(MeshWriters, RefusedMeshesLeaveTheTargetAlone)
{
    const std::string path = dir_ + "/keep";
    const float tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // The meshes below have three vertices, numbered 0 to 2, so index 3 is the first one out of
    // range.
    const std::uint32_t bad_face[3] = {0, 1, 3};
    // run only feeds the writer and ignores its results. The loop below opens the output and tries
    // to commit it, so a refusal has to reach the output_file to be noticed.
    struct refusal {
        const char* what;
        std::function<void(output_file&)> run;
    };
    const refusal cases[] = {
        {"binary STL beyond 2^32-1 facets, count given",
         [&](output_file& out) { mesh_writer(mesh_format::stl_binary, out, unknown_count, 1ll << 32, 1); }},
        {"binary STL beyond 2^32-1 facets, count found while writing",
         [&](output_file& out) {
             mesh_writer w(mesh_format::stl_binary, out, unknown_count, unknown_count, 1);
             w.add_triangles(tri, 1ull << 32); // refused before any triangle is read
         }},
        {"face beyond the vertices given (STL)",
         [&](output_file& out) {
             mesh_writer w(mesh_format::stl_ascii, out, unknown_count, unknown_count, 1);
             w.add_face_triangles(tri, 3, bad_face, 1);
         }},
        {"face beyond the vertex total (PLY)",
         [&](output_file& out) {
             // The total of 3 is announced up front, so index 3 can be refused without waiting for
             // finish.
             mesh_writer w(mesh_format::ply_binary, out, 3, 1, 1);
             w.add_vertices(tri, 3);
             w.add_faces(bad_face, 1);
         }},
        {"face beyond the vertices given, total unknown (OBJ)",
         [&](output_file& out) {
             mesh_writer w(mesh_format::obj, out, unknown_count, unknown_count, 1);
             // The face comes before its vertices and no total is known, so index 3 cannot be
             // judged yet; finish has to make the check once the count is settled.
             w.add_faces(bad_face, 1);
             w.add_vertices(tri, 3);
             w.finish();
         }},
        {"fewer triangles than announced",
         [&](output_file& out) {
             // Two triangles are announced and one is delivered. More could still follow until
             // finish is called, so the shortfall shows there.
             mesh_writer w(mesh_format::stl_ascii, out, unknown_count, 2, 1);
             w.add_triangles(tri, 1);
             w.finish();
         }},
        {"soup to PLY",
         [&](output_file& out) {
             mesh_writer w(mesh_format::ply_ascii, out, unknown_count, unknown_count, 1);
             w.add_triangles(tri, 1);
         }},
    };
    for (const refusal& c : cases) {
        {
            // The temporary stream closes at the end of the statement, so the old content is on
            // disk before the output is opened.
            std::ofstream(path) << "old";
        }
        output_file out;
        std::string error;
        ASSERT_TRUE(out.open(path, error)) << error;
        c.run(out);
        // The commit must fail although nothing here looked at the writer's own state, and the
        // target must still hold its old content.
        EXPECT_FALSE(out.commit(error)) << c.what;
        EXPECT_NE(error.find(path), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(read_file(path), "old") << c.what;
    }
    // The -A option lists hidden names too, so a temporary file left behind by a refused write
    // would show.
    EXPECT_EQ(qelcu_test::run_command("ls -A '" + dir_ + "'").output, "keep\n");
}

TEST_F(MeshWriters, BinaryStlOfUnknownCountToAPipeIsRefused)
{
    output_file out;
    std::string error;
    // Binary STL stores the facet count ahead of the facets. If it is unknown, it must be filled
    // in afterwards, which needs an output that can be written again at an earlier position.
    ASSERT_TRUE(out.open("/dev/null", error)) << error;
    mesh_writer w(mesh_format::stl_binary, out, unknown_count, unknown_count, 1);
    // The refusal comes from the constructor, before a triangle is passed in.
    EXPECT_FALSE(w.ok());
    EXPECT_NE(w.error().find("facet count"), std::string::npos) << w.error();
}

} // namespace
