// A scratch file for bytes that must wait their turn (faces that arrive before the last
// vertex). It has no name: nothing is left behind however the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qelcuda {
namespace io {

class spool_file {
public:
    spool_file() = default;
    spool_file(const spool_file&) = delete;
    spool_file& operator=(const spool_file&) = delete;
    ~spool_file();

    // Creates the file in directory dir; false with error set (naming dir) on failure.
    bool open(const std::string& dir, std::string& error);
    bool is_open() const { return fd_ >= 0; }
    // Appends n bytes; false with error set on failure.
    bool write(const void* data, std::size_t n, std::string& error);

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

private:
    std::string dir_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace io
} // namespace qelcuda
