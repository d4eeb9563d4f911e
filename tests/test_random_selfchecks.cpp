// The random-number self-checks: printed samples and statistics, the files they write under
// ./test_scripts and ../test_scripts, and the messages when those directories are missing.
#include "test_support.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "arrays/qelcuarray_dops.hpp"
#include "random/qelcu_cputhreading.hpp"
#include "random/qelcurandlcg.hpp"
#include "random/qelcurandom1.hpp"
#include "random/qelcurandom_tests1.hpp"

namespace {

using qelcu_test::bits_differ;

namespace fs = std::filesystem;
namespace rnd = qelcuda::random;
using rnd::xs64ss_state;

// A fresh directory tree root/x, optionally with root/test_scripts and root/x/test_scripts;
// the test works in root/x and gets its old working directory back afterwards.
class ScratchDir {
public:
    explicit ScratchDir(bool with_scripts)
    {
        // mkdtemp writes the final name over the X characters, so it needs a modifiable buffer.
        std::string tmpl = (fs::temp_directory_path() / "qelcu_rng_XXXXXX").string();
        // On failure root_ stays empty, which makes ok() false and the destructor do nothing;
        // callers must check ok() before using the paths.
        if (mkdtemp(tmpl.data()) == nullptr)
            return;
        root_ = tmpl;
        fs::create_directory(root_ / "x");
        if (with_scripts) {
            // Both directories are needed: seen from root/x, qelcurand_tests2 writes to
            // ../test_scripts and test_dbuff_rand_dpr32 to ./test_scripts.
            fs::create_directory(root_ / "test_scripts");
            fs::create_directory(root_ / "x" / "test_scripts");
        }
        // Remembered before the change; the working directory belongs to the whole process, so
        // other tests would notice if it were not restored.
        old_ = fs::current_path();
        fs::current_path(root_ / "x");
    }
    ~ScratchDir()
    {
        if (root_.empty())
            return;
        // The process leaves the tree before it is deleted.
        fs::current_path(old_);
        // With an error_code, remove_all reports failure through it instead of throwing a
        // filesystem_error out of the destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    bool ok() const { return !root_.empty(); }
    fs::path work() const { return root_ / "x"; }
    fs::path root() const { return root_; }

private:
    fs::path root_, old_;
};

// Runs the self-check program with the given routines in dir's working directory.
qelcu_test::CommandResult run_selfcheck(const ScratchDir& dir, const std::string& routines)
{
    // The routine names go in unquoted, so that the shell splits a list such as
    // "qelcurand_tests2_3 test_cuarray" into separate arguments.
    return qelcu_test::run_command("cd '" + dir.work().string() + "' && " + QELCU_SELFCHECK_EXE + " " + routines);
}

std::string format(const char* fmt, double v)
{
    // snprintf cuts off whatever exceeds the buffer; the conversions used here print one short
    // number.
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Running statistics as the self-check defines them, in the precision of Real.
template <typename Real, typename Draw>
std::string expected_stats(const char* title, const char* conv, Draw draw)
{
    // The first two draws only set starting values: the first gives the minimum and maximum, and
    // the distance between the two gives both deltas. Neither enters the sums, and the second does
    // not count for the minimum or maximum, so 100002 values are drawn for N = 100000.
    const Real first = draw();
    Real prev = draw();
    Real mx = first, mn = first;
    Real mind = std::fabs(prev - first), maxd = mind;
    // The sums are kept in Real on purpose: a float sum over 100000 values rounds differently from
    // a double one, and the expected text has to carry the same rounding.
    Real sum = 0, sumsq = 0;
    for (int i = 0; i < 100000; ++i) {
        const Real x = draw();
        // The distance must be taken before prev is overwritten, or it would be 0 throughout.
        const Real d = std::fabs(x - prev);
        prev = x;
        sum += x;
        mx = x > mx ? x : mx;
        mind = d < mind ? d : mind;
        maxd = d > maxd ? d : maxd;
        mn = x < mn ? x : mn;
        sumsq = x * x + sumsq;
    }
    const Real n = 100000;
    // The deviation divides by n, not n - 1. For the values 1, 2, 3 the sums are 6 and 14, and
    // sqrt((14 - 36 / 3) / 3) is about 0.816.
    const Real values[6] = {mn, mx, sum / n, std::sqrt((sumsq - sum * sum / n) / n), mind, maxd};
    const char* names[6] = {"min", "max", "mean", "stdev", "mindelta", "maxdelta"};
    std::string s = "from seed 2...\n" + std::string(title) + " N=100000\n";
    for (int i = 0; i < 6; ++i)
        s += "\t" + std::string(names[i]) + ": " + format(conv, static_cast<double>(values[i])) + "\n";
    return s;
}

std::string expected_tests1()
{
    std::string s = "Random number generator basic function test:\nfrom seed 1...\n";
    // Each block has its own freshly seeded state, so a change in how many steps one block takes
    // cannot shift the next.
    xs64ss_state a(1u);
    for (int j = 0; j < 10; ++j)
        s += "randui32[" + std::to_string(j) + "] = " + std::to_string(rnd::xoroshiro::xs64ss_next(&a)) + "\n";
    s += "from seed 1...\n";
    xs64ss_state b(1u);
    for (int j = 0; j < 10; ++j)
        s += "randf[" + std::to_string(j) + "] = " + format("%1.3f", rnd::randf(&b)) + "\n";
    s += "from seed 0...\n";
    xs64ss_state c(0u);
    for (int j = 0; j < 10; ++j)
        s += "randf[" + std::to_string(j) + "] = " + format("%1.3f", rnd::rand(&c)) + "\n";
    xs64ss_state d(2u);
    s += expected_stats<float>("Statistics for randnf()", "%1.3g", [&] { return rnd::randnf(&d); });
    xs64ss_state e(2u);
    s += expected_stats<double>("Statistics for randn()", "%1.6g", [&] { return rnd::randn(&e); });
    return s;
}

TEST(RandomSelfChecks, Tests1PrintsTheSeededSamplesAndStatistics)
{
    const std::string first = qelcu_test::capture_stdout(rnd::qelcurand_tests1);
    EXPECT_EQ(first, expected_tests1());
    // A literal anchor beside the expectation computed with the library's own draws. It agrees
    // with the first output from seed 0 in the generator tests: 0xfeba98c6 / 2^32 is about 0.995.
    EXPECT_NE(first.find("from seed 0...\nrandf[0] = 0.995\n"), std::string::npos);
    rnd::rand_seed(12345); // whatever the global state was, the output stays the same
    EXPECT_EQ(qelcu_test::capture_stdout(rnd::qelcurand_tests1), first);
}

TEST(RandomSelfChecks, MissingDirectoriesAreReportedAndNothingIsCreated)
{
    ScratchDir dir(false);
    ASSERT_TRUE(dir.ok());
    int status = 0;
    EXPECT_EQ(qelcu_test::capture_stdout([&] { status = qelcuda::test_dbuff_rand_dpr32(); }),
              "Tests of dbuff_rand_dpr32...\n"
              "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
    EXPECT_EQ(status, qelcuda::qelcu_failure);

    const std::string out = qelcu_test::capture_stdout([&] { status = rnd::qelcurand_tests2(); });
    EXPECT_EQ(status, qelcuda::qelcu_failure);
    std::string pattern;
    const char* fills[4] = {"hbuff_randf", "dbuff_randf", "hbuff_randint", "dbuff_randint"};
    const char* files[4] = {"randf_array", "randf_array2", "randint_array", "randint_array2"};
    // The four routines are expected in order, each with its timing line before the two error
    // lines: the fill runs before the file is opened, and a failure does not stop the following
    // routines.
    for (int i = 0; i < 4; ++i)
        pattern += std::string(fills[i]) + " execution time: -?[0-9]+\\.[0-9]{3} msec\n"
                   "fwrite_ndarray: fp=NULL\n"
                   "qelcurand_tests2_" + std::to_string(i + 1) + " error: could not write \\.\\./test_scripts/" +
                   files[i] + "\\.bin\n";
    // regex_match has to cover the whole output, so an extra line anywhere fails the test.
    EXPECT_TRUE(std::regex_match(out, std::regex(pattern))) << out;
    EXPECT_TRUE(fs::is_empty(dir.root() / "x"));
    // The root holds one entry, the x directory, which shows that no ../test_scripts was created.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.root()), fs::directory_iterator()), 1);
}

// Each file of the self-checks in turn lands on a full device (a link to /dev/full): the routine
// names it in a line, fails, and leaves no partial file; the other routines are unaffected.
TEST(RandomSelfChecks, FullDiskIsReportedAndLeavesNoPartialFile)
{
    // Each routine runs before one that writes another file in full.
    struct Case { const char* routine; const char* file; const char* message; const char* next; const char* next_file; };
    const Case cases[] = {
        {"qelcurand_tests2_1", "../test_scripts/randf_array.bin", "qelcurand_tests2_1 error: could not write ../test_scripts/randf_array.bin",
         "qelcurand_tests2_3", "../test_scripts/randint_array.bin"},
        {"qelcurand_tests2_2", "../test_scripts/randf_array2.bin", "qelcurand_tests2_2 error: could not write ../test_scripts/randf_array2.bin",
         "qelcurand_tests2_3", "../test_scripts/randint_array.bin"},
        {"qelcurand_tests2_3", "../test_scripts/randint_array.bin", "qelcurand_tests2_3 error: could not write ../test_scripts/randint_array.bin",
         "qelcurand_tests2_1", "../test_scripts/randf_array.bin"},
        {"qelcurand_tests2_4", "../test_scripts/randint_array2.bin", "qelcurand_tests2_4 error: could not write ../test_scripts/randint_array2.bin",
         "qelcurand_tests2_3", "../test_scripts/randint_array.bin"},
        {"test_dbuff_rand_dpr32", "./test_scripts/test_dbuff_rand_dpr32.bin", "Error: Could not write ./test_scripts/test_dbuff_rand_dpr32.bin.",
         "qelcurand_tests2_3", "../test_scripts/randint_array.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        // A new tree for each case, so that the file of the next routine cannot be left over from
        // an earlier case.
        ScratchDir dir(true);
        ASSERT_TRUE(dir.ok());
        // /dev/full can be opened for writing, but writes to it fail with "no space left on
        // device", so the routine gets past opening and fails while writing or flushing.
        fs::create_symlink("/dev/full", dir.work() / c.file);
        // Built by hand rather than through run_selfcheck because error output must be merged in
        // with 2>&1.
        const auto r = qelcu_test::run_command("cd '" + dir.work().string() + "' && " + QELCU_SELFCHECK_EXE + " " +
                                               c.routine + " " + c.next + " 2>&1");
        // The first routine's failure has to survive the success of the second in the exit status.
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> lines = qelcu_test::split_lines(r.output);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.message)), 1) << r.output;
        // fp=NULL is what a failed open prints, so its absence shows that the link was opened.
        EXPECT_EQ(r.output.find("fp=NULL"), std::string::npos);
        // symlink_status looks at the link itself; following it would ask about /dev/full instead.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.work() / c.file))) << "the incomplete file is removed";
        // 12 bytes of header and 4096 * 4096 elements of 4 bytes: 12 + 67108864 = 67108876.
        EXPECT_EQ(fs::file_size(dir.work() / c.next_file), 67108876u) << "the next routine wrote its file in full";
    }
}

// A normal run and a routine that cannot open its file, through the program's exit status.
TEST(RandomSelfChecks, RunnerStatusSaysWhetherEveryFileWasWritten)
{
    struct Case { bool scripts; const char* routines; int status; };
    // The same two routines give 0 with the directories and 1 without. The third case shows that
    // missing directories alone are no failure when the routine writes no file there.
    for (Case c : {Case{true, "qelcurand_tests2_3 test_cuarray", 0}, Case{false, "qelcurand_tests2_3 test_cuarray", 1},
                   Case{false, "test_cuarray", 0}}) {
        SCOPED_TRACE(testing::Message() << c.routines << (c.scripts ? " with" : " without") << " test_scripts");
        ScratchDir dir(c.scripts);
        ASSERT_TRUE(dir.ok());
        const auto r = run_selfcheck(dir, c.routines);
        EXPECT_EQ(r.status, c.status) << r.output;
        // test_cuarray comes last in each list, so its line also shows that the run went on after
        // a failed write.
        EXPECT_NE(r.output.find("sum of array: 4950\n"), std::string::npos) << "later routines still run";
    }
}

class RandomSelfChecksDevice : public qelcu_test::DeviceMemoryGuard {};

TEST_F(RandomSelfChecksDevice, MissingDeviceBufferIsReportedAndZerosAreWritten)
{
    ScratchDir dir(true);
    ASSERT_TRUE(dir.ok());
    qelcu_host::fail_allocation(3); // the routine's device buffer, after the shape and host array
    // Called directly instead of through the self-check program, because the failing allocation
    // was arranged in this process.
    const std::string out = qelcu_test::capture_stdout(rnd::qelcurand_tests2_4);
    EXPECT_TRUE(std::regex_match(out, std::regex("dbuff_randf: cuda error out of memory\n"
                                                 "dbuff_randint execution time: [0-9]+\\.[0-9]{3} msec\n")))
        << out;
    const fs::path file = dir.root() / "test_scripts" / "randint_array2.bin";
    // The file must have its full length although the device fill failed.
    ASSERT_EQ(fs::file_size(file), 67108876u);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes(67108876);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    long nonzero = 0;
    // Starts behind the 12-byte header, whose rank and dimensions are not zero.
    for (size_t i = 12; i < bytes.size(); ++i)
        nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0);
}

template <typename T>
std::vector<T> read_record(const fs::path& p, std::size_t offset, std::size_t count, std::vector<int32_t>* header)
{
    // offset counts bytes to the start of a record: three 32-bit integers, the rank and two
    // dimensions, followed directly by count elements of T.
    std::ifstream in(p, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    header->assign(3, 0);
    in.read(reinterpret_cast<char*>(header->data()), 12);
    std::vector<T> v(count);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(count * sizeof(T)));
    // Reading exactly to the end of the file leaves the stream good, so this fails only when the
    // record is short or the file could not be opened.
    EXPECT_TRUE(in.good()) << p;
    return v;
}

// Checks a host fill against the fill as specified, for a process that plans with this
// machine's worker count: worker k draws its slice from (st with k added to s0, one step), and st
// is then advanced the same way by the worker count; a plan of one draws from st itself. Of each
// slice but the last only the first 20,000 elements are checked.
template <typename T, typename Draw>
long check_host_fill(const std::vector<T>& got, xs64ss_state* st, Draw draw)
{
    const long N = static_cast<long>(got.size());
    // The plan is made in this process for a fill done in another, so the two agree only while no
    // hardware-thread override is set here.
    const int n = qelcuda::util::qelcpu_cputhreading_threadplan(static_cast<int>(N));
    long bad = 0;
    if (n <= 1) {
        for (long i = 0; i < N; ++i)
            bad += bits_differ(draw(st), got[static_cast<size_t>(i)]);
        return bad;
    }
    const long per = N / n;
    for (int k = 0; k < n; ++k) {
        xs64ss_state s(st->s0 + static_cast<uint32_t>(k), st->s1);
        rnd::xoroshiro::xs64ss_next(&s);
        // A slice can be cut short because its later draws influence nothing else. With six
        // workers per is 2796202, so five slices are sampled and the last, 2796206 elements with
        // the remainder, is checked to its end.
        const long end = k == n - 1 ? N : std::min((k + 1) * per, k * per + 20000);
        for (long i = k * per; i < end; ++i)
            bad += bits_differ(draw(&s), got[static_cast<size_t>(i)]);
    }
    *st = xs64ss_state(st->s0 + static_cast<uint32_t>(n), st->s1);
    // This depends only on the worker count and the state on entry, not on the draws made above,
    // so st is right for the next fill even after sampling.
    rnd::xoroshiro::xs64ss_next(st);
    return bad;
}

// Checks the elements of every 61st device thread (and the last) of a device fill against its own
// derived state, then advances st past the grid.
template <typename T, typename Draw>
long check_device_fill(const std::vector<T>& got, xs64ss_state* st, Draw draw)
{
    const int N = static_cast<int>(got.size());
    // The number of device threads grows with N in steps of 128: for 16777216 elements it is 128 *
    // (128 + 1) = 16512.
    const int P = 128 * (N / 131072 + 1);
    long bad = 0;
    // Strides of 61 are clamped to the last thread, after which j becomes P and ends the loop. For
    // P = 16512 the last values are 16470 and 16511.
    for (int j = 0; j < P; j = (j == P - 1) ? P : std::min(j + 61, P - 1)) {
        xs64ss_state s(st->s0 + static_cast<uint32_t>(j), st->s1);
        rnd::xoroshiro::xs64ss_next(&s);
        // Thread j owns elements j, j + P, j + 2P and so on. They are drawn in that order from one
        // state, so a thread that is checked at all has to be followed from its first element.
        for (int i = j; i < N; i += P) {
            const T v = draw(&s);
            bad += bits_differ(v, got[static_cast<size_t>(i)]);
        }
    }
    *st = xs64ss_state(st->s0 + static_cast<uint32_t>(P), st->s1);
    rnd::xoroshiro::xs64ss_next(st);
    return bad;
}

// Checks every 53rd thread of an LCG fill of 256 x 512 threads; returns the seed it ends with.
long check_lcg_fill(const std::vector<float>& got, int* seed, float (*draw)(int*))
{
    const int P = 256 * 512;
    const int N = static_cast<int>(got.size());
    std::vector<int> seeds(P);
    int s = *seed;
    for (int j = 0; j < P; ++j) {
        // The seeds form a chain, each built from the one before, so all 131072 are computed even
        // though few threads are checked. From 15, thread 0 gets 16 * 25137 + 1 = 402193 and
        // thread 1 starts from 402195. The addition is unsigned because signed overflow is
        // undefined.
        s = static_cast<int>(static_cast<uint32_t>(s) + static_cast<uint32_t>(j) + 1u);
        rnd::lcg::dpr32_nextseed(&s);
        seeds[j] = s;
    }
    *seed = s;
    long bad = 0;
    for (int j = 0; j < P; j = (j == P - 1) ? P : std::min(j + 53, P - 1)) {
        // A copy advances through the thread's own draws; the seed passed on to the next fill is
        // the last one of the chain, before any draw.
        int t = seeds[j];
        for (int i = j; i < N; i += P) {
            const float v = draw(&t);
            bad += bits_differ(v, got[static_cast<size_t>(i)]);
        }
    }
    return bad;
}

TEST(RandomSelfChecks, LcgFileHoldsTwoRecordsOfTheChainedFills)
{
    ScratchDir dir(true);
    ASSERT_TRUE(dir.ok());
    const auto r = run_selfcheck(dir, "test_dbuff_rand_dpr32");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::regex lines("Tests of dbuff_rand_dpr32\\.\\.\\.\n"
                           "dbuff_rand_dpr32 exec time: [0-9]+\\.[0-9]{3} msec\n"
                           "copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec\n"
                           "dbuff_rand_dpr32n exec time: [0-9]+\\.[0-9]{3} msec\n"
                           "copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec\n");
    EXPECT_TRUE(std::regex_match(r.output, lines)) << r.output;

    // Uniform, then normal, floats from seed 15, the second fill continuing the seed.
    const fs::path file = dir.work() / "test_scripts" / "test_dbuff_rand_dpr32.bin";
    // Two records of 12 + 4 * 25000000 bytes each.
    ASSERT_EQ(fs::file_size(file), 200000024u);
    int seed = 15;
    const std::size_t n = 25000000;
    std::vector<int32_t> h;
    std::vector<float> u = read_record<float>(file, 0, n, &h);
    EXPECT_EQ(h, (std::vector<int32_t>{2, 5000, 5000}));
    EXPECT_EQ(check_lcg_fill(u, &seed, rnd::lcg::dpr32_randf), 0);
    long outside = 0;
    // Written as a negated range so that NaN counts as outside too. 1 itself is allowed, since the
    // largest seeds round up to it.
    for (float x : u)
        outside += !(x >= 0.0f && x <= 1.0f);
    EXPECT_EQ(outside, 0);
    // The second record starts right behind the first, and seed now holds what the uniform fill
    // left, so the two checks cannot change places.
    u = read_record<float>(file, 12 + 4 * n, n, &h);
    EXPECT_EQ(h, (std::vector<int32_t>{2, 5000, 5000}));
    EXPECT_EQ(check_lcg_fill(u, &seed, rnd::lcg::dpr32_randnf), 0);
}

// In a fresh process the timed fills draw from the global stream's start, xs64ss_state(0), one
// after the other.
TEST(RandomSelfChecks, TimedFillFilesContinueTheGlobalStreamFromItsStart)
{
    ScratchDir dir(true);
    ASSERT_TRUE(dir.ok());
    // A separate process is needed here: earlier tests in this one may have reseeded or advanced
    // the global state.
    const auto r = run_selfcheck(dir, "qelcurand_tests2");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::regex lines("hbuff_randf execution time: [0-9]+\\.[0-9]{3} msec\n"
                           "dbuff_randf execution time: [0-9]+\\.[0-9]{3} msec\n"
                           "hbuff_randint execution time: [0-9]+\\.[0-9]{3} msec\n"
                           "dbuff_randint execution time: [0-9]+\\.[0-9]{3} msec\n");
    EXPECT_TRUE(std::regex_match(r.output, lines)) << r.output;

    const long N = 16777216;
    // The words that seeding with 0 produces, written out so that the start does not depend on the
    // library's constructor.
    xs64ss_state st(0xd9c0799cu, 0xaf362e10u);
    const fs::path scripts = dir.root() / "test_scripts";
    std::vector<int32_t> h;
    for (const char* name : {"randf_array.bin", "randf_array2.bin", "randint_array.bin", "randint_array2.bin"})
        ASSERT_EQ(fs::file_size(scripts / name), 67108876u) << name;
    {
        // The braces release each 64 MiB vector before the next file is read. st runs through the
        // four checks in the order the files were filled, so none can be left out or moved.
        const std::vector<float> f = read_record<float>(scripts / "randf_array.bin", 0, N, &h);
        EXPECT_EQ(h, (std::vector<int32_t>{2, 4096, 4096}));
        EXPECT_EQ(check_host_fill(f, &st, rnd::randf), 0);
    }
    {
        const std::vector<float> f = read_record<float>(scripts / "randf_array2.bin", 0, N, &h);
        EXPECT_EQ(h, (std::vector<int32_t>{2, 4096, 4096}));
        EXPECT_EQ(check_device_fill(f, &st, rnd::randf), 0);
    }
    // The upper bound is exclusive, which is why the range check below accepts 0 to 9.
    auto randint10 = [](xs64ss_state* s) { return rnd::randint(0, 10, s); };
    for (const char* name : {"randint_array.bin", "randint_array2.bin"}) {
        const std::vector<int> v = read_record<int>(scripts / name, 0, N, &h);
        EXPECT_EQ(h, (std::vector<int32_t>{2, 4096, 4096}));
        long outside = 0;
        for (int x : v)
            outside += x < 0 || x > 9;
        EXPECT_EQ(outside, 0) << name;
        // The first file came from host workers and the second from the device grid, which share
        // out the elements and advance the state by different counts.
        if (std::strcmp(name, "randint_array.bin") == 0)
            EXPECT_EQ(check_host_fill(v, &st, randint10), 0);
        else
            EXPECT_EQ(check_device_fill(v, &st, randint10), 0);
    }
}

} // namespace
