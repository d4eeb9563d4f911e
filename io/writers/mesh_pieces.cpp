/*
 * Turns triangle soups and indexed meshes into the bytes of STL, PLY and OBJ files. A caller sizes
 * a buffer with the bound function that matches the body function, formats a range of items into
 * it, and takes the returned end pointer as the size of the piece; piece_offsets then turns those
 * sizes into file positions. The body functions keep no state between calls and do not check the
 * buffer's size, so the bound has to be right. Both STL entry points share one facet loop, which
 * reads corners through a small source type.
 */
#include "mesh_pieces.hpp"

#include "byte_put.hpp"
#include "float_format.hpp"
#include "../../math/cuvec3f.hpp"

#include <charconv>
#include <cstring>

// Binary records copy floats and integers as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the mesh writers assume a little-endian host");

namespace qelcuda {
namespace io {

namespace {

using qelcuda::cuvec3f;

// Longest texts: an ASCII STL facet with 12-character numbers; a shortest-form float (sign,
// nine digits, point, "e-38") is at most 15 characters, a uint32 (or one plus it) 10.
constexpr std::uint64_t stl_ascii_facet_max = 13 + 38 + 13 + 3 * (9 + 38 + 1) + 18;
// One byte more than the 15-character longest text.
constexpr std::uint64_t float_text_max = 16;
constexpr std::uint64_t ply_ascii_vertex_max = 3 * float_text_max + 3;
constexpr std::uint64_t obj_vertex_max = ply_ascii_vertex_max + 2;
// The prefix "3 " or "f ", three indices of up to ten digits with a separator after each, and one
// byte to spare: 36, where the longest face takes 35.
constexpr std::uint64_t face_text_max = 2 + 3 * 11 + 1;
// format_g6_xyz stores whole words that can run past its text, so the last facet of a buffer needs
// this room behind it.
constexpr std::uint64_t store_slack = 3 * format_g6_room;

// Plain to_chars picks the shorter of fixed and scientific notation, so a large value such as 1e30
// does not expand into a long row of digits.
inline char* put_float(char* p, float v)
{
    return std::to_chars(p, p + float_text_max, v).ptr;
}

// Takes 64 bits so that an OBJ index of 4294967295 plus one prints as 4294967296 instead of
// wrapping to 0. Twenty digits hold the largest uint64.
inline char* put_uint(char* p, std::uint64_t v)
{
    return std::to_chars(p, p + 20, v).ptr;
}

// Normals are taken a block at a time, the block's corners gathered first and their normals in
// a second loop, so that the normal reads settled memory rather than stores in flight. A facet's
// normal is the bag's: the normalised cross product of its two edges from the first corner.
constexpr int normal_block = 256;

// Scratch for one block, reused by the next. A short last block leaves old values behind its first
// n entries, so read no further than n.
struct normal_block_space {
    cuvec3f p0[normal_block], p1[normal_block], p2[normal_block];
    cuvec3f normal[normal_block];
};

// Source of triangle k's nine coordinates: a soup, or faces over shared vertices.
struct soup_source {
    const float* tri;
    // Nine floats per triangle, three per corner: at(2, 1) starts at float 18 + 3 = 21.
    const float* at(std::uint64_t k, int v) const { return tri + 9 * k + 3 * v; }
    void copy_points(std::uint64_t k, char* out) const { std::memcpy(out, tri + 9 * k, 36); }
};
struct face_source {
    const float* xyz;
    const std::uint32_t* faces;
    // The index is widened before the multiplication, since 3 * 2000000000 does not fit 32 bits.
    // It is not checked here; max_face_index lets a caller do that beforehand.
    const float* at(std::uint64_t k, int v) const { return xyz + 3 * static_cast<std::uint64_t>(faces[3 * k + v]); }
    // Gathers the three scattered corners into the same 36 contiguous bytes that a soup already
    // holds.
    void copy_points(std::uint64_t k, char* out) const
    {
        for (int v = 0; v < 3; ++v)
            std::memcpy(out + 12 * v, at(k, v), 12);
    }
};

template <typename Source>
void block_normals(const Source& s, std::uint64_t k0, int n, normal_block_space& b)
{
    // n must not exceed normal_block. Corner order sets the normal's direction: (0,0,0), (1,0,0),
    // (0,1,0) gives +z, and swapping the last two gives -z.
    for (int i = 0; i < n; ++i) {
        const float* a = s.at(k0 + i, 0);
        const float* c = s.at(k0 + i, 1);
        const float* d = s.at(k0 + i, 2);
        b.p0[i] = cuvec3f(a[0], a[1], a[2]);
        b.p1[i] = cuvec3f(c[0], c[1], c[2]);
        b.p2[i] = cuvec3f(d[0], d[1], d[2]);
    }
    for (int i = 0; i < n; ++i)
        b.normal[i] = cuvec3f_normalize(cuvec3f_cross(b.p1[i] - b.p0[i], b.p2[i] - b.p0[i]));
}

// One loop per flavour, so the choice is made once per call, not per facet.
template <bool Binary, typename Source>
char* stl_facets(const Source& s, std::uint64_t n, char* p)
{
    normal_block_space blk;
    for (std::uint64_t k0 = 0; k0 < n; k0 += normal_block) {
        // The minimum is taken in 64 bits before narrowing to int. For n = 600 the blocks are 256,
        // 256 and 88.
        const int nb = static_cast<int>(n - k0 < normal_block ? n - k0 : normal_block);
        block_normals(s, k0, nb, blk);
        for (int i = 0; i < nb; ++i) {
            const cuvec3f& nm = blk.normal[i];
            if (Binary) {
                // A binary facet is 12 bytes of normal, 36 of corners and a zero 16-bit attribute
                // count, 50 in all. Copying the normal relies on x, y and z being the first 12
                // bytes of cuvec3f.
                std::memcpy(p, &nm, 12);
                s.copy_points(k0 + i, p + 12);
                p[48] = 0;
                p[49] = 0;
                p += 50;
                continue;
            }
            p = put_text(p, "facet normal ");
            // Bytes stored beyond the returned end are overwritten by the text that follows. The
            // facet must therefore be written front to back, with nothing worth keeping just after
            // p.
            p = format_g6_xyz(p, nm.x, nm.y, nm.z);
            p = put_text(p, "\n\touter loop\n");
            for (int v = 0; v < 3; ++v) {
                const float* d = s.at(k0 + i, v);
                p = put_text(p, "\t\tvertex ");
                p = format_g6_xyz(p, d[0], d[1], d[2]);
                *p++ = '\n';
            }
            p = put_text(p, "\tendloop\nendfacet\n");
        }
    }
    return p;
}

// Turns the run-time format into the compile-time flag; a format other than stl_binary gets ASCII
// facets.
template <typename Source>
char* stl_facets(mesh_format f, const Source& s, std::uint64_t n, char* p)
{
    return f == mesh_format::stl_binary ? stl_facets<true>(s, n, p) : stl_facets<false>(s, n, p);
}

// Adds a * b to acc and reports whether the sum fits a signed 64-bit file offset. After false, acc
// may hold a wrapped sum and must not be used.
bool mul_add_fits(std::uint64_t a, std::uint64_t b, std::uint64_t& acc)
{
    std::uint64_t m;
    if (__builtin_mul_overflow(a, b, &m) || __builtin_add_overflow(acc, m, &acc))
        return false;
    return acc <= static_cast<std::uint64_t>(INT64_MAX);
}

} // namespace

bool mesh_header(mesh_format f, std::uint64_t nvertices, std::uint64_t nfaces, std::string& out, std::string& error)
{
    // Cleared first, so a refused mesh leaves out empty.
    out.clear();
    switch (f) {
    case mesh_format::stl_ascii:
        out = "solid levelset\n";
        return true;
    case mesh_format::stl_binary: {
        // Tested before the cast below, which would turn 4294967296 facets into a count of 0.
        if (nfaces > stl_binary_max_facets) {
            error = "binary STL holds at most 4294967295 facets, the mesh has " + std::to_string(nfaces) +
                    ": write PLY, which has no such limit";
            return false;
        }
        // 80 bytes of zero-padded text and the 4-byte count make the 84 of
        // stl_binary_header_bytes, from which facet offsets are counted.
        out.assign(80, '\0');
        std::memcpy(&out[0], "levelset", 8);
        char count[4];
        put_le32(count, static_cast<std::uint32_t>(nfaces));
        out.append(count, 4);
        return true;
    }
    case mesh_format::ply_binary:
    case mesh_format::ply_ascii:
    case mesh_format::obj:
        break;
    }
    // Exactly 2^32 vertices pass, as the last index is then 4294967295.
    if (nvertices > indexed_max_vertices) {
        error = "the mesh has " + std::to_string(nvertices) +
                " vertices, beyond the 4294967296 that 32-bit face indices address";
        return false;
    }
    // The 1024 leaves ample room for the header. Text formats are judged by their longest records,
    // with OBJ's 53-byte vertex also covering PLY's 51, so the test errs towards refusing.
    std::uint64_t size = 1024;
    const bool binary = f == mesh_format::ply_binary;
    if (!mul_add_fits(nvertices, binary ? ply_binary_vertex_bytes : obj_vertex_max, size) ||
        !mul_add_fits(nfaces, binary ? ply_binary_face_bytes : face_text_max, size)) {
        error = "the mesh of " + std::to_string(nvertices) + " vertices and " + std::to_string(nfaces) +
                " faces is beyond a 64-bit file size";
        return false;
    }
    // OBJ has no header, but its size has been checked by now.
    if (f == mesh_format::obj)
        return true;
    out = std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") + " 1.0\n" +
          "element vertex " + std::to_string(nvertices) + "\n" +
          "property float x\nproperty float y\nproperty float z\n" +
          "element face " + std::to_string(nfaces) + "\n" +
          "property list uchar uint vertex_indices\nend_header\n";
    return true;
}

std::string mesh_footer(mesh_format f)
{
    return f == mesh_format::stl_ascii ? "endsolid levelset\n" : "";
}

std::uint64_t triangles_bytes_bound(mesh_format f, std::uint64_t n)
{
    // An ASCII facet takes at most 226 bytes. The slack is added once, not per facet, because each
    // facet overwrites the overrun of the one before.
    return (f == mesh_format::stl_binary ? stl_binary_facet_bytes : stl_ascii_facet_max) * n + store_slack;
}

std::uint64_t vertices_bytes_bound(mesh_format f, std::uint64_t n)
{
    switch (f) {
    case mesh_format::ply_binary:
        // Exact, with no slack: the binary records are plain copies.
        return ply_binary_vertex_bytes * n;
    case mesh_format::obj:
        return obj_vertex_max * n + float_text_max;
    default:
        return ply_ascii_vertex_max * n + float_text_max;
    }
}

std::uint64_t faces_bytes_bound(mesh_format f, std::uint64_t n)
{
    return (f == mesh_format::ply_binary ? ply_binary_face_bytes : face_text_max) * n;
}

char* format_triangles(mesh_format f, const float* tri, std::uint64_t n, char* out)
{
    return stl_facets(f, soup_source{tri}, n, out);
}

char* format_face_triangles(mesh_format f, const float* xyz, const std::uint32_t* faces, std::uint64_t n, char* out)
{
    return stl_facets(f, face_source{xyz, faces}, n, out);
}

char* format_vertices(mesh_format f, const float* xyz, std::uint64_t n, char* p)
{
    // memcpy requires valid pointers even for zero bytes, so an empty mesh with a null xyz has to
    // leave here.
    if (n == 0)
        return p;
    if (f == mesh_format::ply_binary) {
        std::memcpy(p, xyz, ply_binary_vertex_bytes * n);
        return p + ply_binary_vertex_bytes * n;
    }
    for (std::uint64_t k = 0; k < n; ++k, xyz += 3) {
        if (f == mesh_format::obj)
            p = put_text(p, "v ");
        p = put_float(p, xyz[0]);
        *p++ = ' ';
        p = put_float(p, xyz[1]);
        *p++ = ' ';
        p = put_float(p, xyz[2]);
        *p++ = '\n';
    }
    return p;
}

char* format_faces(mesh_format f, const std::uint32_t* faces, std::uint64_t n, char* p)
{
    if (f == mesh_format::ply_binary) {
        for (std::uint64_t k = 0; k < n; ++k, faces += 3) {
            *p = 3;
            // The list count 3 takes one byte, which leaves the indices unaligned; hence memcpy
            // rather than a uint32 store.
            std::memcpy(p + 1, faces, 12);
            p += 13;
        }
        return p;
    }
    const std::uint64_t base = f == mesh_format::obj ? 1 : 0;
    for (std::uint64_t k = 0; k < n; ++k, faces += 3) {
        p = f == mesh_format::obj ? put_text(p, "f ") : put_text(p, "3 ");
        p = put_uint(p, faces[0] + base);
        *p++ = ' ';
        p = put_uint(p, faces[1] + base);
        *p++ = ' ';
        p = put_uint(p, faces[2] + base);
        *p++ = '\n';
    }
    return p;
}

bool piece_offsets(std::uint64_t base, const std::vector<std::uint64_t>& sizes, std::vector<std::uint64_t>& offsets)
{
    // Base 84 with sizes 50 and 100 gives 84, 134, 234.
    offsets.assign(1, base);
    std::uint64_t at = base;
    for (std::uint64_t s : sizes) {
        if (__builtin_add_overflow(at, s, &at) || at > static_cast<std::uint64_t>(INT64_MAX)) {
            offsets.clear();
            return false;
        }
        offsets.push_back(at);
    }
    return base <= static_cast<std::uint64_t>(INT64_MAX);
}

std::uint32_t max_face_index(const std::uint32_t* faces, std::uint64_t n)
{
    // An empty range also gives 0, so a test against a vertex count of 0 needs n > 0 first.
    std::uint32_t m = 0;
    for (std::uint64_t i = 0; i < 3 * n; ++i)
        m = faces[i] > m ? faces[i] : m;
    return m;
}

} // namespace io
} // namespace qelcuda
