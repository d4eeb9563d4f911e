#include "file_sink.hpp"

#include <algorithm>

namespace qelcuda {
namespace run {

run_status file_sink::open()
{
    if (opened_)
        return run_status::ok();
    std::string error;
    if (!out_.open(path_, error))
        return run_status::failed(error);
    opened_ = true;
    return run_status::ok();
}

run_status file_sink::begin(const run_job& job, const run_start&)
{
    single_slab_ = job.end_slab() - job.first == 1;
    QELCU_TRY(open());
    // Many slabs: the totals are known only at the end (binary STL patches its count, PLY spools).
    if (!single_slab_ || known_ >= 0)
        writer_.reset(new io::mesh_writer(format_, out_, io::unknown_count, known_, threads_));
    return run_status::ok();
}

run_status file_sink::writer_failed()
{
    return run_status::failed(writer_->error().empty() ? "could not write " + out_.name() : writer_->error());
}

run_status file_sink::take(slab_result&& slab)
{
    const bool welded = slab.welded;
    if (!writer_) {
        // One slab: its counts are the file's.
        const std::int64_t nv = welded ? (std::int64_t)slab.mesh.nvertices : io::unknown_count;
        writer_.reset(new io::mesh_writer(format_, out_, nv, (std::int64_t)slab.ntriangles, threads_));
    }
    bool ok = true;
    if (!welded) {
        ok = writer_->add_triangles(slab.tri, slab.ntriangles);
    } else if (io::is_soup_format(format_)) {
        weld::expand_faces(slab.mesh, &below_, nullptr, expanded_);
        ok = writer_->add_triangles(expanded_.data(), slab.mesh.nfaces);
    } else {
        ok = writer_->add_vertices(slab.mesh.xyz.get(), slab.mesh.nvertices) &&
             writer_->add_faces(slab.mesh.faces.get(), slab.mesh.nfaces);
    }
    if (!ok)
        return writer_failed();
    if (welded)
        below_ = std::move(slab.mesh);
    return run_status::ok();
}

run_status file_sink::finish(const run_totals&)
{
    if (!writer_)
        writer_.reset(new io::mesh_writer(format_, out_, 0, 0, threads_));
    if (!writer_->finish())
        return writer_failed();
    file_bytes_ = out_.position();
    std::string error;
    if (!out_.commit(error))
        return run_status::failed(error);
    return run_status::ok();
}

} // namespace run
} // namespace qelcuda
