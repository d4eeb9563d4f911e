#include "mesh_job.hpp"

#include "../../cli/field_dispatch.hpp"
#include "../../cli/mesh_options.hpp"
#include "../../cli/mesh_run.hpp"
#include "../../cli/run_setup.hpp"
#include "../../hostrt/worker_count.hpp"
#include "../../hostrt/workers.hpp"
#include "../../io/writers/mesh_writer.hpp"
#include "../../run/file_sink.hpp"
#include "../../run/observers.hpp"
#include "../../run/run_slabs.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace qelcuda {
namespace python {

namespace {

using namespace fractallevelset;

// One run at a time: the worker pool and the runtime's error state are the process's.
std::mutex job_lock;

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

std::string parse_args(const std::vector<std::string>& args, cli::mesh_options& opt)
{
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back("qelcuda");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return cli::parse_mesh_options((int)words.size(), argv.data(), opt);
}

// The run's field from the options, or from the array: its grid, box and level default to the
// samples' own as a volume file's do.
int prepare(const std::vector<std::string>& args, const volume_array& va, cli::mesh_options& opt,
            cli::run_field& rf, std::string& error)
{
    error = parse_args(args, opt);
    if (!error.empty())
        return 2;
    if (const int refused = qelcu_runtime_check(error))
        return refused;
    if (va.data == nullptr) {
        run::progress_bar quiet(false);
        return cli::prepare_run_field(opt, rf, quiet, error);
    }
    if (opt.source != cli::field_source::default_sphere) {
        error = "choose one of field, expr and volume";
        return 2;
    }
    if (!rf.volume.borrow_array(va.data, va.dims, va.strides, va.spacing, va.origin, error)) {
        error = "volume: " + error;
        return 2;
    }
    opt.source = cli::field_source::volume;
    if (!opt.cells_given) {
        opt.nx = (int)std::min<long long>(va.dims[0] - 1, 1LL << 30);
        opt.ny = (int)std::min<long long>(va.dims[1] - 1, 1LL << 30);
        opt.nz = (int)std::min<long long>(va.dims[2] - 1, 1LL << 30);
    }
    if (!opt.box_given) {
        float lo[3], hi[3];
        rf.volume.box(lo, hi);
        for (int a = 0; a < 3; ++a) {
            opt.box[a] = lo[a];
            opt.box[a + 3] = hi[a];
        }
    }
    error = cli::check_volume_level(opt, rf.volume);
    if (!error.empty())
        return 2;
    if (!opt.level_given)
        opt.level = 0.5f * rf.volume.min_value() + 0.5f * rf.volume.max_value();
    error = cli::check_grid(opt);
    if (!error.empty())
        return 2;
    rf.grid = cli::grid_of(opt);
    rf.level = opt.level;
    return 0;
}

// Keeps the one slab of a whole-grid run as the module's arrays.
class array_sink : public run::slab_sink {
public:
    run_status take(run::slab_result&& slab) override
    {
        auto kept = std::make_shared<run::slab_result>(std::move(slab));
        out = mesh_output();
        out.welded = kept->welded;
        out.nfaces = kept->ntriangles;
        if (out.welded) {
            out.nvertices = kept->mesh.nvertices;
            out.xyz = kept->mesh.xyz.get();
            out.faces = kept->mesh.faces.get();
        } else {
            out.tri = kept->tri;
        }
        out.keep = kept;
        return run_status::ok();
    }
    mesh_output out;
};

run::run_job job_of(const cli::mesh_options& opt, const marchingtet_pars& grid, run::mesh_kind kind)
{
    run::run_job job;
    job.grid = grid;
    job.slabs = {mt_whole_grid(grid)};
    job.kind = kind;
    job.orient = opt.orient == cli::orientation::outward ? weld::weld_orientation::outward
                                                         : weld::weld_orientation::inward;
    return job;
}

int status_of(const run_status& s, std::string& error)
{
    error = s.message();
    return s.code();
}

} // namespace

int mesh_job(const std::vector<std::string>& args, const volume_array& volume, mesh_output& out, std::string& error)
{
    std::lock_guard<std::mutex> g(job_lock);
    cli::mesh_options opt;
    cli::run_field rf;
    const int prepared = prepare(args, volume, opt, rf, error);
    if (prepared != 0)
        return prepared;
    workers_for_run workers(opt.threads);
    array_sink sink;
    run::run_observer none;
    run::run_job job = job_of(opt, rf.grid, opt.weld ? run::mesh_kind::welded : run::mesh_kind::soup);
    job.world = rf.world;
    const int status = status_of(
        cli::with_run_field(opt, rf, [&](const auto& field, bool) { return run::run_slabs(job, field, sink, none); }),
        error);
    if (status == 0)
        out = std::move(sink.out);
    return status;
}

int area_job(const std::vector<std::string>& args, const volume_array& volume, double& area, std::string& error)
{
    std::lock_guard<std::mutex> g(job_lock);
    cli::mesh_options opt;
    cli::run_field rf;
    const int prepared = prepare(args, volume, opt, rf, error);
    if (prepared != 0)
        return prepared;
    workers_for_run workers(opt.threads);
    run::run_job job = job_of(opt, rf.grid, run::mesh_kind::none);
    job.area = true;
    run::count_sink nothing;
    run::totals_observer kept;
    const int status = status_of(
        cli::with_run_field(opt, rf, [&](const auto& field, bool) { return run::run_slabs(job, field, nothing, kept); }),
        error);
    area = kept.totals.area;
    return status;
}

int write_job(const std::string& path, const std::vector<std::string>& args, const float* xyz,
              std::uint64_t nvertices, const std::uint32_t* faces, std::uint64_t nfaces, std::string& error)
{
    cli::mesh_options opt;
    error = parse_args(args, opt);
    if (!error.empty())
        return 2;
    if (path.empty()) {
        error = "the path is empty";
        return 2;
    }
    if (faces == nullptr && !io::is_soup_format(opt.format)) {
        error = "this format holds an indexed mesh: give vertices and faces (mesh(..., weld=True))";
        return 2;
    }
    if (!io::check_writable(path, error))
        return 1;
    const bool ok = faces == nullptr
                        ? io::write_soup_file(path, opt.format, xyz, nfaces, opt.threads, error)
                        : io::write_indexed_file(path, opt.format, xyz, nvertices, faces, nfaces, opt.threads, error);
    return ok ? 0 : 1;
}

} // namespace python
} // namespace qelcuda
