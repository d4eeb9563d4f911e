// Temporary files of runs that died without removing them (every rank killed at once, a node
// lost): the other ranks open rank 0's file by name, so it cannot be unnamed until complete.
// Rank 0 marks its temporary file as a live run's: an open-file-description lock that the kernel
// drops when the run's process ends, then an extended attribute. A later run writing the same
// target removes the marked files beside it whose lock nobody holds. Files without the mark
// (another program's, a copy of a finished mesh) are never touched; where the file system has no
// extended attributes nothing is marked, and nothing removed.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qelcuda {
namespace mpi {

namespace detail {

constexpr const char live_mark[] = "user.qelcu-mpi-temporary";

// One byte far past any mesh's bytes: MPI-IO's own range locks (on NFS) never meet it.
inline bool lock_liveness(int fd)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)1 << 62;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

} // namespace detail

// Marks the temporary file open at fd (for writing) as a live run's, for as long as fd stays
// open. False where the file system takes no lock or no mark (nothing else changes then).
inline bool mark_live_temporary(int fd)
{
    // The lock first: a marked file without a held lock is then always a dead run's.
    if (!detail::lock_liveness(fd))
        return false;
    const char value[] = "1";
    return fsetxattr(fd, detail::live_mark, value, sizeof value - 1, 0) == 0;
}

// Takes the mark off before the file becomes the target. False with error when it stays.
inline bool clear_live_mark(int fd, const std::string& name, std::string& error)
{
    if (fremovexattr(fd, detail::live_mark) == 0 || errno == ENODATA || errno == ENOTSUP)
        return true;
    error = "could not write " + name + ": clearing the temporary file's mark: " + std::strerror(errno);
    return false;
}

// Removes the dead runs' temporary files beside temp (this run's own, kept): the entries of its
// directory whose names start with temp's name up to its random letters, owned by this user,
// marked, and whose lock can be taken. Returns how many were removed.
inline int remove_dead_temporaries(const std::string& temp)
{
    const std::size_t slash = temp.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : temp.substr(0, slash);
    const std::string own = slash == std::string::npos ? temp : temp.substr(slash + 1);
    const std::size_t dot = own.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return 0;
    // The name up to the random letters (after io's ".qelcu-tmp-" marker, or the last dot).
    const std::size_t marker = own.rfind(".qelcu-tmp-");
    const std::string prefix = own.substr(0, marker != std::string::npos ? marker + 11 : dot + 1);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    const int dfd = dirfd(d);
    int removed = 0;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == own || name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        struct stat st;
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        const int fd = openat(dfd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        char value[8];
        struct stat held;
        if (fgetxattr(fd, detail::live_mark, value, sizeof value) >= 0 && detail::lock_liveness(fd) &&
            fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino &&
            unlinkat(dfd, name.c_str(), 0) == 0)
            ++removed;
        close(fd);
    }
    closedir(d);
    return removed;
}

} // namespace mpi
} // namespace qelcuda
