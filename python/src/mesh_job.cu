#include "mesh_job.hpp"

#include "../../cli/field_dispatch.hpp"
#include "../../cli/mesh_options.hpp"
#include "../../cli/mesh_run.hpp"
#include "../../cli/run_setup.hpp"
#include "../../hostrt/host_view.hpp"
#include "../../hostrt/worker_count.hpp"
#include "../../hostrt/workers.hpp"
#include "../../io/writers/mesh_writer.hpp"
#include "../../levelset/slab_mesher.hpp"
#include "../../weld/weld_mesh.hpp"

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
        cli::progress_bar quiet(false);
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
    if (!opt.level_given)
        opt.level = 0.5f * rf.volume.min_value() + 0.5f * rf.volume.max_value();
    error = cli::check_grid(opt);
    if (!error.empty())
        return 2;
    rf.grid = cli::grid_of(opt);
    rf.level = opt.level;
    return 0;
}

// The soup of a run and the host copy it is read from (the soup itself where device memory is
// host memory).
struct soup_store {
    mt_slab_soup soup;
    std::vector<char> staging;
};

template <class Field>
int mesh_soup(const cli::mesh_options& opt, const marchingtet_pars& grid, const Field& field, mesh_output& out,
              std::string& error)
{
    auto store = std::make_shared<soup_store>();
    if (!mt_mesh_slab(grid, mt_whole_grid(grid), field, store->soup, error))
        return 1;
    const std::size_t n = (std::size_t)store->soup.ntriangles;
    const void* view = qelcu_host_view(store->soup.data, n * 36, store->staging);
    if (view == nullptr && n > 0) {
        cudaGetLastError();
        error = "cannot copy the triangles to the host";
        return 1;
    }
    float* tri = view == store->soup.data ? store->soup.data : (float*)store->staging.data();
    // Outward turns every triangle over as the weld does, by exchanging its first two corners.
    if (opt.orient == cli::orientation::outward)
        for (std::size_t t = 0; t < n; ++t)
            for (int c = 0; c < 3; ++c)
                std::swap(tri[9 * t + c], tri[9 * t + 3 + c]);
    out = mesh_output();
    out.nfaces = n;
    out.tri = tri;
    out.keep = store;
    return 0;
}

template <class Field>
int mesh_welded(const cli::mesh_options& opt, const marchingtet_pars& grid, const Field& field, mesh_output& out,
                std::string& error)
{
    auto m = std::make_shared<weld::welded_mesh>();
    const weld::weld_orientation o =
        opt.orient == cli::orientation::outward ? weld::weld_orientation::outward : weld::weld_orientation::inward;
    if (!weld::weld_mesh_field(grid, field, o, *m, error))
        return 1;
    out = mesh_output();
    out.welded = true;
    out.nvertices = m->nvertices;
    out.nfaces = m->nfaces;
    out.xyz = m->xyz.get();
    out.faces = m->faces.get();
    out.keep = m;
    return 0;
}

// The area pass over the whole grid, summed as the run's own area pipeline sums it.
template <class Field>
int area_sum(const marchingtet_pars& grid, const Field& field, float& area, std::string& error)
{
    const mt_slab slab = mt_whole_grid(grid);
    int nblocks = 0, T = 0;
    if (!mt_slab_launch(grid, slab, nblocks, T, error))
        return 2;
    mt_slab_buffers b;
    cudaMalloc((void**)&b.dev_sums, (size_t)T * sizeof(float));
    b.host_sums = qelcu_host_new<float>((size_t)T);
    if (!b.dev_sums || !b.host_sums) {
        cudaGetLastError();
        error = "cannot allocate the area buffers";
        return 1;
    }
    qelcu_launch_batched(mt_area_kf<Field>, nblocks, mt_threads_per_block, grid, slab, field, b.dev_sums);
    cudaDeviceSynchronize();
    if (!mt_kernel_ok("area pass", error))
        return 1;
    if (cudaMemcpy(b.host_sums, b.dev_sums, (size_t)T * sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        error = "cannot copy the area sums";
        return 1;
    }
    float sum = 0.0f;
    for (int j = 0; j < T; ++j)
        sum = sum + b.host_sums[j];
    area = sum;
    return 0;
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
    return cli::with_run_field(opt, rf, [&](const auto& field, bool) {
        return opt.weld ? mesh_welded(opt, rf.grid, field, out, error) : mesh_soup(opt, rf.grid, field, out, error);
    });
}

int area_job(const std::vector<std::string>& args, const volume_array& volume, float& area, std::string& error)
{
    std::lock_guard<std::mutex> g(job_lock);
    cli::mesh_options opt;
    cli::run_field rf;
    const int prepared = prepare(args, volume, opt, rf, error);
    if (prepared != 0)
        return prepared;
    workers_for_run workers(opt.threads);
    return cli::with_run_field(
        opt, rf, [&](const auto& field, bool) { return area_sum(rf.grid, field, area, error); });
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
