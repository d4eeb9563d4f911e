#include "mesh_run.hpp"

#include "../run/field_dispatch.hpp"

#include "../run/file_sink.hpp"
#include "../run/observers.hpp"
#include "../run/run_slabs.hpp"

namespace qelcuda {
namespace cli {

namespace {

using namespace fractallevelset;

// A whole-grid soup is held in one buffer of 32-bit length: beyond it, the run must stream.
class soup_limit : public run::run_observer {
public:
    run_status on_slab(const run::run_job& job, const run::slab_result& r) override
    {
        if (job.kind == run::mesh_kind::soup && job.slabs.size() == 1 && (long)r.ntriangles > mt_max_triangles)
            return run_status::refused("the mesh has " + std::to_string(r.ntriangles) + " triangles, beyond the " +
                                       std::to_string(mt_max_triangles) + " one pass can hold: use --stream");
        return run_status::ok();
    }
};

run::run_job job_of(const mesh_options& opt, const run_field& rf)
{
    const marchingtet_pars& grid = rf.grid;
    run::run_job job;
    job.grid = grid;
    job.world = rf.world;
    job.slabs = opt.stream ? mt_plan_slabs(grid, opt.memory_mb * 1024L * 1024L)
                           : std::vector<mt_slab>{mt_whole_grid(grid)};
    job.kind = opt.weld ? run::mesh_kind::welded : run::mesh_kind::soup;
    job.orient = opt.orient;
    job.method = opt.method;
    job.area = opt.area;
    job.stage_name = opt.stream ? "stream" : (opt.weld ? "weld" : "mesh");
    return job;
}

template <class Field>
run_status run_with(const mesh_options& opt, const run_field& rf, const Field& field, bool sphere,
                    run::progress_bar& bar, run_report& report)
{
    const run::run_job job = job_of(opt, rf);
    run::progress_observer progress(bar);
    run::program_lines lines(sphere, !opt.stream && !opt.weld);
    soup_limit limit;
    run::observer_list observers;
    observers.add(progress);
    if (!opt.quiet)
        observers.add(lines);
    observers.add(limit);

    // Binary STL written where it cannot seek back needs its facet count first: a counting run.
    run::file_sink sink(opt.out, opt.format, opt.threads);
    QELCU_TRY(sink.open());
    if (opt.format == io::mesh_format::stl_binary && !sink.seekable() && job.slabs.size() > 1) {
        run::run_job count_job = job;
        count_job.area = false;
        run::count_sink counter;
        run::run_observer quiet;
        QELCU_TRY(run::run_slabs(count_job, field, counter, quiet));
        sink.set_known_triangles((long long)counter.triangles);
    }

    run::totals_observer kept;
    observers.add(kept);
    QELCU_TRY(run::run_slabs(job, field, sink, observers));
    const run::run_totals& totals = kept.totals;

    report.triangles = (long long)totals.triangles;
    report.vertices = totals.welded ? (long long)totals.vertices : -1;
    report.area = totals.area;
    report.area_done = totals.area_done;
    report.mesh_seconds = totals.mesh_seconds;
    report.area_seconds = totals.area_seconds;
    report.write_seconds = totals.sink_seconds;
    report.file_bytes = sink.file_bytes();
    return run_status::ok();
}

} // namespace

int run_mesh(const mesh_options& opt, const run_field& rf, run::progress_bar& bar, run_report& report,
             std::string& error)
{
    const run_status s = run::with_run_field(opt, rf, [&](const auto& field, bool sphere) {
        return run_with(opt, rf, field, sphere, bar, report);
    });
    error = s.message();
    return s.code();
}

} // namespace cli
} // namespace qelcuda
