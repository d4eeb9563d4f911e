#include "byte_source.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelcuda {
namespace io {

const unsigned char* byte_source::take(size_t n, std::string& error)
{
    size_t avail = 0;
    const unsigned char* p = peek(n, avail, error);
    if (p == nullptr)
        return nullptr;
    if (avail < n) {
        error = "the data ends after " + std::to_string(position_ + static_cast<long long>(avail)) + " bytes";
        return nullptr;
    }
    consume(n);
    return p;
}

bool byte_source::skip(long long n, std::string& error)
{
    while (n > 0) {
        const size_t piece = n < static_cast<long long>(max_piece) ? static_cast<size_t>(n) : max_piece;
        if (take(piece, error) == nullptr)
            return false;
        n -= static_cast<long long>(piece);
    }
    return true;
}

namespace {

// Buffers start small (most headers and volumes are) and grow to the pieces asked for.
constexpr size_t first_buffer = size_t(1) << 16;

class memory_bytes : public byte_source {
public:
    memory_bytes(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    const unsigned char* peek(size_t n, size_t& avail, std::string&) override
    {
        const size_t left = size_ - at_;
        avail = n < left ? n : left;
        return data_ == nullptr ? reinterpret_cast<const unsigned char*>("") : data_ + at_;
    }
    void consume(size_t n) override
    {
        at_ += n;
        position_ += static_cast<long long>(n);
    }
    long long known_remaining() const override { return static_cast<long long>(size_ - at_); }

protected:
    const unsigned char* data_;
    size_t size_;
    size_t at_ = 0;
};

// A read-only private mapping of a whole file, unmapped with the source. Pages behind the piece
// being consumed are handed back as reading goes on, so that the mapping does not add the file's
// size to the process's memory; a later access would read them from the file again.
class mapped_bytes : public memory_bytes {
public:
    mapped_bytes(void* map, size_t size) : memory_bytes(static_cast<const unsigned char*>(map), size), map_(map) {}
    ~mapped_bytes() override
    {
        if (map_ != nullptr)
            munmap(map_, size_);
    }
    void consume(size_t n) override
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t done = at_ / page * page;
        if (done >= released_ + release_step) {
            madvise(static_cast<unsigned char*>(map_) + released_, done - released_, MADV_DONTNEED);
            released_ = done;
        }
        memory_bytes::consume(n);
    }

private:
    static constexpr size_t release_step = size_t(8) << 20;
    void* map_;
    size_t released_ = 0;
};

// A file that cannot be mapped (a pipe, a device), read through one buffer.
class descriptor_bytes : public byte_source {
public:
    explicit descriptor_bytes(int fd) : fd_(fd), buf_(first_buffer) {}
    ~descriptor_bytes() override { close(fd_); }
    const unsigned char* peek(size_t n, size_t& avail, std::string& error) override
    {
        if (n > max_piece)
            n = max_piece;
        if (end_ - begin_ < n) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            if (buf_.size() < n)
                buf_.resize(n);
            while (end_ < n && !eof_) {
                const ssize_t got = read(fd_, buf_.data() + end_, buf_.size() - end_);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0) {
                    error = std::string("read failed: ") + std::strerror(errno);
                    return nullptr;
                }
                if (got == 0)
                    eof_ = true;
                end_ += static_cast<size_t>(got);
            }
        }
        avail = end_ - begin_ < n ? end_ - begin_ : n;
        return buf_.data() + begin_;
    }
    void consume(size_t n) override
    {
        begin_ += n;
        position_ += static_cast<long long>(n);
    }

private:
    int fd_;
    std::vector<unsigned char> buf_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
};

class gzip_bytes : public byte_source {
public:
    explicit gzip_bytes(std::unique_ptr<byte_source> in) : in_(std::move(in)), buf_(first_buffer)
    {
        std::memset(&z_, 0, sizeof z_);
        ready_ = inflateInit2(&z_, 32 + MAX_WBITS) == Z_OK;   // 32: gzip or zlib header
    }
    ~gzip_bytes() override
    {
        if (ready_)
            inflateEnd(&z_);
    }

