// qelcu_mesh with the k-th allocation failing, for every allocation of a small run: the whole flow
// (options, field preparation, passes, writer) runs in this process, so that the host runtime's
// failure switch reaches every device and host allocation it makes.
#include "test_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "cli/meshtool.hpp"

namespace {

using qelcu_test::read_file;
using qelcu_test::split_lines;

// When the streams could not be redirected, status stays -1 and err holds that reason instead of
// anything the tool wrote.
struct ToolRun {
    int status;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs meshtool_main on argv with standard output and standard error sent to files in io_dir.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& io_dir)
{
    std::vector<std::string> words = {"qelcu_mesh"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not grow or change from here until
    // meshtool_main returns.
    for (std::string& w : words)
        argv.push_back(&w[0]);
    // The terminating null follows the C convention for argv and is left out of the count, which
    // is taken from words.size().
    argv.push_back(nullptr);

    const std::string out_path = io_dir + "/stdout.txt", err_path = io_dir + "/stderr.txt";
    // Text the test runner has already buffered must leave before descriptors 1 and 2 change, or
    // it would land in the captured files.
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    const int fo = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int fe = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ToolRun r{-1, "", ""};
    if (saved_out < 0 || saved_err < 0 || fo < 0 || fe < 0 || dup2(fo, 1) < 0 || dup2(fe, 2) < 0) {
        r.err = "could not redirect the standard streams";
        return r;
    }
    r.status = qelcuda::cli::meshtool_main((int)words.size(), argv.data());
    // Flushed while 1 and 2 still lead to the files: a tail left in the buffer would go to the
    // real streams later and be missing from r.out or r.err.
    std::fflush(stdout);
    std::fflush(stderr);
    // The error flag of stdout outlasts the call, so one run's write failure could otherwise be
    // seen by the next run in this process.
    clearerr(stdout);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    // Descriptors 1 and 2 are separate duplicates and stay open. Without these closes each run
    // would use up four more descriptors, and a test makes many runs.
    for (int fd : {saved_out, saved_err, fo, fe})
        close(fd);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// Hidden names are included, so a leftover temporary file shows even with a leading dot. The sort
// is needed because readdir promises no order; a directory that cannot be opened gives an empty
// list.
std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Low byte first, as the .npy header length wants it: 118 becomes 0x76 0x00.
void put_u16(std::string& s, unsigned v)
{
    s.push_back(char(v & 0xff));
    s.push_back(char(v >> 8));
}

// A 7x6x5 float32 .npy volume of 0.6 - |p|^2 on [-1,1]^3: a small closed surface.
std::string tiny_npy()
{
    const int nz = 7, ny = 6, nx = 5;
    std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (7, 6, 5), }";
    // The 10 bytes before the dictionary, the dictionary and its newline must together fill a
    // multiple of 64. Here the text has 62 characters, 73 with the rest, so it is padded to 117;
    // the newline makes 118 and the data starts at byte 128.
    while ((10 + dict.size() + 1) % 64 != 0)
        dict += ' ';
    dict += '\n';
    std::string s = "\x93NUMPY";
    s.push_back(1);
    // The zero byte of the version is pushed on its own, since a zero inside the literal above
    // would end the string there.
    s.push_back(0);
    put_u16(s, (unsigned)dict.size());
    s += dict;
    // C order: the last axis of the shape runs fastest, so x is the innermost loop.
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const float px = -1 + 2.0f * x / (nx - 1), py = -1 + 2.0f * y / (ny - 1), pz = -1 + 2.0f * z / (nz - 1);
                // A border sample has at least one coordinate at -1 or 1, so v is at most 0.6 - 1
                // = -0.4 there and the zero surface never reaches the edge of the grid.
                const float v = 0.6f - (px * px + py * py + pz * pz);
                char b[4];
                std::memcpy(b, &v, 4);
                s.append(b, 4);
            }
    return s;
}

// One command line to be run with each of its allocations failing in turn. The name becomes part
// of the test's name, so it must be unique and hold only letters, digits and underscores.
struct FaultCase {
    const char* name;
    std::vector<std::string> args; // besides --out
    const char* area_message; // the line of a failed area pass, seen with status 1 for some k (null: no area)
};

// GoogleTest finds this by argument type and uses it to show the parameter; otherwise it would
// dump the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// Serves both the parameterized test and a plain TEST_F; the latter has no parameter and must not
// call GetParam.
class MeshToolFaults : public qelcu_test::TempDirTest, public testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The failure switch and the CUDA error state belong to the process, not the test, so both
        // are cleared before and after each test.
        qelcu_host::fail_allocation(0);
        cudaGetLastError();
        // Captured streams, input and output are kept apart so that a test can demand that out
        // holds exactly one name.
        for (const char* sub : {"/io", "/in", "/out"})
            ASSERT_EQ(mkdir((dir_ + sub).c_str(), 0755), 0);
        std::ofstream(dir_ + "/in/tiny.npy", std::ios::binary) << tiny_npy();
    }
    void TearDown() override
    {
        // Also reached when an ASSERT has left the test early, perhaps with the switch still
        // armed.
        qelcu_host::fail_allocation(0);
        cudaGetLastError();
        TempDirTest::TearDown();
    }
    std::vector<std::string> args_for(const FaultCase& c, const std::string& target)
    {
        std::vector<std::string> a;
        // The case table is built before any temporary directory exists, so "@volume" stands in
        // for the path until now.
        for (const std::string& w : c.args)
            a.push_back(w == "@volume" ? dir_ + "/in/tiny.npy" : w);
        a.push_back("--out");
        a.push_back(target);
        return a;
    }
};

