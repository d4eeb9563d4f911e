// qelcu_mesh's fields, volumes, streaming and outputs against each other: the same surface
// reached by different roads must give the same triangles (or bytes).
#include "test_support.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using qelcu_test::read_file;
using qelcu_test::run_command;
using qelcu_test::split_lines;

class MeshModes : public qelcu_test::TempDirTest {
protected:
    qelcu_test::CommandResult mesh(const std::string& args)
    {
        return run_command("cd '" + dir_ + "' && '" QELCU_MESH_EXE "' " + args + " 2>stderr.txt");
    }
    std::string file(const std::string& name) { return read_file(dir_ + "/" + name); }
    std::string stderr_text() { return file("stderr.txt"); }
};

// The facets of a binary STL file as 50-byte records, sorted: the multiset of its triangles.
std::vector<std::string> sorted_facets(const std::string& bin)
{
    std::vector<std::string> facets;
    for (size_t at = 84; at + 50 <= bin.size(); at += 50)
        facets.push_back(bin.substr(at, 50));
    std::sort(facets.begin(), facets.end());
    return facets;
}

uint32_t facet_count(const std::string& bin)
{
    uint32_t n = 0;
    for (int i = 0; i < 4 && 80 + i < (int)bin.size(); ++i)
        n |= uint32_t(uint8_t(bin[80 + i])) << (8 * i);
    return n;
}

TEST_F(MeshModes, BuiltInSphereAndItsFormulaGiveTheDefaultRunsBytes)
{
    const std::string grid = "--cells 37,41,29 --no-area --quiet";
    ASSERT_EQ(mesh(grid + " --out a.stl").status, 0) << stderr_text();
    ASSERT_EQ(mesh(grid + " --field sphere --out b.stl").status, 0) << stderr_text();
    ASSERT_EQ(mesh(grid + " --expr '-(((x*x+y*y)+z*z)-0.5)' --out c.stl").status, 0) << stderr_text();
    ASSERT_EQ(mesh(grid + " --field sphere:level=0.3 --out d.stl").status, 0) << stderr_text();
    ASSERT_EQ(mesh(grid + " --level 0.3 --out e.stl").status, 0) << stderr_text();
    const std::string a = file("a.stl");
    EXPECT_GT(a.size(), 10000u);
    EXPECT_TRUE(a == file("b.stl"));
    EXPECT_TRUE(a == file("c.stl"));
    EXPECT_TRUE(file("d.stl") == file("e.stl"));
    EXPECT_FALSE(a == file("d.stl"));
}

// Volume enclosed by a binary STL soup: positive when its faces wind outward.
double soup_volume(const std::string& bin)
{
    double v = 0.0;
    for (size_t at = 84; at + 50 <= bin.size(); at += 50) {
        float p[9];
        std::memcpy(p, bin.data() + at + 12, sizeof p);
        v += ((double)p[0] * ((double)p[4] * p[8] - (double)p[5] * p[7]) +
              (double)p[1] * ((double)p[5] * p[6] - (double)p[3] * p[8]) +
              (double)p[2] * ((double)p[3] * p[7] - (double)p[4] * p[6])) / 6.0;
    }
    return v;
}

TEST_F(MeshModes, OrientTurnsTheSoupToo)
{
    for (const std::string mode : {"", " --stream --memory 1"}) {
        SCOPED_TRACE(mode);
        const std::string run = "--cells 60,50,40 --format binary --no-area --quiet" + mode;
        ASSERT_EQ(mesh(run + " --orient inward --out in.stl").status, 0) << stderr_text();
        ASSERT_EQ(mesh(run + " --orient outward --out out.stl").status, 0) << stderr_text();
        const std::string in = file("in.stl"), out = file("out.stl");
        ASSERT_EQ(in.size(), out.size());
        ASSERT_GT(facet_count(in), 1000u);
        // Facet by facet, the first two corners exchanged.
        for (size_t at = 84; at + 50 <= in.size(); at += 50) {
            ASSERT_EQ(in.compare(at + 12, 12, out, at + 24, 12), 0) << "facet at " << at;
            ASSERT_EQ(in.compare(at + 24, 12, out, at + 12, 12), 0) << "facet at " << at;
            ASSERT_EQ(in.compare(at + 36, 12, out, at + 36, 12), 0) << "facet at " << at;
        }
        // The sphere of radius sqrt(0.5) encloses 4/3 pi 0.5^1.5.
        const double ball = 4.0 / 3.0 * 3.14159265358979 * std::pow(0.5, 1.5);
        EXPECT_NEAR(soup_volume(out), ball, 0.01 * ball);
        EXPECT_NEAR(soup_volume(in), -ball, 0.01 * ball);
    }
}

