// The self-check runner: names, order, unknown names.
#include "test_support.hpp"

namespace {

using qelcu_test::run_command;

TEST(SelfcheckRunner, RunsNamedRoutinesInOrder)
{
    // The same name twice, to show that repeats are run again and not merged.
    const auto r = run_command(std::string(QELCU_SELFCHECK_EXE) + " test_cuarray test_cuarray");
    EXPECT_EQ(r.status, 0);
    // 4950 is the sum of 0 to 99. The "error: res=1" line belongs to the routine's normal output,
    // as the status of 0 shows.
    const std::string once = "q1.length=100\nerror: res=1\nsum of array: 4950\n";
    EXPECT_EQ(r.output, once + once);
}

TEST(SelfcheckRunner, ListNamesEveryRoutine)
{
    const auto r = run_command(std::string(QELCU_SELFCHECK_EXE) + " --list");
    EXPECT_EQ(r.status, 0);
    // The newline is part of the search, so the name has to end its line.
    EXPECT_NE(r.output.find("test_cuarray\n"), std::string::npos);
}

// Standard output that cannot take the text: a full device, or closed. Either way the run fails
// with one line on standard error.
TEST(SelfcheckRunner, LostStandardOutputIsAFailure)
{
    struct Case { const char* redirect; const char* message; };
    const Case cases[] = {
        {">/dev/full", "qelcu_selfcheck: could not write standard output: No space left on device\n"},
        {">&-", "qelcu_selfcheck: standard output is closed\n"},
    };
    for (const char* args : {"--list", "test_cuarray"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(args) + " " + c.redirect);
            // The order of the redirections matters: 2>&1 first ties standard error to the
            // captured output, and then standard output alone is sent away. The other way round,
            // the message would be lost too.
            const auto r = run_command(std::string(QELCU_SELFCHECK_EXE) + " " + args + " 2>&1 " + c.redirect);
            // 1 is for a failure while running; a bad name or worker count gives 2.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output, c.message);
        }
    }
}

// A bad worker count is refused before anything runs, whatever is asked for.
TEST(SelfcheckRunner, InvalidWorkerCountIsRefusedUpFront)
{
    for (const char* value : {"abc", "0", "-3", "1e3", ""}) {
        for (const char* args : {"--list", "test_cuarray", ""}) {
            SCOPED_TRACE(std::string("'") + value + "' " + args);
            // The quotes let the empty value through as a variable that is set but empty, which is
            // refused like the others.
            const auto r = run_command(std::string("QELCU_HOST_THREADS='") + value + "' " + QELCU_SELFCHECK_EXE + " " +
                                       args + " 2>&1");
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.output, std::string("qelcu_selfcheck: QELCU_HOST_THREADS must be a worker count from 1 to 4096, not '") +
                                    value + "'\n");
        }
    }
    // A valid count has to leave both status and output unchanged.
    const auto r = run_command(std::string("QELCU_HOST_THREADS=3 ") + QELCU_SELFCHECK_EXE + " test_cuarray");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}

TEST(SelfcheckRunner, UnknownNameIsAnErrorAndRunsNothing)
{
    // The valid name comes first, so the missing "q1.length" proves that all names are checked
    // before any routine runs.
    const auto r = run_command(std::string(QELCU_SELFCHECK_EXE) + " test_cuarray no_such_check 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output.find("q1.length"), std::string::npos);
    EXPECT_NE(r.output.find("no_such_check"), std::string::npos);
}

} // namespace