const std::string old_content = "solid old\nendsolid old\n";

TEST_P(MeshToolFaults, EveryFailedAllocationEndsTheRunCleanly)
{
    const FaultCase& c = GetParam();
    const std::string io = dir_ + "/io", target = dir_ + "/out/keep.mesh";

    // A clean run counts the allocations (twice: the count must not depend on earlier runs).
    long long calls[2] = {0, 0};
    for (long long& n : calls) {
        const long long live0 = qelcu_host::live_allocations(), c0 = qelcu_host::allocation_calls();
        const ToolRun r = run_tool(args_for(c, target), io);
        n = qelcu_host::allocation_calls() - c0;
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(qelcu_host::live_allocations(), live0);
    }
    // The loop below numbers allocations from 1 to this count, which means something only if every
    // run makes the same ones.
    ASSERT_EQ(calls[0], calls[1]) << "allocations of one run vary from run to run";
    // With a count of zero the loop would not run at all and the test would pass without checking
    // anything.
    ASSERT_GT(calls[0], 0);

    bool area_failure_seen = false;
    for (long long k = 1; k <= calls[0]; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(calls[0]));
        // Restored for every k, because the counting runs left a finished mesh here. The temporary
        // stream closes at the end of the statement, before the tool opens the path.
        std::ofstream(target, std::ios::binary | std::ios::trunc) << old_content;
        const long long live0 = qelcu_host::live_allocations(), c0 = qelcu_host::allocation_calls();
        qelcu_host::fail_allocation((int)k);
        const ToolRun r = run_tool(args_for(c, target), io);
        // Disarmed at once, so that the checks and the next round start with the switch off.
        qelcu_host::fail_allocation(0);
        const long long made = qelcu_host::allocation_calls() - c0;
        cudaGetLastError();

        // If k is 3 and only 2 allocations were made, nothing failed and the checks below would be
        // judging an ordinary run.
        ASSERT_GE(made, k) << "the failing allocation was never reached";
        EXPECT_NE(r.status, 0) << "exit 0 after a failed allocation; stderr: " << r.err;
        const std::vector<std::string> err = split_lines(r.err);
        ASSERT_FALSE(err.empty()) << "no message on standard error";
        // Only the last line must carry the prefix; other output may come before it.
        EXPECT_EQ(err.back().rfind("qelcu_mesh: ", 0), 0u) << r.err;
        EXPECT_EQ(read_file(target), old_content) << "the old file was replaced";
        EXPECT_EQ(names_in(dir_ + "/out"), std::vector<std::string>{"keep.mesh"}) << "a temporary file is left";
        EXPECT_EQ(qelcu_host::live_allocations(), live0) << "device memory left behind";
        // Other failures may end with another status or message; it is enough that one k hits the
        // area pass.
        if (c.area_message != nullptr && r.status == 1 && r.err.find(c.area_message) != std::string::npos)
            area_failure_seen = true;
        if (HasFailure())
            break; // one failing k tells the story; the rest would repeat it
    }
    // The message is built only on failure, and a null area_message makes the condition true, so
    // the null pointer is never streamed.
    EXPECT_TRUE(c.area_message == nullptr || area_failure_seen) << "no allocation of the area pass failed with status 1 and '" << c.area_message
                                   << "'";
}

