// qelcu_mesh: refused input, the default run against qelcu_levelset, the binary file, and writes
// that never leave a half-written or destroyed file behind.
#include "test_support.hpp"

#include <algorithm>

#include <cmath>

#include <sstream>

#include <cstring>
#include <regex>
#include <sys/stat.h>

#include "cli/mesh_options.hpp"

namespace {

using qelcu_test::read_file;
using qelcu_test::run_command;
using qelcu_test::split_lines;

class MeshTool : public qelcu_test::TempDirTest {
protected:
    qelcu_test::CommandResult mesh(const std::string& args)
    {
        return run_command("cd '" + dir_ + "' && '" QELCU_MESH_EXE "' " + args + " 2>stderr.txt");
    }
    std::string stderr_text() { return read_file(dir_ + "/stderr.txt"); }
    bool exists(const std::string& name)
    {
        struct stat st;
        return stat((dir_ + "/" + name).c_str(), &st) == 0;
    }
    // Names in the directory apart from stderr.txt.
    std::string listing() { return run_command("cd '" + dir_ + "' && ls -A | grep -v '^stderr.txt$'").output; }
};

TEST_F(MeshTool, RefusesBadInputWithOneLineAndStatus2)
{
    const char* cases[] = {
        "--cells 0",          "--cells -3",        "--cells 1.5",      "--cells 4,4",
        "--cells 4,4,x",      "--cells ''",        "--cells 99999999999", "--level nan",
        "--level inf",        "--level 1e39",      "--level 0.5x",     "--box 0,0,0,1,1",
        "--box 0,0,0,1,1,x",  "--box 1,0,0,1,1,1", "--box 0,0,2,1,1,1", "--format text",
        "--frobnicate",       "stray",             "--cells",          "--out ''",
        "--no-area=1",        "--cells 2000000,2000000,1", "--cells 40000,40000,40000",
        "--cells 2147483647,1,1", "--cells 4 --box -3e38,-3e38,-3e38,3e38,3e38,3e38", "--box -3e38,0,0,3e38,1,1",
    };
    for (const char* args : cases) {
        const auto r = mesh(std::string(args) + " --out out.stl");
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.output, "") << args;
        const std::vector<std::string> err = split_lines(stderr_text());
        ASSERT_EQ(err.size(), 1u) << args << ": " << stderr_text();
        EXPECT_EQ(err[0].rfind("qelcu_mesh: ", 0), 0u) << err[0];
        EXPECT_EQ(listing(), "") << args << ": nothing is written";
    }
}

TEST(MeshToolGrid, LimitsOfTheDataModel)
{
    using qelcuda::cli::check_grid;
    using qelcuda::cli::mesh_options;
    struct Case { int nx, ny, nz; bool ok; };
    // 46340^2 * 16 cells still fit T = nblocks * 256 in 32 bits; * 17 does not. 46341^2 > 2^31 - 1.
    // Cell indices beyond 2^24 are not exact floats: such axes are refused before any work.
    for (Case c : {Case{46340, 46340, 16, true}, Case{46340, 46340, 17, false}, Case{46341, 46341, 1, false},
                   Case{16777216, 1, 1, true}, Case{16777217, 1, 1, false}, Case{2147483647, 1, 1, false},
                   Case{1, 1, 1, true}}) {
        mesh_options opt;
        opt.nx = c.nx;
        opt.ny = c.ny;
        opt.nz = c.nz;
        EXPECT_EQ(check_grid(opt).empty(), c.ok) << c.nx << "," << c.ny << "," << c.nz;
    }
}

TEST_F(MeshTool, TetsRunMatchesTheProgram)
{
    const auto ours = mesh("--method tets --orient inward");
    ASSERT_EQ(ours.status, 0) << stderr_text();
    ASSERT_EQ(run_command("mkdir '" + dir_ + "/ref' && cd '" + dir_ + "/ref' && '" QELCU_LEVELSET_EXE "'").status, 0);
    const auto ref = run_command("cd '" + dir_ + "/ref' && '" QELCU_LEVELSET_EXE "'");
    // The same lines but for the area, which the tool sums in double (the program's float sum
    // drifts on large grids): 6.2832 for this mesh, where the program's float sum gives 6.282.
    const std::regex timing("[0-9.]+ msec"), area("area=[0-9.]+");
    const auto masked = [&](const std::string& text) {
        return std::regex_replace(std::regex_replace(text, timing, "T msec"), area, "area=A");
    };
    EXPECT_EQ(masked(ours.output), masked(ref.output));
    EXPECT_NE(ours.output.find("\narea=6.283, area/4pi=0.500\n"), std::string::npos) << ours.output;
    EXPECT_NE(ref.output.find("\narea=6.282, area/4pi=0.500\n"), std::string::npos) << ref.output;
    EXPECT_EQ(split_lines(ours.output).size(), 7u);
    // The same triangles in the same order; the tool interpolates every crossing from its inside
    // end (so that all the tetrahedra through an edge share its floats), the program from the
    // rule's own end: coordinates agree to rounding.
    const std::string a = read_file(dir_ + "/testout.stl");
    EXPECT_GT(a.size(), 1000000u);
    const auto numbers = [](const std::string& text) { // the vertices (a sliver's normal is not rounding-stable)
        std::vector<double> v;
        std::istringstream in(text);
        for (std::string w; in >> w;)
            if (w == "vertex")
                for (int k = 0; k < 3 && in >> w; ++k)
                    v.push_back(std::stod(w));
        return v;
    };
    const std::vector<double> x = numbers(a), y = numbers(read_file(dir_ + "/ref/testout.stl"));
    ASSERT_EQ(x.size(), y.size());
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, std::fabs(x[i] - y[i]));
    EXPECT_LT(worst, 1e-5) << "the tool's triangles are not the program's";
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/testout.stl").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u) << "not left private like a temporary file";
}

