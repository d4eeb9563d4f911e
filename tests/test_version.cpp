// The library's version: the generated header and the programs' --version.
#include "test_support.hpp"

#include <qelcuda/qelcuda_version.hpp>

#include <string>

namespace {

using qelcu_test::run_command;

// Compares the version string with its three numeric macros, then runs the selfcheck program with
// --version and compares its exit status and exact output.
TEST(Version, HeaderStringMatchesItsNumbers)
{
    const std::string numbers = std::to_string(QELCUDA_VERSION_MAJOR) + "." + std::to_string(QELCUDA_VERSION_MINOR) +
                                "." + std::to_string(QELCUDA_VERSION_PATCH);
    EXPECT_EQ(std::string(QELCUDA_VERSION), numbers);
}

TEST(Version, SelfcheckPrintsItAndRunsNothing)
{
    // Standard error is folded in, so a stray diagnostic there fails the comparison too.
    const auto r = run_command(std::string(QELCU_SELFCHECK_EXE) + " --version 2>&1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, std::string("qelcu_selfcheck ") + QELCUDA_VERSION + "\n");
}

} // namespace
