#include "bagoftriangles.hpp"

#include "../io/writers/byte_put.hpp"
#include "../io/writers/float_format.hpp"
#include "tetrahedron.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

// The binary writer copies floats as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the STL writers assume a little-endian host");
static_assert(sizeof(qelcuda::cuvec3f) == 12, "cuvec3f is three packed floats");

namespace qelcuda {
namespace fractallevelset {

namespace {

using io::put_le32;
using io::put_text;
using io::format_g6_xyz;

// The writers fill a large buffer and hand it to the file whole once it is past this size.
constexpr std::size_t write_chunk = std::size_t(1) << 20;
// Beyond the chunk: room for one more ASCII facet (at most 230 bytes) and the formatter's
// word stores past the end of its text.
constexpr std::size_t write_slack = 512;

// Facet normals are taken a block at a time: the block's triangles are built first and their
// normals taken in a second loop, so that triangle::normal() reads settled memory rather than
// stores still in flight (building each triangle just before the call stalls every facet on
// store forwarding).
constexpr int normal_block = 256;

struct normal_block_space {
    triangle tri[normal_block];
    cuvec3f normal[normal_block];
};

void block_normals(const float* d, int n, normal_block_space& b)
{
    triangle* tri = b.tri;
    for (int i = 0; i < n; ++i, d += 9) {
        tri[i].p0 = cuvec3f(d[0], d[1], d[2]);
        tri[i].p1 = cuvec3f(d[3], d[4], d[5]);
        tri[i].p2 = cuvec3f(d[6], d[7], d[8]);
    }
    for (int i = 0; i < n; ++i)
        b.normal[i] = tri[i].normal();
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

    // Gets the buffer, then opens path for writing only (a pipe whose reader exits then gives
    // EPIPE rather than waiting on itself): nothing is created when either fails.
    bool open(const char* path)
    {
        buf_.reset(new (std::nothrow) char[write_chunk + write_slack]);
        if (!buf_) {
            errno = ENOMEM;
            return false;
        }
        f_ = std::fopen(path, "w");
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
    normal_block_space blk;
    bool ok = true;
    for (int k0 = 0; k0 < ntri && ok; k0 += normal_block) {
        const int nb = ntri - k0 < normal_block ? ntri - k0 : normal_block;
        block_normals(d, nb, blk);
        for (int i = 0; i < nb && ok; ++i, d += 9) {
            const cuvec3f& n = blk.normal[i];
            p = put_text(p, "facet normal ");
            p = format_g6_xyz(p, n.x, n.y, n.z);
            p = put_text(p, "\n\touter loop\n");
            for (int v = 0; v < 9; v += 3) {
                p = put_text(p, "\t\tvertex ");
                p = format_g6_xyz(p, d[v], d[v + 1], d[v + 2]);
                *p++ = '\n';
            }
            p = put_text(p, "\tendloop\nendfacet\n");
            if (out.full(p)) {
                ok = out.flush(p);
                p = out.begin();
            }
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
    normal_block_space blk;
    bool ok = true;
    for (int k0 = 0; k0 < ntri && ok; k0 += normal_block) {
        const int nb = ntri - k0 < normal_block ? ntri - k0 : normal_block;
        block_normals(d, nb, blk);
        for (int i = 0; i < nb && ok; ++i, d += 9) {
            // Floats are stored as they lie in memory: little-endian IEEE on this platform.
            std::memcpy(p, &blk.normal[i], 12);
            std::memcpy(p + 12, d, 36);
            p[48] = 0;
            p[49] = 0;
            p += 50;
            if (out.full(p)) {
                ok = out.flush(p);
                p = out.begin();
            }
        }
    }
    out.flush(p);
    return out.close();
}

} // namespace fractallevelset
} // namespace qelcuda
