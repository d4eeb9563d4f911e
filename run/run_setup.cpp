#include "run_setup.hpp"

#include <algorithm>

namespace qelcuda {
namespace cli {

namespace {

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

} // namespace

fractallevelset::marchingtet_pars grid_of(const mesh_options& opt)
{
    fractallevelset::marchingtet_pars grid;
    grid.box_min = cuvec3f(opt.box[0], opt.box[1], opt.box[2]);
    grid.box_max = cuvec3f(opt.box[3], opt.box[4], opt.box[5]);
    grid.nx = opt.nx;
    grid.ny = opt.ny;
    grid.nz = opt.nz;
    grid.fpars.ipar = 64;
    grid.fpars.level = opt.source == field_source::default_sphere ? opt.level : 0.5f;
    grid.fpars.fpar = 10.0f;
    return grid;
}

int prepare_run_field(mesh_options& opt, run_field& rf, run::progress_bar& bar, std::string& error)
{
    if (opt.source == field_source::volume) {
        bar.stage("read", 1.0, "samples");
        const bool loaded = rf.volume.load(opt.volume, opt.volume_options, error, [&](long long done, long long total) {
            bar.update((double)done / (double)total);
        });
        bar.clear();
        if (!loaded) {
            error = "--volume: " + error;
            return rf.volume.failed_for_resources() ? 1 : 2;
        }
        apply_volume_defaults(opt, rf.volume);
    }
    if (opt.source == field_source::expr) {
        if (!rf.expr.parse(opt.expr, error)) {
            error = "--expr: " + error;
            return 2;
        }
        if (!rf.expr.upload(error)) {
            error = "--expr: " + error;
            return 1;
        }
    }
    error = check_grid(opt);
    if (!error.empty())
        return 2;
    rf.grid = grid_of(opt);
    // The default sphere carries its level in the grid record; every other field is meshed at
    // field = level (a volume always at its level, a built-in field or formula at 0 unless given).
    if (opt.source == field_source::default_sphere)
        rf.level = 0.0f;
    else if (opt.source == field_source::volume || opt.level_given)
        rf.level = opt.level;
    else
        rf.level = 0.0f;
    return 0;
}

} // namespace cli
} // namespace qelcuda