    const unsigned char* peek(size_t n, size_t& avail, std::string& error) override
    {
        if (n > max_piece)
            n = max_piece;
        if (end_ - begin_ < n) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            if (buf_.size() < n)
                buf_.resize(n);
            if (!fill(buf_.data(), n, buf_.size(), end_, error))
                return nullptr;
        }
        avail = end_ - begin_ < n ? end_ - begin_ : n;
        return buf_.data() + begin_;
    }
    void consume(size_t n) override
    {
        begin_ += n;
        position_ += static_cast<long long>(n);
    }
    bool finish(std::string& error) override
    {
        // Inflates what is left into the spare buffer space, so that a bad checksum is found.
        while (!done_) {
            begin_ = end_ = 0;
            if (!fill(buf_.data(), buf_.size(), buf_.size(), end_, error))
                return false;
        }
        return true;
    }

private:
    // Inflates into out[filled..cap) until filled >= want or the stream ends.
    bool fill(unsigned char* out, size_t want, size_t cap, size_t& filled, std::string& error)
    {
        if (!ready_) {
            error = "zlib could not be initialised";
            return false;
        }
        while (filled < want && !done_) {
            if (z_.avail_in == 0) {
                size_t got = 0;
                const unsigned char* p = in_->peek(size_t(1) << 16, got, error);
                if (p == nullptr)
                    return false;
                in_->consume(got);
                if (got == 0) {
                    error = "the gzip stream is truncated";
                    return false;
                }
                z_.next_in = const_cast<unsigned char*>(p);
                z_.avail_in = static_cast<uInt>(got);
            }
            z_.next_out = out + filled;
            z_.avail_out = static_cast<uInt>(cap - filled);
            const int r = inflate(&z_, Z_NO_FLUSH);
            filled = cap - z_.avail_out;
            if (r == Z_STREAM_END) {
                if (!next_member(error))
                    return false;
            } else if (r != Z_OK && r != Z_BUF_ERROR) {
                error = std::string("the gzip stream is corrupt (") + (z_.msg != nullptr ? z_.msg : "zlib error") + ")";
                return false;
            }
        }
        return true;
    }

    // After one member: another one follows when the next bytes start a gzip header; anything
    // else after the stream is ignored.
    bool next_member(std::string& error)
    {
        if (z_.avail_in == 0) {
            size_t got = 0;
            const unsigned char* p = in_->peek(size_t(1) << 16, got, error);
            if (p == nullptr)
                return false;
            in_->consume(got);
            z_.next_in = const_cast<unsigned char*>(p);
            z_.avail_in = static_cast<uInt>(got);
        }
        if (z_.avail_in == 0 || z_.next_in[0] != 0x1f || (z_.avail_in > 1 && z_.next_in[1] != 0x8b)) {
            done_ = true;
            return true;
        }
        if (inflateReset(&z_) != Z_OK) {
            error = "zlib could not restart for the next gzip member";
            return false;
        }
        return true;
    }

    std::unique_ptr<byte_source> in_;
    z_stream z_;
    bool ready_ = false;
    bool done_ = false;
    std::vector<unsigned char> buf_;
    size_t begin_ = 0, end_ = 0;
};

} // namespace

std::unique_ptr<byte_source> memory_source(const void* data, size_t size)
{
    return std::make_unique<memory_bytes>(static_cast<const unsigned char*>(data), size);
}

std::unique_ptr<byte_source> file_source(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot open: it is a directory";
        close(fd);
        return nullptr;
    }
    if (S_ISREG(st.st_mode)) {
        const size_t size = static_cast<size_t>(st.st_size);
        if (size == 0) {
            close(fd);
            return std::make_unique<memory_bytes>(nullptr, 0);
        }
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            close(fd);
            madvise(map, size, MADV_SEQUENTIAL);
            return std::make_unique<mapped_bytes>(map, size);
        }
    }
    return std::make_unique<descriptor_bytes>(fd);
}

std::unique_ptr<byte_source> gzip_source(std::unique_ptr<byte_source> compressed)
{
    return std::make_unique<gzip_bytes>(std::move(compressed));
}

} // namespace io
} // namespace qelcuda