TEST_F(MeshModes, StreamingGivesTheSameTrianglesOnEveryWorkerCount)
{
    // 60 x 60 cells a layer at one megabyte: slabs of 291 layers would hold all, so force thin
    // ones with a tall grid: 60 x 60 x 700 cells in slabs of 291, 291 and 118 layers.
    const std::string grid = "--cells 60,60,700 --box -1,-1,-1.2,1,1,1.2 --method tets --no-area --format binary";
    ASSERT_EQ(mesh(grid + " --out whole.stl").status, 0) << stderr_text();
    const std::string whole = file("whole.stl");
    ASSERT_GT(facet_count(whole), 1000u);
    std::string first;
    for (const char* threads : {"1", "2", "7", "15"}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(mesh(grid + " --stream --memory 1 --threads " + threads + " --out s.stl").status, 0)
            << stderr_text();
        const std::string s = file("s.stl");
        EXPECT_EQ(facet_count(s), facet_count(whole));
        if (first.empty())
            first = s;
        EXPECT_TRUE(s == first) << "streamed bytes depend on the worker count";
    }
    EXPECT_FALSE(first == whole) << "slabs give their own triangle order";
    EXPECT_TRUE(sorted_facets(first) == sorted_facets(whole)) << "a triangle was lost or doubled at a slab border";
}

TEST_F(MeshModes, StandardOutputCarriesOnlyTheMesh)
{
    for (const char* format : {"ascii", "binary"}) {
        SCOPED_TRACE(format);
        const std::string args = std::string("--cells 20 --format ") + format;
        ASSERT_EQ(mesh(args + " --quiet --out f.stl").status, 0) << stderr_text();
        const auto piped = mesh(args + " --progress --out - | cat > p.stl");
        ASSERT_EQ(piped.status, 0) << stderr_text();
        EXPECT_TRUE(file("p.stl") == file("f.stl"));
        const auto streamed = mesh(args + " --stream --memory 1 --out - | cat > q.stl");
        ASSERT_EQ(streamed.status, 0) << stderr_text();
        EXPECT_EQ(file("q.stl").size(), file("f.stl").size());
    }
}

TEST_F(MeshModes, ProgressGoesToStandardErrorOnly)
{
    const auto plain = mesh("--cells 30 --out a.stl");
    const auto with = mesh("--cells 30 --progress --out b.stl");
    ASSERT_EQ(with.status, 0);
    const std::string err = stderr_text();
    EXPECT_NE(err.find('%'), std::string::npos) << "no bar drawn";
    EXPECT_NE(err.find("triangles"), std::string::npos) << "no summary";
    EXPECT_EQ(split_lines(plain.output).size(), split_lines(with.output).size());
    EXPECT_EQ(with.output.find('%'), std::string::npos);
    EXPECT_TRUE(file("a.stl") == file("b.stl"));
}

TEST_F(MeshModes, BadValuesOfTheNewOptionsAreRefused)
{
    const char* cases[] = {
        "--memory 0",           "--memory x",         "--threads 0",          "--threads 5000",
        "--orient sideways",    "--format text",      "--field nosuch",       "--field torus:R=x",
        "--expr 'x+'",          "--expr ''",          "--expr 'w*2'",         "--volume missing.npy",
        "--dims 2,2,2",         "--field torus --expr x", "--volume v.raw --dims 2,2",
        "--quiet=1",            "--stream=yes",
    };
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        const auto r = mesh(std::string(args) + " --cells 8 --out out.stl");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output, "");
        const std::vector<std::string> err = split_lines(stderr_text());
        ASSERT_EQ(err.size(), 1u) << stderr_text();
        EXPECT_EQ(err[0].rfind("qelcu_mesh: ", 0), 0u) << err[0];
        EXPECT_FALSE(std::ifstream(dir_ + "/out.stl").good());
    }
}

