// Writes a mesh into an output file piece by piece (slab by slab), with the same bytes as
// writing it whole. Text formats are formatted on worker threads, chunk by chunk, in order.
#pragma once

#include "../output_file.hpp"
#include "mesh_format.hpp"
#include "spool_file.hpp"

#include <cstdint>
#include <string>

namespace qelcuda {
namespace io {

// A total not known when writing starts.
constexpr std::int64_t unknown_count = -1;

class mesh_writer {
public:
    // Starts a file of format f in out. nvertices and nfaces are the totals when known, else
    // unknown_count; for STL nfaces counts triangles and nvertices is unused. nthreads: the
    // formatting threads, 0 for every hardware thread.
    // Where a header needs a count not yet known, it is written when finish() knows it: binary
    // STL patches its count in place (a pipe needs the count up front); PLY keeps its body in
    // unnamed temporary files beside the output until then. Faces that arrive before the last
    // vertex wait in such a file too. Every failure is recorded in out (see out.error()).
    mesh_writer(mesh_format f, output_file& out, std::int64_t nvertices, std::int64_t nfaces, int nthreads = 0);

    // STL: n soup triangles (9 floats each).
    bool add_triangles(const float* tri, std::uint64_t n);
    // STL: n faces over the nxyz vertices at xyz, written as triangles.
    bool add_face_triangles(const float* xyz, std::uint64_t nxyz, const std::uint32_t* faces, std::uint64_t n);
    // PLY, OBJ: the next n vertices (3 floats each).
    bool add_vertices(const float* xyz, std::uint64_t n);
    // PLY, OBJ: the next n faces, 0-based indices into all vertices of the mesh.
    bool add_faces(const std::uint32_t* faces, std::uint64_t n);

    // Completes the file (footer, counts, waiting faces); the caller then commits out. False
    // when anything failed or the counts differ from the totals given.
    bool finish();

    bool ok() const { return !out_.failed(); }
    const std::string& error() const { return out_.error(); }
    std::uint64_t vertices() const { return nvertices_; }
    std::uint64_t faces() const { return nfaces_; }

private:
    bool fail(const std::string& message);
    bool emit(const void* data, std::size_t n);
    bool spool(spool_file& s, const void* data, std::size_t n);
    bool indexed_call(const char* what);
    bool release_waiting_faces();

    mesh_format format_;
    output_file& out_;
    std::int64_t total_vertices_;
    std::int64_t total_faces_;
    int nthreads_;
    std::uint64_t nvertices_ = 0;
    std::uint64_t nfaces_ = 0;
    std::uint64_t max_index_ = 0;   // largest face index given, plus one
    bool header_written_ = false;
    bool patch_count_ = false;      // binary STL: the count is written by finish()
    bool faces_waiting_ = false;    // faces go to faces_spool_ until the last vertex is in
    bool finished_ = false;
    spool_file vertices_spool_;
    spool_file faces_spool_;
};

// Writes a whole soup (STL formats) or indexed mesh (every format; STL expands the faces) to
// path, replacing it only when everything succeeded. False with error set on failure.
bool write_soup_file(const std::string& path, mesh_format f, const float* tri, std::uint64_t ntriangles,
                     int nthreads, std::string& error);
bool write_indexed_file(const std::string& path, mesh_format f, const float* xyz, std::uint64_t nvertices,
                        const std::uint32_t* faces, std::uint64_t nfaces, int nthreads, std::string& error);

} // namespace io
} // namespace qelcuda
