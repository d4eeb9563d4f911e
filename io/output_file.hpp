// An output file that never replaces a good file with a bad one: a regular target is written to
// a file beside it that gets its name only in commit(): an unnamed one (Linux O_TMPFILE) where
// the file system allows, so that not even a killed run leaves anything, else a temporary name
// (the target's name, ".qelcu-tmp-" and six letters) renamed into place. Devices, FIFOs and
// standard output ("-") are written directly. Every error message names the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qelcuda {
namespace io {

// Checks, before any work, that path can be written: "-" always can; otherwise the target, with
// symbolic links followed (a dangling link to its target path), is not a directory, its name
// and the temporary file's fit the system's limits, and its directory exists and is writable (a
// device or FIFO must itself be writable). On failure returns false and sets error to one line
// naming the path.
bool check_writable(const std::string& path, std::string& error);

// True when a and b name the same file: the same device and inode when both exist (links
// followed), else the same path once links and the directory are resolved. "-" is no file.
bool same_file(const std::string& a, const std::string& b);

class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    // Without commit(), removes the temporary file (the target stays as it was).
    ~output_file();

    // How a regular target's file is made until commit: unnamed where the file system allows,
    // or always under a temporary name (which other processes can open, as the MPI ranks do).
    enum class temporary { unnamed, named };

    // Opens path for writing only. A regular or new target gets a file beside it (keeping the
    // existing target's mode, and owner and group where permitted); a symbolic link is followed
    // and its referent replaced. While a temporary name exists, terminating signals remove it
    // before the process ends; while the file is open, SIGPIPE and SIGXFSZ make the write fail
    // with EPIPE or EFBIG instead of killing the process. Returns false and sets error on failure.
    bool open(const std::string& path, std::string& error, temporary kind = temporary::unnamed);

    // Appends n bytes at the current position; false once any write has failed.
    bool write(const void* data, std::size_t n);
    // Writes n bytes at offset without moving the position; only when seekable().
    bool pwrite(const void* data, std::size_t n, std::uint64_t offset);

    // True for a regular file (the temporary one): pwrite() and copy_from() may be used.
    bool seekable() const { return seekable_; }
    // Bytes appended by write() so far.
    std::uint64_t position() const { return position_; }
    // The path the caller gave.
    const std::string& path() const { return path_; }
    // The output as messages name it: the path, or "standard output" for "-".
    std::string name() const { return path_ == "-" ? "standard output" : path_; }
    // Directory where helper files of this output belong (beside the target; for standard
    // output, TMPDIR or /tmp).
    const std::string& directory() const { return dir_; }
    // The file descriptor written to (for in-kernel copies into the output).
    int fd() const { return fd_; }
    // The temporary file's path while it has one (a named temporary); empty otherwise.
    const std::string& temporary_path() const { return temp_; }

    // Appends n bytes of the file fd from its offset 0 on.
    bool copy_from(int fd, std::uint64_t n);

    // Closes the file and renames the temporary into place. Returns false and sets error when
    // any write, the close or the rename failed; the target is then untouched.
    bool commit(std::string& error);

    // The first error, one line naming the path; empty while everything succeeded.
    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }
    // The errno value behind the first failure of open(), a write or commit(); 0 when that
    // failure had none (a writer's own refusal) or nothing failed.
    int error_number() const { return errno_; }

    // Records an error found by a caller (for example a writer's own check); the first one stays.
    void fail(const std::string& message);

private:
    void fail_errno(const char* what, int err);
    void discard();

    std::string path_;      // as given
    std::string target_;    // the path renamed onto (symbolic links resolved)
    std::string temp_;      // the temporary file; empty when writing directly
    std::string dir_;
    std::string error_;
    int fd_ = -1;
    int errno_ = 0;
    int slot_ = -1;         // registration of temp_ for signal-time removal
    bool holds_signals_ = false; // counted among the open outputs that keep the handlers
    bool seekable_ = false;
    bool unnamed_ = false;        // fd_ is an unnamed file, given its name in commit()
    bool target_existed_ = false; // (unnamed) the target existed at open: replaced by a rename
    bool committed_ = false;
    std::uint64_t position_ = 0;
};

} // namespace io
} // namespace qelcuda
