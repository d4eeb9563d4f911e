// The sink that writes a mesh file: each slab's soup or welded mesh handed to the writer as it
// comes, the target replaced only once the whole file is written.
#pragma once

#include "run_events.hpp"

#include "../io/output_file.hpp"
#include "../io/writers/mesh_writer.hpp"

#include <memory>
#include <string>
#include <vector>

namespace qelcuda {
namespace run {

class file_sink : public slab_sink {
public:
    // known_triangles: the mesh's triangle count when known before meshing (binary STL to a stream
    // that cannot seek needs it), else io::unknown_count. threads: the formatting threads.
    file_sink(std::string path, io::mesh_format format, int threads, long long known_triangles = io::unknown_count)
        : path_(std::move(path)), format_(format), threads_(threads), known_(known_triangles)
    {
    }

    // Opens the temporary file beside the target (begin does when not done yet).
    run_status open();
    bool seekable() const { return out_.seekable(); }
    // The triangle count, when it is learnt before the run.
    void set_known_triangles(long long n) { known_ = n; }

    run_status begin(const run_job& job, const run_start& start) override;
    run_status take(slab_result&& slab) override;
    run_status finish(const run_totals& totals) override;

    std::uint64_t file_bytes() const { return file_bytes_; }

private:
    run_status writer_failed();

    std::string path_;
    io::mesh_format format_;
    int threads_;
    long long known_;
    bool opened_ = false;
    bool single_slab_ = false;
    io::output_file out_;
    std::unique_ptr<io::mesh_writer> writer_;
    weld::welded_mesh below_; // the last welded slab, whose top vertices the next one's faces use
    std::vector<float> expanded_;
    std::uint64_t file_bytes_ = 0;
};

// Counts the soup triangles of a run and keeps nothing.
class count_sink : public slab_sink {
public:
    run_status take(slab_result&& slab) override
    {
        triangles += slab.ntriangles;
        return run_status::ok();
    }
    std::uint64_t triangles = 0;
};

} // namespace run
} // namespace qelcuda
