// The whole program: its standard output, its STL file, and a file that cannot be written.
#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using qelcu_test::read_file;
using qelcu_test::run_command;
using qelcu_test::split_lines;

class ProgramRun : public qelcu_test::TempDirTest {
protected:
    // The seven lines of a run, timings aside; returns the triangle count.
    static long check_stdout(const std::string& out)
    {
        const std::vector<std::string> lines = split_lines(out);
        EXPECT_EQ(lines.size(), 7u) << out;
        if (lines.size() != 7)
            return -1;
        EXPECT_EQ(lines[0], "QEL Cuda Fractal Levelset Tests.");
        EXPECT_EQ(lines[1], "debug: launching marchingtets_gpu_tricount with <477,256>");
        std::smatch m;
        long count = -1;
        const bool counted = std::regex_match(lines[2], m, std::regex("marchingtets_gpu: triangle count = ([0-9]+)"));
        EXPECT_TRUE(counted) << lines[2];
        if (counted)
            count = std::stol(m[1]);
        EXPECT_TRUE(std::regex_match(lines[3], std::regex("marchingtets_gpu: -?[0-9]+\\.[0-9]{3} msec runtime 1953125 psize")))
            << lines[3];
        EXPECT_EQ(lines[4], "debug: launching marchingtets_gpu_areacount with <477,256>");
        EXPECT_TRUE(
            std::regex_match(lines[5], std::regex("marchingtets_area_gpu: -?[0-9]+\\.[0-9]{3} msec runtime 1953125 psize")))
            << lines[5];
        const bool measured = std::regex_match(lines[6], m, std::regex("area=([0-9.]+), area/4pi=([0-9.]+)"));
        EXPECT_TRUE(measured) << lines[6];
        if (measured) {
            const double area = std::stod(m[1]);
            const double ratio = std::stod(m[2]);
            EXPECT_NEAR(area, 2.0 * M_PI, 0.01);
            EXPECT_NEAR(ratio, 0.5, 0.002);
        }
        return count;
    }
};

TEST_F(ProgramRun, PrintsItsLinesAndWritesTheMesh)
{
    const auto r = run_command("cd '" + dir_ + "' && '" QELCU_LEVELSET_EXE "' ignored arguments 2>stderr.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir_ + "/stderr.txt"), "");
    const long count = check_stdout(r.output);
    EXPECT_GT(count, 100000);

    const std::string stl = read_file(dir_ + "/testout.stl");
    const std::string head = "solid levelset\n";
    const std::string tail = "endsolid levelset\n";
    ASSERT_GT(stl.size(), head.size() + tail.size());
    EXPECT_EQ(stl.compare(0, head.size(), head), 0);
    EXPECT_EQ(stl.compare(stl.size() - tail.size(), tail.size(), tail), 0);
    // Seven lines per facet between the first and the last: one facet per counted triangle.
    const long lines = (long)std::count(stl.begin(), stl.end(), '\n');
    EXPECT_EQ(lines, 2 + 7 * count);
}

// Lost standard output fails the run with one line; a closed one is refused before the run, so
// that the mesh file cannot take its descriptor.
TEST_F(ProgramRun, LostStandardOutputIsAFailure)
{
    struct Case { const char* redirect; const char* message; bool runs; };
    const Case cases[] = {
        {">/dev/full", "qelcu_levelset: could not write standard output: No space left on device\n", true},
        {">&-", "qelcu_levelset: standard output is closed\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirect);
        std::remove((dir_ + "/testout.stl").c_str());
        const auto r = run_command("cd '" + dir_ + "' && '" QELCU_LEVELSET_EXE "' 2>stderr.txt " + c.redirect);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir_ + "/stderr.txt"), c.message);
        const std::string stl = read_file(dir_ + "/testout.stl");
        if (c.runs)
            EXPECT_EQ(stl.rfind("solid levelset\n", 0), 0u);
        else
            EXPECT_EQ(stl, "") << "nothing ran";
    }
}

TEST_F(ProgramRun, InvalidWorkerCountIsRefusedBeforeAnyWork)
{
    for (const char* value : {"abc", "0", "-3", "1e3", ""}) {
        SCOPED_TRACE(std::string("'") + value + "'");
        const auto r = run_command("cd '" + dir_ + "' && QELCU_HOST_THREADS='" + value + "' '" QELCU_LEVELSET_EXE
                                   "' 2>stderr.txt");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(read_file(dir_ + "/stderr.txt"),
                  std::string("qelcu_levelset: QELCU_HOST_THREADS must be a worker count from 1 to 4096, not '") + value +
                      "'\n");
        EXPECT_FALSE(std::ifstream(dir_ + "/testout.stl").good());
    }
}

TEST_F(ProgramRun, ReportsAFileItCannotWrite)
{
    // The working directory is removed before the run, so ./testout.stl cannot be created there
    // (a read-only directory would not stop root).
    const std::string gone = dir_ + "/gone";
    const auto r = run_command("mkdir '" + gone + "' && cd '" + gone + "' && rmdir '" + gone + "' && '" QELCU_LEVELSET_EXE
                               "' 2>'" + dir_ + "/stderr.txt'");
    EXPECT_EQ(r.status, 1);
    check_stdout(r.output);
    // One line that names the file and the reason.
    const std::string err = read_file(dir_ + "/stderr.txt");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("./testout.stl"), std::string::npos) << err;
    EXPECT_NE(err.find(std::strerror(ENOENT)), std::string::npos) << err;
}

} // namespace
