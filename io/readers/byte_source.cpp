/*
 * Supplies bytes from memory, a file descriptor or a compressed stream through one peek and
 * consume interface. peek shows up to n bytes without moving, with fewer at the end of the data
 * and null on an error; consume then moves past bytes already shown. take and skip are built on
 * these two, so they work the same for each source. The gzip source owns another source and pulls
 * its compressed input from it. A pointer from a buffered source holds only until the next peek or
 * finish, which may move or overwrite the buffer.
 */
#include "byte_source.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelcuda {
namespace io {

// n must not exceed max_piece: the buffered sources cap a peek there, and the shortfall would be
// reported as the end of the data. The returned bytes stay readable after consume, which only
// moves the position.
const unsigned char* byte_source::take(size_t n, std::string& error)
{
    size_t avail = 0;
    const unsigned char* p = peek(n, avail, error);
    if (p == nullptr)
        return nullptr;
    if (avail < n) {
        // Counts from the start of the source: at position 100 with 20 bytes left, take(50)
        // reports 120 bytes.
        error = "the data ends after " + std::to_string(position_ + static_cast<long long>(avail)) + " bytes";
        return nullptr;
    }
    consume(n);
    return p;
}

// Reads through the bytes instead of seeking, so it also works on pipes and compressed data and
// notices when the data ends early. Splitting into max_piece steps keeps within the limit of take;
// zero or a negative n does nothing.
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

// Points straight into the caller's memory without copying or owning it, so that memory must
// outlive the source.
class memory_bytes : public byte_source {
public:
    memory_bytes(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    const unsigned char* peek(size_t n, size_t& avail, std::string&) override
    {
        const size_t left = size_ - at_;
        avail = n < left ? n : left;
        // Null from peek means failure, so a source without data returns a non-null pointer with
        // avail 0.
        return data_ == nullptr ? reinterpret_cast<const unsigned char*>("") : data_ + at_;
    }
    void consume(size_t n) override
    {
        at_ += n;
        position_ += static_cast<long long>(n);
    }
    long long known_remaining() const override { return static_cast<long long>(size_ - at_); }

private:
    const unsigned char* data_;
    size_t size_;
    size_t at_ = 0;
};

// A file read through one buffer: a regular file up to its size at open (which known_remaining
// reports), anything else (a pipe, a device) to its end.
class descriptor_bytes : public byte_source {
public:
    // Takes over fd and closes it in the destructor.
    descriptor_bytes(int fd, long long size) : fd_(fd), size_(size), buf_(first_buffer) {}
    ~descriptor_bytes() override { close(fd_); }
    const unsigned char* peek(size_t n, size_t& avail, std::string& error) override
    {
        if (n > max_piece)
            n = max_piece;
        if (end_ - begin_ < n) {
            // Moves the unread bytes to the front to make room behind them. With begin_ 60000,
            // end_ 65536 and n 10000, 5536 bytes move and up to 60000 more are then asked for.
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            if (buf_.size() < n)
                buf_.resize(n);
            while (end_ < n && !eof_) {
                size_t want = buf_.size() - end_;
                // Stops at the size seen at open even if the file has grown since; want then
                // becomes 0, which is taken as the end below.
                if (size_ >= 0 && static_cast<long long>(want) > size_ - loaded_)
                    want = static_cast<size_t>(size_ - loaded_);
                const ssize_t got = want == 0 ? 0 : read(fd_, buf_.data() + end_, want);
                // A signal interrupted the read before any data arrived; try again.
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0) {
                    error = std::string("read failed: ") + std::strerror(errno);
                    return nullptr;
                }
                if (got == 0)
                    eof_ = true;
                end_ += static_cast<size_t>(got);
                loaded_ += got;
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
    // Counts from the bytes consumed, not from those loaded, so data waiting in the buffer still
    // counts as remaining.
    long long known_remaining() const override { return size_ < 0 ? -1 : size_ - position_; }

private:
    int fd_;
    long long size_;        // -1: not known
    long long loaded_ = 0;  // bytes read from the file so far
    std::vector<unsigned char> buf_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
};

// Decompresses into its own buffer, ahead of what was asked for when there is room. position_
// therefore counts decompressed bytes consumed, not the place in the compressed input.
class gzip_bytes : public byte_source {
public:
    explicit gzip_bytes(std::unique_ptr<byte_source> in) : in_(std::move(in)), buf_(first_buffer)
    {
        std::memset(&z_, 0, sizeof z_);
        // A constructor has no error string to set, so a failure is only remembered here and
        // reported by the first fill.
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
            // Needs only n bytes but may fill the whole buffer, which saves calls for small
            // requests.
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
            // Drops decompressed bytes not yet consumed, so finish belongs after the last read.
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
                // The input can be consumed at once although zlib still reads from p: in_ is not
                // peeked again until avail_in is 0, so its buffer stays put.
                const unsigned char* p = in_->peek(size_t(1) << 16, got, error);
                if (p == nullptr)
                    return false;
                in_->consume(got);
                // Input ran out before zlib saw the end of the stream; an empty input ends up here
                // too.
                if (got == 0) {
                    error = "the gzip stream is truncated";
                    return false;
                }
                z_.next_in = const_cast<unsigned char*>(p);
                z_.avail_in = static_cast<uInt>(got);
            }
            z_.next_out = out + filled;
            z_.avail_out = static_cast<uInt>(cap - filled);
            // Z_BUF_ERROR only says that no progress was possible with the input at hand, so the
            // loop goes on and fetches more. Other codes end the read, among them Z_NEED_DICT, for
            // which zlib may leave msg null.
            const int r = inflate(&z_, Z_NO_FLUSH);
            filled = cap - z_.avail_out;
            if (r == Z_STREAM_END) {
                // Runs even when filled has reached want, so done_ is settled as soon as a member
                // ends.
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
        // The second byte is checked only if it is already loaded. A lone 0x1f at the end of the
        // input piece counts as a new member, and inflate then judges the rest of the header.
        if (z_.avail_in == 0 || z_.next_in[0] != 0x1f || (z_.avail_in > 1 && z_.next_in[1] != 0x8b)) {
            done_ = true;
            return true;
        }
        // Resets the decoder but keeps next_in and avail_in, so the next member continues from the
        // input already loaded. Its output is appended to that of the member before.
        if (inflateReset(&z_) != Z_OK) {
            error = "zlib could not restart for the next gzip member";
            return false;
        }
        return true;
    }

    std::unique_ptr<byte_source> in_;
    z_stream z_;
    bool ready_ = false;
    // Set once the last member has ended; from then on fill adds nothing and peek returns what is
    // left in the buffer.
    bool done_ = false;
    std::vector<unsigned char> buf_;
    size_t begin_ = 0, end_ = 0;
};

} // namespace

std::unique_ptr<byte_source> memory_source(const void* data, size_t size)
{
    return std::make_unique<memory_bytes>(static_cast<const unsigned char*>(data), size);
}

std::unique_ptr<byte_source> file_source(const std::string& path, bool regular_only, std::string& error)
{
    // Without O_NONBLOCK a FIFO that no one writes would hold open() for ever; the flag is
    // cleared again for a file that may be read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (regular_only ? O_NONBLOCK : 0));
    if (fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    // Asks about the open descriptor, not the path, so the checks below concern the very file that
    // will be read. Each refusal closes fd, since no source owns it yet.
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
    if (regular_only && !S_ISREG(st.st_mode)) {
        error = S_ISFIFO(st.st_mode) ? "not a regular file (a FIFO)"
                : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "not a regular file (a device)"
                                                             : "not a regular file";
        close(fd);
        return nullptr;
    }
    if (regular_only)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (S_ISREG(st.st_mode)) {
        // Only a hint for read-ahead, so its result is not checked.
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return std::make_unique<descriptor_bytes>(fd, static_cast<long long>(st.st_size));
    }
    // Without a usable size, reading goes on until read returns 0 and known_remaining gives -1.
    return std::make_unique<descriptor_bytes>(fd, -1);
}

// Takes ownership of compressed and starts at its current position. Nothing is read yet, so bad
// input shows up at the first peek or in finish.
std::unique_ptr<byte_source> gzip_source(std::unique_ptr<byte_source> compressed)
{
    return std::make_unique<gzip_bytes>(std::move(compressed));
}

} // namespace io
} // namespace qelcuda