// A float32 C-order .npy of f(i, j, k) with axis 0 as x.
void write_npy(const std::string& path, int n, float (*f)(float, float, float), float lo, float step)
{
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(n) + ", " +
                         std::to_string(n) + ", " + std::to_string(n) + "), }";
    while ((10 + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    std::ofstream out(path, std::ios::binary);
    out.write("\x93NUMPY\x01\x00", 8);
    const uint16_t len = (uint16_t)header.size();
    out.put(char(len & 0xFF));
    out.put(char(len >> 8));
    out << header;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                const float v = f(lo + step * (float)i, lo + step * (float)j, lo + step * (float)k);
                out.write(reinterpret_cast<const char*>(&v), 4);
            }
}

float radius_squared(float x, float y, float z)
{
    return (x * x + y * y) + z * z;
}

TEST_F(MeshModes, SampledSphereVolumeMeshesToTheSphere)
{
    // |p|^2 sampled on 49^3 points, 0.05 apart, over [-1.2, 1.2]^3. A .npy file carries no voxel
    // size, so the grid is the samples' own in index units (cells = samples - 1, box [0, 48]^3)
    // and the sphere of radius 0.5 has radius 10 there, area 400 pi. The solid is where the value
    // exceeds the level: the outside of the sphere. Trilinear interpolation of |p|^2 is exact at
    // the samples and overshoots by at most 3 h^2 / 4 between them (h = 0.05), which moves the
    // surface by under 0.002 (0.04 samples) and the area by under 1%.
    write_npy(dir_ + "/v.npy", 49, radius_squared, -1.2f, 0.05f);
    const auto r = mesh("--volume v.npy --level 0.25 --method tets --out v.stl");
    ASSERT_EQ(r.status, 0) << stderr_text();
    const std::vector<std::string> lines = split_lines(r.output);
    ASSERT_FALSE(lines.empty());
    float area = 0.0f;
    ASSERT_EQ(std::sscanf(lines.back().c_str(), "area=%f", &area), 1) << lines.back();
    EXPECT_NEAR(area, 400.0f * 3.14159265f, 0.01f * 400.0f * 3.14159265f);
    EXPECT_NE(r.output.find("debug: launching marchingtets_gpu_tricount with <"), std::string::npos);
    EXPECT_EQ(lines.back().find("area/4pi"), std::string::npos) << "area/4pi is for the sphere only";

    // The exact field on the same grid, in the same units: the interpolated surface lies within
    // the bound above of it, so the areas agree to well under 1%.
    const auto f = mesh("--expr '((x-24)*(x-24)+(y-24)*(y-24))+(z-24)*(z-24)' --level 100 --box 0,0,0,48,48,48 "
                        "--cells 48 --out f.stl");
    ASSERT_EQ(f.status, 0) << stderr_text();
    float farea = 0.0f;
    ASSERT_EQ(std::sscanf(split_lines(f.output).back().c_str(), "area=%f", &farea), 1);
    EXPECT_NEAR(area, farea, 0.005f * farea);
}

TEST_F(MeshModes, VolumeBudgetAndOwnFileAsOutputAreRefused)
{
    write_npy(dir_ + "/v.npy", 70, radius_squared, -1.2f, 2.4f / 69); // 343000 samples, 1.3 MB as floats
    const std::string before = file("v.npy");
    struct Case {
        const char* args;
        const char* says;
    };
    for (const Case& c : {Case{"--memory 1 --out m.stl", "over the budget"},
                          Case{"--out v.npy", "is the volume's own file"},
                          Case{"--out ./sub/../v.npy", "is the volume's own file"}}) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(run_command("mkdir -p '" + dir_ + "/sub'").status, 0);
        const auto r = mesh(std::string("--volume v.npy --level 1 --quiet ") + c.args);
        EXPECT_EQ(r.status, 2);
        const std::vector<std::string> err = split_lines(stderr_text());
        ASSERT_EQ(err.size(), 1u) << stderr_text();
        EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];
        EXPECT_TRUE(file("v.npy") == before) << "the volume was replaced";
    }
    EXPECT_EQ(mesh("--volume v.npy --level 1 --quiet --memory 2 --out m.stl").status, 0) << stderr_text();
}

TEST_F(MeshModes, LevelOutsideTheSamplesIsRefused)
{
    // |p|^2 over [-1.2, 1.2]^3 spans [0, 4.32].
    write_npy(dir_ + "/v.npy", 9, radius_squared, -1.2f, 0.3f);
    struct Case {
        const char* level;
        int status;
    };
    for (const Case& c : {Case{"-0.5", 2}, Case{"4.33", 2}, Case{"1e30", 2}, Case{"0", 0}, Case{"4.32", 0}}) {
        SCOPED_TRACE(c.level);
        const auto r = mesh(std::string("--volume v.npy --quiet --level ") + c.level + " --out v.stl");
        EXPECT_EQ(r.status, c.status) << stderr_text();
        if (c.status == 2) {
            const std::vector<std::string> err = split_lines(stderr_text());
            ASSERT_EQ(err.size(), 1u) << stderr_text();
            EXPECT_NE(err[0].find("outside the samples' range [0, 4.3"), std::string::npos) << err[0];
        }
    }
}

} // namespace

