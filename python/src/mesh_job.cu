#include "mesh_job.hpp"

#include "../../hostrt/worker_count.hpp"
#include "../../hostrt/workers.hpp"
#include "../../io/output_file.hpp"
#include "../../io/writers/mesh_writer.hpp"
#include "../../run/field_dispatch.hpp"
#include "../../run/file_sink.hpp"
#include "../../run/observers.hpp"
#include "../../run/run_setup.hpp"
#include "../../run/run_slabs.hpp"

#include <algorithm>

namespace qelcuda {
namespace python {

namespace {

using namespace fractallevelset;

// The worker count for one run, put back afterwards (threads 0: as it is).
class workers_for_run {
public:
    explicit workers_for_run(int threads) : saved_(qelcu_worker_count())
    {
        if (threads > 0 && threads != saved_) {
            qelcu_set_workers(threads);
            changed_ = true;
        }
    }
    ~workers_for_run()
    {
        if (changed_ && saved_ > 0)
            qelcu_set_workers(saved_);
    }
    workers_for_run(const workers_for_run&) = delete;
    workers_for_run& operator=(const workers_for_run&) = delete;

private:
    int saved_;
    bool changed_ = false;
};

// The request checked and its field prepared, as qelcu_mesh prepares them.
int prepare(run::mesh_request& req, run::run_field& rf, std::string& error)
{
    error = req.validate();
    if (!error.empty())
        return 2;
    if (const int refused = qelcu_runtime_check(error))
        return refused;
    run::progress_bar quiet(false);
    return run::prepare_run_field(req, rf, quiet, error);
}

run::run_job job_of(const run::mesh_request& req, const marchingtet_pars& grid, run::mesh_kind kind)
{
    run::run_job job;
    job.grid = grid;
    job.slabs = {mt_whole_grid(grid)};
    job.kind = kind;
    job.orient = req.orient;
    job.method = req.method;
    return job;
}

int status_of(const run_status& s, std::string& error)
{
    error = s.message();
    return s.code();
}

} // namespace

int mesh_job(run::mesh_request req, run::run_observer& obs, run::mesh_arrays& out, std::string& error)
{
    run::run_field rf;
    if (const int prepared = prepare(req, rf, error))
        return prepared;
    workers_for_run workers(req.threads);
    run::array_sink sink;
    run::run_job job = job_of(req, rf.grid, req.weld ? run::mesh_kind::welded : run::mesh_kind::soup);
    job.world = rf.world;
    const int status = status_of(
        run::with_run_field(req, rf, [&](const auto& field, bool) { return run::run_slabs(job, field, sink, obs); }),
        error);
    if (status == 0)
        out = std::move(sink.result);
    return status;
}

int area_job(run::mesh_request req, run::run_observer& obs, double& area, std::string& error)
{
    run::run_field rf;
    if (const int prepared = prepare(req, rf, error))
        return prepared;
    workers_for_run workers(req.threads);
    run::run_job job = job_of(req, rf.grid, run::mesh_kind::none);
    job.area = true;
    run::count_sink nothing;
    run::totals_observer kept;
    run::observer_list observers;
    observers.add(obs);
    observers.add(kept);
    const int status = status_of(
        run::with_run_field(req, rf, [&](const auto& field, bool) { return run::run_slabs(job, field, nothing, observers); }),
        error);
    area = kept.totals.area;
    return status;
}

int write_job(const std::string& path, io::mesh_format format, int threads, const float* xyz,
              std::uint64_t nvertices, const std::uint32_t* faces, std::uint64_t nfaces, std::string& error)
{
    if (path.empty()) {
        error = "the path is empty";
        return 2;
    }
    if (path.find('\0') != std::string::npos) {
        error = "the path holds a NUL character";
        return 2;
    }
    if (faces == nullptr && !io::is_soup_format(format)) {
        error = "this format holds an indexed mesh: give vertices and faces (mesh(..., weld=True))";
        return 2;
    }
    if (faces != nullptr && nfaces > 0) {
        const std::uint32_t top = *std::max_element(faces, faces + 3 * nfaces);
        if (top >= nvertices) {
            error = "faces refer to vertices outside 0 .. " + std::to_string((long long)nvertices - 1);
            return 2;
        }
    }
    if (!io::check_writable(path, error))
        return 1;
    const bool ok = faces == nullptr
                        ? io::write_soup_file(path, format, xyz, nfaces, threads, error)
                        : io::write_indexed_file(path, format, xyz, nvertices, faces, nfaces, threads, error);
    return ok ? 0 : 1;
}

} // namespace python
} // namespace qelcuda
