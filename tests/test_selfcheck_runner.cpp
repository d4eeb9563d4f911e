// The self-check runner: names, order, unknown names.
#include "test_support.hpp"

namespace {

using qelcu_test::run_command;

TEST(SelfcheckRunner, RunsNamedRoutinesInOrder)
{
    const auto r = run_command(std::string(QELCU_SELFCHECK_EXE) + " test_cuarray test_cuarray");
    EXPECT_EQ(r.status, 0);
    const std::string once = "q1.length=100\nerror: res=1\nsum of array: 4950\n";
    EXPECT_EQ(r.output, once + once);
}

TEST(SelfcheckRunner, ListNamesEveryRoutine)
{
    const auto r = run_command(std::string(QELCU_SELFCHECK_EXE) + " --list");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("test_cuarray\n"), std::string::npos);
}

TEST(SelfcheckRunner, UnknownNameIsAnErrorAndRunsNothing)
{
    const auto r = run_command(std::string(QELCU_SELFCHECK_EXE) + " test_cuarray no_such_check 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output.find("q1.length"), std::string::npos);
    EXPECT_NE(r.output.find("no_such_check"), std::string::npos);
}

} // namespace
