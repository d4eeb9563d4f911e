// Small helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>

#include "hostrt/qelcu_gpu.hpp"

namespace qelcu_test {

// Standard output printed by fn (C stdio included).
inline std::string capture_stdout(const std::function<void()>& fn)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

struct CommandResult {
    int status;
    std::string output;
};

// Runs a shell command and returns its exit status and standard output.
inline CommandResult run_command(const std::string& command)
{
    CommandResult r{-1, ""};
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Checks that a test leaves no device memory behind and no failure switch armed.
class DeviceMemoryGuard : public testing::Test {
protected:
    void SetUp() override
    {
        qelcu_host::fail_allocation(0);
        cudaGetLastError();
        live_before_ = qelcu_host::live_allocations();
    }
    void TearDown() override
    {
        qelcu_host::fail_allocation(0);
        EXPECT_EQ(qelcu_host::live_allocations(), live_before_) << "device memory left behind";
        cudaGetLastError();
    }
    long long live_before_ = 0;
};

} // namespace qelcu_test
