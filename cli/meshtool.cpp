#include "meshtool.hpp"

#include "mesh_options.hpp"
#include "mesh_run.hpp"
#include "progress.hpp"
#include "../arrays/qelcu_stdout.hpp"
#include "../hostrt/workers.hpp"
#include "../io/output_file.hpp"
#include "qelcuda/qelcuda_version.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace qelcuda {
namespace cli {

namespace {

const char* const program = "qelcu_mesh";

int refuse(const std::string& why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return 2;
}

// Grid, box and level of a volume: its own grid and extent unless the options say otherwise;
// the level defaults to the midpoint of the sample range.
void apply_volume_defaults(mesh_options& opt, const fields::volume_data& v)
{
    const io::volume_info& info = v.info();
    if (!opt.cells_given) {
        opt.nx = (int)std::min<long long>(info.dims[0] - 1, 1LL << 30);
        opt.ny = (int)std::min<long long>(info.dims[1] - 1, 1LL << 30);
        opt.nz = (int)std::min<long long>(info.dims[2] - 1, 1LL << 30);
    }
    if (!opt.box_given) {
        float lo[3], hi[3];
        v.box(lo, hi);
        for (int a = 0; a < 3; ++a) {
            opt.box[a] = lo[a];
            opt.box[a + 3] = hi[a];
        }
    }
    if (!opt.level_given)
        opt.level = 0.5f * v.min_value() + 0.5f * v.max_value();
}

std::string human_bytes(std::uint64_t n)
{
    char s[32];
    if (n >= 1000000000ULL)
        std::snprintf(s, sizeof s, "%.2f GB", (double)n / 1e9);
    else if (n >= 1000000ULL)
        std::snprintf(s, sizeof s, "%.1f MB", (double)n / 1e6);
    else
        std::snprintf(s, sizeof s, "%llu bytes", (unsigned long long)n);
    return s;
}

void print_summary(const mesh_options& opt, const run_report& r, double total_seconds)
{
    std::string line = std::string(program) + ": " + std::to_string(r.triangles) + " triangles";
    if (r.vertices >= 0)
        line += ", " + std::to_string(r.vertices) + " vertices";
    line += " -> " + (opt.out == "-" ? std::string("standard output") : opt.out) + " (" + human_bytes(r.file_bytes) +
            ")";
    char times[160];
    std::snprintf(times, sizeof times, "; mesh %.3f s, area %.3f s, write %.3f s, total %.3f s (wall clock)",
                  r.mesh_seconds, r.area_seconds, r.write_seconds, total_seconds);
    std::fprintf(stderr, "%s%s\n", line.c_str(), times);
}

} // namespace

int meshtool_main(int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (const int refused = qelcu_runtime_check(error))
        return refuse(error);
    if (!util::stdout_usable(program))
        return 1;

    mesh_options opt;
    error = parse_mesh_options(argc, argv, opt);
    if (!error.empty())
        return refuse(error);
    if (opt.help) {
        std::fputs(mesh_usage().c_str(), stdout);
        return util::stdout_finish(program, 0);
    }
    if (opt.version) {
        std::printf("qelcu_mesh %s\n", QELCUDA_VERSION);
        return util::stdout_finish(program, 0);
    }
    if (opt.list_fields) {
        std::fputs(fields::list_fields_text().c_str(), stdout);
        return util::stdout_finish(program, 0);
    }
    // Standard output carries the mesh: nothing else may be printed there.
    if (opt.out == "-")
        opt.quiet = true;
    if (opt.threads > 0)
        qelcu_set_workers(opt.threads);
    if (!io::check_writable(opt.out, error))
        return refuse(error);

    progress_bar bar(opt.progress || isatty(2) == 1);
    run_field rf;
    if (opt.source == field_source::volume) {
        bar.stage("read", 1.0, "samples");
        const bool loaded = rf.volume.load(opt.volume, opt.volume_options, error, [&](long long done, long long total) {
            bar.update((double)done / (double)total);
        });
        bar.clear();
        if (!loaded)
            return refuse("--volume: " + error);
        apply_volume_defaults(opt, rf.volume);
    }
    if (opt.source == field_source::expr) {
        if (!rf.expr.parse(opt.expr, error))
            return refuse("--expr: " + error);
        if (!rf.expr.upload(error)) {
            std::fprintf(stderr, "%s: --expr: %s\n", program, error.c_str());
            return 1;
        }
    }
    error = check_grid(opt);
    if (!error.empty())
        return refuse(error);

    fractallevelset::marchingtet_pars& grid = rf.grid;
    grid.box_min = cuvec3f(opt.box[0], opt.box[1], opt.box[2]);
    grid.box_max = cuvec3f(opt.box[3], opt.box[4], opt.box[5]);
    grid.nx = opt.nx;
    grid.ny = opt.ny;
    grid.nz = opt.nz;
    grid.fpars.ipar = 64;
    grid.fpars.level = opt.source == field_source::default_sphere ? opt.level : 0.5f;
    grid.fpars.fpar = 10.0f;
    rf.level = opt.source == field_source::default_sphere ? 0.0f : (opt.level_given || opt.source == field_source::volume ? opt.level : 0.0f);

    if (!opt.quiet)
        std::puts("QEL Cuda Fractal Levelset Tests.");
    run_report report;
    const int status = run_mesh(opt, rf, bar, report, error);
    if (status != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return util::stdout_finish(program, status);
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int finished = util::stdout_finish(program, 0);
    print_summary(opt, report, total);
    return finished;
}

} // namespace cli
} // namespace qelcuda
