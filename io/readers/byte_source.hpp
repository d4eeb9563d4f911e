// Sequential byte streams that the volume readers decode from: a memory block, a file read
// through a buffer, and a gzip stream inflated in pieces through zlib.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qelcuda {
namespace io {

class byte_source {
public:
    // The largest piece peek and take hand out at once.
    static constexpr size_t max_piece = size_t(1) << 20;

    virtual ~byte_source() = default;
    // Up to n (at most max_piece) next bytes without consuming them; avail < n only at the end of
    // the data. Null with error set when the stream is corrupt or cannot be read.
    virtual const unsigned char* peek(size_t n, size_t& avail, std::string& error) = 0;
    // Consumes n bytes of what the last peek made available.
    virtual void consume(size_t n) = 0;
    // Bytes left when the source knows it (memory, regular files), otherwise -1.
    virtual long long known_remaining() const { return -1; }
    // Checks that the stream is intact to its end (a gzip stream's trailer and checksum).
    virtual bool finish(std::string& error)
    {
        (void)error;
        return true;
    }

    // Exactly the next n bytes, or null with error set (truncation says where the data ended).
    const unsigned char* take(size_t n, std::string& error);
    // Drops the next n bytes; false with error set when fewer are left.
    bool skip(long long n, std::string& error);
    // Bytes consumed so far.
    long long position() const { return position_; }

protected:
    long long position_ = 0;
};

// A block of memory the caller keeps alive for the life of the source.
std::unique_ptr<byte_source> memory_source(const void* data, size_t size);
// A file read through a buffer. A regular file is read up to the size it had when opened (a
// file cut short meanwhile gives a truncation error, never a fault). With regular_only anything
// else (a device, FIFO or socket) is refused before it is read or waited on.
std::unique_ptr<byte_source> file_source(const std::string& path, bool regular_only, std::string& error);
// The inflated content of a gzip (or zlib) stream read from compressed; concatenated gzip members
// are read as one stream.
std::unique_ptr<byte_source> gzip_source(std::unique_ptr<byte_source> compressed);

} // namespace io
} // namespace qelcuda