// Every run reports a failed area pass in the pipeline's words.
const char* const area_message = "cannot allocate the area buffers";
// Refused input and an unwritable output are refused before anything is allocated (a grid too
// large to launch once took a minute and gigabytes before its refusal), with status 2 and one line.
TEST_F(MeshToolFaults, RefusalsComeBeforeAnyAllocation)
{
    const std::string target = dir_ + "/out/keep.mesh";
    std::ofstream(target, std::ios::binary) << old_content;
    // The box case has finite corners, but its extent of 6e38 is beyond the largest float, about
    // 3.4e38. The two cases with 300 cells name a missing directory and an existing one as the
    // output.
    const std::vector<std::vector<std::string>> cases = {
        {"--cells", "2147483647,1,1"},
        {"--cells", "40000,40000,40000"},
        {"--cells", "4", "--box", "-3e38,-3e38,-3e38,3e38,3e38,3e38"},
        {"--cells", "4", "--expr", "x +"},
        {"--volume", dir_ + "/in/missing.npy"},
        {"--cells", "300", "--out", dir_ + "/missing/m.stl"},
        {"--cells", "300", "--out", dir_ + "/out"},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> argv = args;
        // Cases without their own --out aim at the old file, so the content check below shows that
        // a refusal leaves it alone.
        if (std::find(args.begin(), args.end(), "--out") == args.end()) {
            argv.push_back("--out");
            argv.push_back(target);
        }
        const long long c0 = qelcu_host::allocation_calls();
        const ToolRun r = run_tool(argv, dir_ + "/io");
        EXPECT_EQ(qelcu_host::allocation_calls(), c0) << "allocated before refusing";
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> err = split_lines(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("qelcu_mesh: ", 0), 0u) << err[0];
        EXPECT_EQ(read_file(target), old_content);
        EXPECT_EQ(names_in(dir_ + "/out"), std::vector<std::string>{"keep.mesh"});
    }
}

// A case with n allocations costs n + 2 runs, so the grids are kept small. A null message drops
// only the demand for a failed area pass; the other checks still apply.
const FaultCase fault_cases[] = {
    {"soup", {"--cells", "12", "--method", "tets"}, area_message},
    {"binary", {"--cells", "12", "--format", "binary", "--method", "tets"}, area_message},
    {"quiet", {"--cells", "12", "--quiet", "--method", "tets"}, area_message},
    {"stream", {"--cells", "160,160,8", "--stream", "--memory", "1", "--format", "binary", "--method", "tets"}, area_message},
    {"expr", {"--cells", "12", "--expr", "x*x + y*y + z*z - 0.5", "--method", "tets"}, area_message},
    {"torus", {"--cells", "12", "--field", "torus", "--method", "tets"}, area_message},
    {"volume", {"--volume", "@volume", "--method", "tets"}, area_message},
    {"ply", {"--cells", "8", "--format", "ply", "--method", "tets"}, area_message},
    {"weld_stream", {"--cells", "130,130,8", "--stream", "--memory", "1", "--format", "obj", "--no-area", "--method", "tets"}, nullptr},
    {"cubes", {"--cells", "12"}, nullptr},
    {"cubes_stream", {"--cells", "160,160,8", "--stream", "--memory", "1", "--format", "binary"}, nullptr},
    {"cubes_ply", {"--cells", "8", "--format", "ply"}, nullptr},
};

// The name function gives readable tests such as
// Runs/MeshToolFaults.EveryFailedAllocationEndsTheRunCleanly/soup in place of an index. The TEST_F
// above is not multiplied by the cases and runs once.
INSTANTIATE_TEST_SUITE_P(Runs, MeshToolFaults, testing::ValuesIn(fault_cases),
                         [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

} // namespace