namespace {

// A binary PLY file's vertices and faces, as the tool writes them.
struct Ply {
    std::vector<float> xyz;
    std::vector<uint32_t> faces;
};

bool read_ply(const std::string& text, Ply& ply)
{
    const size_t end = text.find("end_header\n");
    if (end == std::string::npos)
        return false;
    unsigned long nv = 0, nf = 0;
    const char* v = std::strstr(text.c_str(), "element vertex ");
    const char* f = std::strstr(text.c_str(), "element face ");
    if (v == nullptr || f == nullptr || std::sscanf(v, "element vertex %lu", &nv) != 1 ||
        std::sscanf(f, "element face %lu", &nf) != 1)
        return false;
    size_t at = end + 11;
    if (text.size() != at + 12 * nv + 13 * nf)
        return false;
    ply.xyz.resize(3 * nv);
    std::memcpy(ply.xyz.data(), text.data() + at, 12 * nv);
    at += 12 * nv;
    ply.faces.resize(3 * nf);
    for (size_t i = 0; i < nf; ++i, at += 13) {
        if (text[at] != 3)
            return false;
        std::memcpy(&ply.faces[3 * i], text.data() + at + 1, 12);
    }
    return true;
}

// Every edge in exactly two faces, once in each direction (closed and consistently oriented),
// no face with a repeated vertex; returns V - E + F, or a large number when not closed.
long euler_if_closed(const Ply& ply)
{
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    const size_t nf = ply.faces.size() / 3;
    for (size_t i = 0; i < nf; ++i) {
        const uint32_t* t = &ply.faces[3 * i];
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            return 1000000;
        for (int k = 0; k < 3; ++k)
            edges.emplace_back(t[k], t[(k + 1) % 3]);
    }
    std::sort(edges.begin(), edges.end());
    if (std::adjacent_find(edges.begin(), edges.end()) != edges.end())
        return 1000000; // a directed edge twice: more than two faces, or a flipped one
    for (const auto& e : edges)
        if (!std::binary_search(edges.begin(), edges.end(), std::make_pair(e.second, e.first)))
            return 1000000; // an edge of one face only
    return (long)(ply.xyz.size() / 3) - (long)(edges.size() / 2) + (long)nf;
}

double signed_volume(const Ply& ply)
{
    double v = 0.0;
    for (size_t i = 0; i < ply.faces.size(); i += 3) {
        const float* a = &ply.xyz[3 * ply.faces[i]];
        const float* b = &ply.xyz[3 * ply.faces[i + 1]];
        const float* c = &ply.xyz[3 * ply.faces[i + 2]];
        v += (a[0] * ((double)b[1] * c[2] - (double)b[2] * c[1]) - a[1] * ((double)b[0] * c[2] - (double)b[2] * c[0]) +
              a[2] * ((double)b[0] * c[1] - (double)b[1] * c[0])) /
             6.0;
    }
    return v;
}

class MeshWeld : public MeshModes {};

TEST_F(MeshWeld, WeldedFilesAreClosedOrientedAndTheSameWholeOrStreamed)
{
    // The sphere on a tall grid that streams in several slabs, and on one where the surface passes
    // through sample points.
    // On the coarse grid (two cells per radius) marching cubes' polyhedron holds 81% of the
    // sphere, as scikit-image's on the same samples.
    const struct {
        const char* grid;
        double volume; // of the exact sphere
        double within;
    } cases[] = {
        {"--cells 40,36,800 --box -1,-1,-1,1,1,1", 4.18879 * 0.35355339, 0.1}, // radius sqrt(0.5), 9 slabs
        {"--cells 8 --box -1,-1,-1,1,1,1 --level 0.25", 4.18879 * 0.125, 0.2}, // radius 0.5
    };
    for (const char* method : {"--method tets", "--method cubes"})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(method) + " " + c.grid);
        const std::string grid = std::string(c.grid) + " " + method + " --quiet --no-area --format ply --orient outward";
        ASSERT_EQ(mesh(grid + " --out w.ply").status, 0) << stderr_text();
        ASSERT_EQ(mesh(grid + " --stream --memory 1 --out s.ply").status, 0) << stderr_text();
        Ply w, s;
        ASSERT_TRUE(read_ply(file("w.ply"), w));
        ASSERT_TRUE(read_ply(file("s.ply"), s));
        EXPECT_EQ(euler_if_closed(w), 2);
        EXPECT_EQ(euler_if_closed(s), 2);
        EXPECT_NEAR(signed_volume(w), c.volume, c.within * c.volume);
        EXPECT_TRUE(w.xyz == s.xyz) << "the same vertices in the same order";
        std::vector<std::array<uint32_t, 3>> fw, fs;
        for (size_t i = 0; i < w.faces.size(); i += 3)
            fw.push_back({w.faces[i], w.faces[i + 1], w.faces[i + 2]});
        for (size_t i = 0; i < s.faces.size(); i += 3)
            fs.push_back({s.faces[i], s.faces[i + 1], s.faces[i + 2]});
        std::sort(fw.begin(), fw.end());
        std::sort(fs.begin(), fs.end());
        EXPECT_TRUE(fw == fs) << "the same faces";

