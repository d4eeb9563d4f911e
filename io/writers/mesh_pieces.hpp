// Mesh files as pure functions from pieces to bytes: a header, the body of any range of
// triangles, vertices or faces, and a footer. The file is the concatenation, so a caller that
// prefix-sums the sizes of formatted pieces may write them at their offsets in any order (the
// streaming writer does it in order; MPI ranks do it in parallel).
//
// Numbers: STL ASCII prints "%1.6g" (the mesher's formatter); PLY ASCII and OBJ print the
// shortest text that reads back as the same float (std::to_chars), so they are exact.
// Binary formats store little-endian float32 and uint32 values.
#pragma once

#include "mesh_format.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qelcuda {
namespace io {

// Binary STL's 32-bit facet count.
constexpr std::uint64_t stl_binary_max_facets = 0xFFFFFFFFull;
// The indexed formats' uint32 indices address at most this many vertices.
constexpr std::uint64_t indexed_max_vertices = std::uint64_t(1) << 32;

// Fixed sizes of the binary formats' parts, from which every offset follows.
constexpr std::uint64_t stl_binary_header_bytes = 84;
constexpr std::uint64_t stl_binary_facet_bytes = 50;
constexpr std::uint64_t ply_binary_vertex_bytes = 12;
constexpr std::uint64_t ply_binary_face_bytes = 13;

// The header of a file of nfaces faces (triangles for STL) and nvertices vertices (ignored by
// STL). ASCII STL and OBJ need no counts; binary STL refuses more than stl_binary_max_facets
// facets and the indexed formats more than indexed_max_vertices vertices, with error set to
// one line (which suggests PLY for STL). The file's size must fit a signed 64-bit offset.
bool mesh_header(mesh_format f, std::uint64_t nvertices, std::uint64_t nfaces, std::string& out,
                 std::string& error);
// What follows the last face: "endsolid levelset\n" for ASCII STL, nothing otherwise.
std::string mesh_footer(mesh_format f);

// Upper bounds of the bytes the body functions below write for n items, including room for the
// formatter's word stores beyond the end of its text.
std::uint64_t triangles_bytes_bound(mesh_format f, std::uint64_t n);
std::uint64_t vertices_bytes_bound(mesh_format f, std::uint64_t n);
std::uint64_t faces_bytes_bound(mesh_format f, std::uint64_t n);

// STL facets of n soup triangles (9 floats each, p0 p1 p2), each with triangle::normal() as its
// normal. Returns the end of the bytes written at out.
char* format_triangles(mesh_format f, const float* tri, std::uint64_t n, char* out);
// The same facets for n indexed faces over the vertices xyz; every index must address xyz.
char* format_face_triangles(mesh_format f, const float* xyz, const std::uint32_t* faces, std::uint64_t n,
                            char* out);
// PLY or OBJ vertex records of n vertices (3 floats each).
char* format_vertices(mesh_format f, const float* xyz, std::uint64_t n, char* out);
// PLY or OBJ face records of n faces (3 indices each, 0-based: OBJ prints them plus one).
char* format_faces(mesh_format f, const std::uint32_t* faces, std::uint64_t n, char* out);

// Byte offsets in binary files, for writers that place records without formatting them.
inline std::uint64_t stl_binary_facet_offset(std::uint64_t k)
{
    return stl_binary_header_bytes + stl_binary_facet_bytes * k;
}
inline std::uint64_t ply_binary_vertex_offset(std::uint64_t header_bytes, std::uint64_t k)
{
    return header_bytes + ply_binary_vertex_bytes * k;
}
inline std::uint64_t ply_binary_face_offset(std::uint64_t header_bytes, std::uint64_t nvertices, std::uint64_t k)
{
    return header_bytes + ply_binary_vertex_bytes * nvertices + ply_binary_face_bytes * k;
}

// Offsets of consecutive pieces from base: offsets[i] = base + sizes[0] + ... + sizes[i - 1],
// and one more entry, the end. False (offsets empty) when the end passes 2^63 - 1.
bool piece_offsets(std::uint64_t base, const std::vector<std::uint64_t>& sizes, std::vector<std::uint64_t>& offsets);

// The largest index among n faces (0 when n is 0), for checking them against a vertex count.
std::uint32_t max_face_index(const std::uint32_t* faces, std::uint64_t n);

} // namespace io
} // namespace qelcuda
