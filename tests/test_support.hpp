// Small helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "hostrt/qelcu_gpu.hpp"
#include "hostrt/run_status.hpp"

namespace qelcu_test {

// A stage's outcome as true (done) or false with its message in error.
inline bool status_of(const qelcuda::run_status& s, std::string& error)
{
    error = s.message();
    return s.is_ok();
}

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

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A fresh directory under the system's temporary directory, removed with its files afterwards.
class TempDirTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qelcu_test_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
    }
    void TearDown() override
    {
        if (!dir_.empty())
            run_command("rm -rf '" + dir_ + "'");
    }
    std::string dir_;
};

// True when the two values differ in any bit (NaNs included).
template <typename T>
bool bits_differ(const T& a, const T& b)
{
    unsigned char x[sizeof(T)], y[sizeof(T)];
    std::memcpy(x, &a, sizeof(T));
    std::memcpy(y, &b, sizeof(T));
    for (size_t k = 0; k < sizeof(T); ++k)
        if (x[k] != y[k])
            return true;
    return false;
}

// Number of positions at which a and b differ in any bit; a missing element counts as different.
template <typename T>
long count_mismatches(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0))
        return 0;
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    long n = static_cast<long>((a.size() > b.size() ? a.size() : b.size()) - common);
    for (size_t i = 0; i < common; ++i)
        n += bits_differ(a[i], b[i]);
    return n;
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