TEST_F(MeshTool, NoAreaSkipsTheAreaLines)
{
    const auto r = mesh("--cells 10 --method tets --no-area --out m.stl");
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> lines = split_lines(r.output);
    ASSERT_EQ(lines.size(), 4u) << r.output;
    EXPECT_EQ(lines[1], "debug: launching marchingtets_gpu_tricount with <1,256>");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("marchingtets_gpu: [0-9.]+ msec runtime 1000 psize")));
}

// Parses the ASCII file's numbers: per facet the normal and three vertices.
std::vector<std::string> ascii_numbers(const std::string& text)
{
    std::vector<std::string> nums;
    for (const std::string& line : split_lines(text)) {
        std::istringstream in(line);
        std::string word;
        while (in >> word)
            if (word != "facet" && word != "normal" && word != "vertex" && word != "outer" && word != "loop" &&
                word != "endloop" && word != "endfacet" && word != "solid" && word != "endsolid" && word != "levelset")
                nums.push_back(word);
    }
    return nums;
}

TEST_F(MeshTool, BinaryFileHoldsTheAsciiFacetsInOrder)
{
    const std::string grid = "--cells 7,9,11 --box -0.9,-0.8,-0.75,0.8,0.9,1 --level 0.4 --no-area";
    ASSERT_EQ(mesh(grid + " --out a.stl").status, 0);
    ASSERT_EQ(mesh(grid + " --format binary --out b.stl").status, 0) << stderr_text();
    const std::vector<std::string> nums = ascii_numbers(read_file(dir_ + "/a.stl"));
    const std::string bin = read_file(dir_ + "/b.stl");
    ASSERT_GE(bin.size(), 84u);
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i)
        count |= uint32_t(uint8_t(bin[80 + i])) << (8 * i);
    ASSERT_GT(count, 0u);
    ASSERT_EQ(nums.size(), size_t(count) * 12);
    ASSERT_EQ(bin.size(), 84u + 50u * count);
    for (uint32_t f = 0; f < count; ++f) {
        const char* rec = bin.data() + 84 + 50 * f;
        for (int k = 0; k < 12; ++k) {
            uint32_t bits = 0;
            for (int i = 0; i < 4; ++i)
                bits |= uint32_t(uint8_t(rec[4 * k + i])) << (8 * i);
            float v;
            std::memcpy(&v, &bits, 4);
            char text[32];
            std::snprintf(text, sizeof text, "%1.6g", double(v));
            ASSERT_EQ(nums[12 * f + k], text) << "facet " << f << " number " << k;
        }
        EXPECT_EQ(rec[48], 0);
        EXPECT_EQ(rec[49], 0);
    }
}

TEST_F(MeshTool, UnwritableOutputIsRefusedBeforeAnyWork)
{
    // A directory as the target, and a missing directory: refused up front (status 2, one line
    // naming the path), nothing printed, the directory and its file kept, nothing created.
    ASSERT_EQ(run_command("mkdir '" + dir_ + "/target' && echo keep > '" + dir_ + "/target/f'").status, 0);
    for (const char* out : {"target", "missing/x.stl"}) {
        SCOPED_TRACE(out);
        const auto r = mesh(std::string("--cells 4 --no-area --out ") + out);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output, "");
        const std::vector<std::string> err = split_lines(stderr_text());
        ASSERT_EQ(err.size(), 1u) << stderr_text();
        EXPECT_NE(err[0].find(out), std::string::npos) << err[0];
        EXPECT_EQ(read_file(dir_ + "/target/f"), "keep\n");
        EXPECT_EQ(listing(), "target\n");
    }
}

TEST_F(MeshTool, RewritesAnExistingFileAndSpecialFilesInPlace)
{
    ASSERT_EQ(run_command("cd '" + dir_ + "' && echo old > real.stl && ln -s real.stl link.stl").status, 0);
    ASSERT_EQ(mesh("--cells 4 --level 0.3 --no-area --out link.stl").status, 0);
    struct stat st;
    ASSERT_EQ(lstat((dir_ + "/link.stl").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept and its target rewritten";
    EXPECT_EQ(read_file(dir_ + "/real.stl").rfind("solid levelset\n", 0), 0u);
    EXPECT_EQ(listing(), "link.stl\nreal.stl\n");

    ASSERT_EQ(mesh("--cells 4 --no-area --out /dev/null").status, 0);
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a device is written, never replaced";
}

TEST_F(MeshTool, HelpPrintsUsage)
{
    const auto r = mesh("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("--cells"), std::string::npos);
    EXPECT_EQ(listing(), "");
}

} // namespace
