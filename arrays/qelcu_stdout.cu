#include "qelcu_stdout.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace qelcuda {
namespace util {

bool stdout_usable(const char* program)
{
    if (fcntl(STDOUT_FILENO, F_GETFD) != -1)
        return true;
    std::fprintf(stderr, "%s: standard output is closed\n", program);
    return false;
}

int stdout_finish(const char* program, int status)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout))
        return status;
    if (error != 0)
        std::fprintf(stderr, "%s: could not write standard output: %s\n", program, std::strerror(error));
    else
        std::fprintf(stderr, "%s: could not write standard output\n", program);
    return status != 0 ? status : 1;
}

} // namespace util
} // namespace qelcuda