        ASSERT_EQ(mesh(std::string(c.grid) + " " + method + " --quiet --no-area --format ply --orient inward --out in.ply").status, 0);
        Ply in;
        ASSERT_TRUE(read_ply(file("in.ply"), in));
        EXPECT_NEAR(signed_volume(in), -signed_volume(w), 1e-9 * c.volume) << "inward is outward turned over";
    }
}

TEST_F(MeshWeld, CubesSoupIsItsWeldExpandedWholeOrStreamedWithItsArea)
{
    // The soup of marching cubes repeats the welded mesh's coordinates bit for bit, in the same
    // facets and order, whole or streamed; the area is the mesh's own, near the sphere's.
    const std::string grid = "--cells 40,36,300 --box -1,-1,-1,1,1,1 --method cubes --format binary";
    ASSERT_EQ(mesh(grid + " --out soup.stl > soup.txt").status, 0) << stderr_text();
    ASSERT_EQ(mesh(grid + " --weld --quiet --no-area --out weld.stl").status, 0) << stderr_text();
    ASSERT_EQ(mesh(grid + " --stream --memory 1 --quiet --no-area --out stream.stl").status, 0) << stderr_text();
    ASSERT_EQ(mesh(grid + " --weld --stream --memory 1 --quiet --no-area --out wstream.stl").status, 0)
        << stderr_text();
    const std::string soup = file("soup.stl");
    EXPECT_GT(facet_count(soup), 1000u);
    EXPECT_TRUE(soup == file("weld.stl"));
    EXPECT_TRUE(soup == file("stream.stl"));
    EXPECT_TRUE(soup == file("wstream.stl"));

    // The area printed, against the facets' own and the sphere's (radius sqrt(0.5)).
    const std::string out = file("soup.txt");
    const size_t at = out.find("area=");
    ASSERT_NE(at, std::string::npos) << out;
    const double printed = std::atof(out.c_str() + at + 5);
    double facets = 0.0;
    for (size_t f = 84; f + 50 <= soup.size(); f += 50) {
        float p[9];
        std::memcpy(p, soup.data() + f + 12, 36);
        const double u[3] = {(double)p[3] - p[0], (double)p[4] - p[1], (double)p[5] - p[2]};
        const double v[3] = {(double)p[6] - p[0], (double)p[7] - p[1], (double)p[8] - p[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        facets += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    EXPECT_NEAR(printed, facets, 0.0006); // printed to three decimals
    EXPECT_NEAR(printed, 2.0 * 3.14159265358979, 0.01 * 2.0 * 3.14159265358979);
}

TEST_F(MeshWeld, WeldedStlSharesItsCoordinatesBitForBit)
{
    // Every vertex of the welded STL soup occurs in exactly six or so facets with identical bits:
    // an exact merge of equal coordinates closes it. Count distinct coordinate triples: V of the PLY.
    ASSERT_EQ(mesh("--cells 30 --quiet --no-area --weld --format binary --out w.stl").status, 0) << stderr_text();
    ASSERT_EQ(mesh("--cells 30 --quiet --no-area --format ply --out w.ply").status, 0) << stderr_text();
    const std::string bin = file("w.stl");
    Ply ply;
    ASSERT_TRUE(read_ply(file("w.ply"), ply));
    std::vector<std::string> points;
    for (size_t at = 84; at + 50 <= bin.size(); at += 50)
        for (int v = 0; v < 3; ++v)
            points.push_back(bin.substr(at + 12 + 12 * v, 12));
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    EXPECT_EQ(points.size(), ply.xyz.size() / 3);
    EXPECT_EQ(facet_count(bin), ply.faces.size() / 3);
}

} // namespace
