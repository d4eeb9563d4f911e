/*
 * Keeps bytes in a nameless temporary file that disappears once its descriptor is closed; open()
 * must succeed before write(), and size() then tells a reader how much to copy.
 */
#include "spool_file.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qelcuda {
namespace io {

spool_file::~spool_file()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool spool_file::open(const std::string& dir, std::string& error)
{
    dir_ = dir;
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // File systems without unnamed files: a named one, unlinked at once.
        std::string templ = dir + "/.qelcu_spool.XXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        // mkostemp replaces the X's in place, so it needs a writable, null-terminated copy of the
        // template.
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0)
            unlink(name.data());
    }
    if (fd_ < 0) {
        error = "cannot create a temporary file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool spool_file::write(const void* data, std::size_t n, std::string& error)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // A write may take only part of the data, so the loop goes on from where it stopped, and
        // size_ counts just the bytes accepted, even if a later step fails.
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            error = "cannot write a temporary file in " + dir_ + ": " + std::strerror(errno);
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        size_ += static_cast<std::uint64_t>(w);
    }
    return true;
}

} // namespace io
} // namespace qelcuda
