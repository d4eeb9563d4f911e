#include "bagoftriangles.hpp"

#include "float_format.hpp"
#include "tetrahedron.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace qelcuda {
namespace fractallevelset {

namespace {

// The writers fill a large buffer and hand it to the file whole once it is past this size.
constexpr std::size_t write_chunk = std::size_t(1) << 20;
// Beyond the chunk: room for one more ASCII facet (at most 230 bytes) and the formatter's
// word stores past the end of its text.
constexpr std::size_t write_slack = 512;

template <std::size_t N>
inline char* put_text(char* p, const char (&s)[N])
{
    std::memcpy(p, s, N - 1);
    return p + (N - 1);
}

inline char* put_le32(char* p, std::uint32_t v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
    p[2] = static_cast<char>((v >> 16) & 0xFF);
    p[3] = static_cast<char>((v >> 24) & 0xFF);
    return p + 4;
}

inline char* put_f32le(char* p, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return put_le32(p, bits);
}

inline triangle triangle_at(const float* d)
{
    triangle t;
    t.p0 = cuvec3f(d[0], d[1], d[2]);
    t.p1 = cuvec3f(d[3], d[4], d[5]);
    t.p2 = cuvec3f(d[6], d[7], d[8]);
    return t;
}

// An output file written unbuffered in large pieces; remembers the first error.
class stl_file {
public:
    stl_file() = default;
    stl_file(const stl_file&) = delete;
    stl_file& operator=(const stl_file&) = delete;
    ~stl_file()
    {
        if (f_ != nullptr)
            std::fclose(f_);
    }

    // Gets the buffer, then opens path with mode "w+": nothing is created when either fails.
    bool open(const char* path)
    {
        buf_.reset(new (std::nothrow) char[write_chunk + write_slack]);
        if (!buf_) {
            errno = ENOMEM;
            return false;
        }
        f_ = std::fopen(path, "w+");
        if (f_ == nullptr)
            return false;
        std::setvbuf(f_, nullptr, _IONBF, 0);
        return true;
    }

    char* begin() const { return buf_.get(); }
    bool full(const char* p) const { return p >= buf_.get() + write_chunk; }

    // Writes the buffer up to p; false once any write has failed.
    bool flush(const char* p)
    {
        const std::size_t n = static_cast<std::size_t>(p - buf_.get());
        if (err_ == 0 && n > 0) {
            errno = 0;
            if (std::fwrite(buf_.get(), 1, n, f_) != n)
                err_ = errno != 0 ? errno : EIO;
        }
        return err_ == 0;
    }

    // Closes the file; qelcu_success when every write and the close succeeded, otherwise
    // qelcu_failure with errno set to the first error.
    int close()
    {
        errno = 0;
        const int rc = std::fclose(f_);
        f_ = nullptr;
        if (rc != 0 && err_ == 0)
            err_ = errno != 0 ? errno : EIO;
        if (err_ != 0) {
            errno = err_;
            return qelcu_failure;
        }
        return qelcu_success;
    }

private:
    std::unique_ptr<char[]> buf_;
    std::FILE* f_ = nullptr;
    int err_ = 0;
};

} // namespace

bagoftriangles::bagoftriangles()
{
    trianglebuffer.resize(0);
}

bagoftriangles::~bagoftriangles()
{
    trianglebuffer.resize(0);
}

int bagoftriangles::save_stl(const char* path)
{
    stl_file out;
    if (!out.open(path))
        return qelcu_failure;

    char* p = out.begin();
    p = put_text(p, "solid levelset\n");
    const int ntri = trianglebuffer.length / 9;
    const float* d = trianglebuffer.data;
    for (int k = 0; k < ntri; ++k, d += 9) {
        const cuvec3f n = triangle_at(d).normal();
        p = put_text(p, "facet normal ");
        p = format_g6(p, n.x);
        *p++ = ' ';
        p = format_g6(p, n.y);
        *p++ = ' ';
        p = format_g6(p, n.z);
        p = put_text(p, "\n\touter loop\n");
        for (int v = 0; v < 9; v += 3) {
            p = put_text(p, "\t\tvertex ");
            p = format_g6(p, d[v]);
            *p++ = ' ';
            p = format_g6(p, d[v + 1]);
            *p++ = ' ';
            p = format_g6(p, d[v + 2]);
            *p++ = '\n';
        }
        p = put_text(p, "\tendloop\nendfacet\n");
        if (out.full(p)) {
            if (!out.flush(p))
                break;
            p = out.begin();
        }
    }
    p = put_text(p, "endsolid levelset\n");
    out.flush(p);
    return out.close();
}

int bagoftriangles::save_stl_binary(const char* path)
{
    stl_file out;
    if (!out.open(path))
        return qelcu_failure;

    const int ntri = trianglebuffer.length / 9;
    char* p = out.begin();
    std::memset(p, 0, 80);
    std::memcpy(p, "levelset", 8);
    p = put_le32(p + 80, static_cast<std::uint32_t>(ntri > 0 ? ntri : 0));
    const float* d = trianglebuffer.data;
    for (int k = 0; k < ntri; ++k, d += 9) {
        const cuvec3f n = triangle_at(d).normal();
        p = put_f32le(p, n.x);
        p = put_f32le(p, n.y);
        p = put_f32le(p, n.z);
        for (int i = 0; i < 9; ++i)
            p = put_f32le(p, d[i]);
        p[0] = 0;
        p[1] = 0;
        p += 2;
        if (out.full(p)) {
            if (!out.flush(p))
                break;
            p = out.begin();
        }
    }
    out.flush(p);
    return out.close();
}

} // namespace fractallevelset
} // namespace qelcuda
