/*
 * Turns batches of triangles, or of vertices and faces, into a mesh file whose sections come in
 * the order the format needs. Each batch is checked against the limits and announced totals,
 * formatted chunk by chunk through format_in_order, and sent either straight to the output or to a
 * spool while the header or the vertices ahead of it are incomplete. finish() compares the counts
 * and then writes what was held back. Failures are recorded in the shared output_file, which ok()
 * consults, so one failed batch stops those after it.
 */
#include "mesh_writer.hpp"

#include "mesh_pieces.hpp"
#include "ordered_chunks.hpp"

#include <algorithm>

namespace qelcuda {
namespace io {

namespace {

// Items per formatted chunk: about a megabyte of output each.
constexpr std::uint64_t triangle_chunk = 4096;
constexpr std::uint64_t vertex_chunk = 16384;
constexpr std::uint64_t face_chunk = 32768;
// Binary records cost little to format: a few threads keep the single writer busy.
constexpr int binary_threads_max = 4;

const char* format_name(mesh_format f)
{
    switch (f) {
    case mesh_format::stl_ascii:
        return "ASCII STL";
    case mesh_format::stl_binary:
        return "binary STL";
    case mesh_format::ply_binary:
        return "binary PLY";
    case mesh_format::ply_ascii:
        return "ASCII PLY";
    case mesh_format::obj:
        return "OBJ";
    }
    return "?";
}

} // namespace

mesh_writer::mesh_writer(mesh_format f, output_file& out, std::int64_t nvertices, std::int64_t nfaces, int nthreads)
    : format_(f), out_(out), total_vertices_(nvertices), total_faces_(nfaces), nthreads_(writer_threads(nthreads))
{
    if (!is_text_format(f))
        nthreads_ = std::min(nthreads_, binary_threads_max);
    // unknown_count is -1, so -1 passes as "not known" and only -2 and below are refused.
    if (nvertices < unknown_count || nfaces < unknown_count) {
        fail("a mesh total is negative");
        return;
    }
    const bool vertices_known = nvertices >= 0 || is_soup_format(f);
    std::string header, error;
    // The count precedes the facets in the file, so an unknown one is written as 0 now and
    // overwritten by finish(), which needs an output that can seek.
    if (f == mesh_format::stl_binary && nfaces < 0) {
        if (!out.seekable()) {
            fail("binary STL needs its facet count before the first facet when the output cannot be rewound");
            return;
        }
        patch_count_ = true;
    }
    // PLY is the one format that can leave here without a header: with either total unknown, its
    // body goes to the spools until finish(). The others get their header now, with 0 passed for
    // an unknown total.
    if (f == mesh_format::obj || (vertices_known && nfaces >= 0) || patch_count_ || f == mesh_format::stl_ascii) {
        if (!mesh_header(f, nvertices < 0 ? 0 : static_cast<std::uint64_t>(nvertices),
                         nfaces < 0 ? 0 : static_cast<std::uint64_t>(nfaces), header, error)) {
            fail(error);
            return;
        }
        header_written_ = true;
        emit(header.data(), header.size());
    }
    // Faces wait for the last vertex unless there is none to wait for.
    faces_waiting_ = !is_soup_format(f) && !(header_written_ && nvertices == 0);
}

// Returns false in every case, so that callers can record a failure and leave in one statement.
bool mesh_writer::fail(const std::string& message)
{
    out_.fail("could not write " + out_.name() + " as " + format_name(format_) + ": " + message);
    return false;
}

bool mesh_writer::emit(const void* data, std::size_t n)
{
    return out_.write(data, n);
}

// Opens the spool on its first bytes, so a mesh whose pieces arrive in file order creates no
// temporary file. It lies in the output's own directory.
bool mesh_writer::spool(spool_file& s, const void* data, std::size_t n)
{
    std::string error;
    if (!s.is_open() && !s.open(out_.directory(), error))
        return fail(error);
    if (!s.write(data, n, error))
        return fail(error);
    return true;
}

// Common gate of add_vertices and add_faces: refuses calls after finish(), soup formats, and an
// output that has already failed.
bool mesh_writer::indexed_call(const char* what)
{
    if (finished_)
        return fail(std::string(what) + " after the end of the file");
    if (is_soup_format(format_))
        return fail(std::string(what) + ": STL takes triangles, not vertices and faces");
    return ok();
}

bool mesh_writer::add_triangles(const float* tri, std::uint64_t n)
{
    if (finished_ || !is_soup_format(format_))
        return fail(finished_ ? "triangles after the end of the file" : "PLY and OBJ take vertices and faces");
    if (!ok())
        return false;
    // Tested before formatting, so a batch that would pass the limit writes none of its facets.
    // With 4294967290 facets in, a batch of 5 still fits and one of 6 is refused.
    if (format_ == mesh_format::stl_binary && nfaces_ + n > stl_binary_max_facets)
        return fail("the 4294967295 facets binary STL holds are exceeded: write PLY, which has no such limit");
    if (total_faces_ >= 0 && nfaces_ + n > static_cast<std::uint64_t>(total_faces_))
        return fail("more triangles than the " + std::to_string(total_faces_) + " announced");
    std::string error;
    const mesh_format f = format_;
    // 10000 triangles become chunks of 4096, 4096 and 1808; the last starts at triangle 8192,
    // which is float 73728 of tri.
    format_in_order(
        n, triangle_chunk, triangles_bytes_bound(f, triangle_chunk), nthreads_,
        [&](std::uint64_t first, std::uint64_t count, char* p) { return format_triangles(f, tri + 9 * first, count, p); },
        [&](const char* d, std::size_t s) { return emit(d, s); }, error);
    // error is set only when buffers could not be had. A refused write leaves it empty but is
    // already recorded in out_, so ok() reports it below.
    if (!error.empty())
        return fail(error);
    nfaces_ += n;
    return ok();
}

bool mesh_writer::add_face_triangles(const float* xyz, std::uint64_t nxyz, const std::uint32_t* faces, std::uint64_t n)
{
    // The indices are relative to the xyz of this call, not to vertices of earlier calls. They are
    // checked before formatting, which looks vertices up by index: with nxyz 8, index 7 passes and
    // 8 is refused.
    if (n > 0 && max_face_index(faces, n) >= nxyz)
        return fail("a face refers to a vertex beyond the " + std::to_string(nxyz) + " given");
    if (finished_ || !is_soup_format(format_))
        return fail(finished_ ? "triangles after the end of the file" : "PLY and OBJ take vertices and faces");
    if (!ok())
        return false;
    if (format_ == mesh_format::stl_binary && nfaces_ + n > stl_binary_max_facets)
        return fail("the 4294967295 facets binary STL holds are exceeded: write PLY, which has no such limit");
    if (total_faces_ >= 0 && nfaces_ + n > static_cast<std::uint64_t>(total_faces_))
        return fail("more triangles than the " + std::to_string(total_faces_) + " announced");
    std::string error;
    const mesh_format f = format_;
    format_in_order(
        n, triangle_chunk, triangles_bytes_bound(f, triangle_chunk), nthreads_,
        [&](std::uint64_t first, std::uint64_t count, char* p) {
            return format_face_triangles(f, xyz, faces + 3 * first, count, p);
        },
        [&](const char* d, std::size_t s) { return emit(d, s); }, error);
    if (!error.empty())
        return fail(error);
    nfaces_ += n;
    return ok();
}

bool mesh_writer::add_vertices(const float* xyz, std::uint64_t n)
{
    if (!indexed_call("vertices"))
        return false;
    // The highest 32-bit index is 4294967295, so 4294967296 vertices are the most that faces can
    // name.
    if (nvertices_ + n > indexed_max_vertices)
        return fail("more than the 4294967296 vertices that 32-bit face indices address");
    if (total_vertices_ >= 0 && nvertices_ + n > static_cast<std::uint64_t>(total_vertices_))
        return fail("more vertices than the " + std::to_string(total_vertices_) + " announced");
    // Body bytes cannot go ahead of the header. header_written_ changes only in the constructor
    // and in finish(), so all vertices of one mesh take the same route.
    const bool direct = header_written_;
    auto sink = [&](const char* d, std::size_t s) { return direct ? emit(d, s) : spool(vertices_spool_, d, s); };
    // Needs no formatting threads or chunk buffers: the whole batch goes to the sink in one call,
    // and ok() below picks up a failure.
    if (format_ == mesh_format::ply_binary) {
        // The body is the coordinates as they lie in memory.
        sink(reinterpret_cast<const char*>(xyz), static_cast<std::size_t>(ply_binary_vertex_bytes * n));
    } else {
        std::string error;
        const mesh_format f = format_;
        format_in_order(
            n, vertex_chunk, vertices_bytes_bound(f, vertex_chunk), nthreads_,
            [&](std::uint64_t first, std::uint64_t count, char* p) { return format_vertices(f, xyz + 3 * first, count, p); },
            sink, error);
        if (!error.empty())
            return fail(error);
    }
    if (!ok())
        return false;
    nvertices_ += n;
    // The announced last vertex is in and the vertices went straight to the output, so the faces
    // can follow now. With an unknown total more vertices may still come, and only finish() can
    // release the faces.
    if (faces_waiting_ && header_written_ && total_vertices_ >= 0 &&
        nvertices_ == static_cast<std::uint64_t>(total_vertices_))
        return release_waiting_faces();
    return true;
}

// Clearing the flag sends later faces straight to the output, behind the spooled ones, and keeps
// finish() from copying the spool a second time.
bool mesh_writer::release_waiting_faces()
{
    faces_waiting_ = false;
    if (faces_spool_.is_open())
        out_.copy_from(faces_spool_.fd(), faces_spool_.size());
    return ok();
}

bool mesh_writer::add_faces(const std::uint32_t* faces, std::uint64_t n)
{
    if (!indexed_call("faces"))
        return false;
    if (total_faces_ >= 0 && nfaces_ + n > static_cast<std::uint64_t>(total_faces_))
        return fail("more faces than the " + std::to_string(total_faces_) + " announced");
    if (n > 0) {
        // Widened to 64 bits before adding one, since index 4294967295 would otherwise wrap to 0
        // and pass every check.
        const std::uint64_t top = static_cast<std::uint64_t>(max_face_index(faces, n)) + 1;
        if (total_vertices_ >= 0 && top > static_cast<std::uint64_t>(total_vertices_))
            return fail("a face refers to vertex " + std::to_string(top - 1) + " of a mesh of " +
                        std::to_string(total_vertices_));
        // With the vertex total unknown, a face may name a vertex that has not arrived yet, so the
        // largest index is kept and judged in finish().
        max_index_ = std::max(max_index_, top);
    }
    const bool waiting = faces_waiting_;
    std::string error;
    const mesh_format f = format_;
    // 100000 faces make chunks of 32768, 32768, 32768 and 1696. Both routes receive them in order,
    // so spooled faces keep the order they were given in.
    format_in_order(
        n, face_chunk, faces_bytes_bound(f, face_chunk), nthreads_,
        [&](std::uint64_t first, std::uint64_t count, char* p) { return format_faces(f, faces + 3 * first, count, p); },
        [&](const char* d, std::size_t s) { return waiting ? spool(faces_spool_, d, s) : emit(d, s); }, error);
    if (!error.empty())
        return fail(error);
    if (!ok())
        return false;
    nfaces_ += n;
    return true;
}

bool mesh_writer::finish()
{
    if (finished_)
        return ok();
    // Set before any check can fail, so a second call only repeats the outcome and writes no
    // second footer, and later add calls are refused.
    finished_ = true;
    if (!ok())
        return false;
    const bool soup = is_soup_format(format_);
    if (!soup && total_vertices_ >= 0 && nvertices_ != static_cast<std::uint64_t>(total_vertices_))
        return fail(std::to_string(total_vertices_) + " vertices announced, " + std::to_string(nvertices_) + " given");
    if (total_faces_ >= 0 && nfaces_ != static_cast<std::uint64_t>(total_faces_))
        return fail(std::to_string(total_faces_) + (soup ? " triangles" : " faces") + " announced, " +
                    std::to_string(nfaces_) + " given");
    if (soup) {
        const std::string footer = mesh_footer(format_);
        emit(footer.data(), footer.size());
        // Builds the header again with the real count and overwrites just the four count bytes
        // that follow the 80-byte text. A positioned write leaves the facets already written as
        // they are.
        if (patch_count_) {
            std::string header, error;
            mesh_header(format_, 0, nfaces_, header, error);
            out_.pwrite(header.data() + 80, 4, 80);
        }
        return ok();
    }
    // Catches faces whose vertex never came: a largest index of 9 gives max_index_ 10, which fails
    // with 9 vertices and passes with 10.
    if (max_index_ > nvertices_)
        return fail("a face refers to vertex " + std::to_string(max_index_ - 1) + " of a mesh of " +
                    std::to_string(nvertices_));
    // Both counts are final here, so the delayed header goes out first, then the spooled vertices;
    // the faces must come last, after this block.
    if (!header_written_) {
        std::string header, error;
        if (!mesh_header(format_, nvertices_, nfaces_, header, error))
            return fail(error);
        header_written_ = true;
        emit(header.data(), header.size());
        if (vertices_spool_.is_open())
            out_.copy_from(vertices_spool_.fd(), vertices_spool_.size());
    }
    // Still set when the vertex total was unknown or the header was delayed. In the other cases
    // add_vertices has released the faces, or they never had to wait.
    if (faces_waiting_)
        release_waiting_faces();
    return ok();
}

// The results of the writer's calls can be dropped because failures stay in out, and commit()
// gives the final answer. The writer lives in an inner scope, as it holds a reference to out.
bool write_soup_file(const std::string& path, mesh_format f, const float* tri, std::uint64_t ntriangles,
                     int nthreads, std::string& error)
{
    output_file out;
    if (!out.open(path, error))
        return false;
    if (!is_soup_format(f)) {
        out.fail("could not write " + path + ": a triangle soup is written as STL only");
    } else {
        mesh_writer w(f, out, unknown_count, static_cast<std::int64_t>(ntriangles), nthreads);
        w.add_triangles(tri, ntriangles);
        w.finish();
    }
    return out.commit(error);
}

// For STL the faces are expanded into triangles and no vertex total is passed. Otherwise both
// totals are known and the vertices go first, so neither spool is opened.
bool write_indexed_file(const std::string& path, mesh_format f, const float* xyz, std::uint64_t nvertices,
                        const std::uint32_t* faces, std::uint64_t nfaces, int nthreads, std::string& error)
{
    output_file out;
    if (!out.open(path, error))
        return false;
    if (is_soup_format(f)) {
        mesh_writer w(f, out, unknown_count, static_cast<std::int64_t>(nfaces), nthreads);
        w.add_face_triangles(xyz, nvertices, faces, nfaces);
        w.finish();
    } else {
        mesh_writer w(f, out, static_cast<std::int64_t>(nvertices), static_cast<std::int64_t>(nfaces), nthreads);
        w.add_vertices(xyz, nvertices);
        w.add_faces(faces, nfaces);
        w.finish();
    }
    return out.commit(error);
}

} // namespace io
} // namespace qelcuda
