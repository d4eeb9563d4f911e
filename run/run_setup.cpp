#include "run_setup.hpp"

#include <algorithm>
#include <cstdio>

#include "../io/output_file.hpp"
#include "../io/printable.hpp"

namespace qelcuda {
namespace run {

namespace {

// Grid, box and level of a volume: its own grid and extent unless the request says otherwise;
// the level defaults to the midpoint of the sample range.
void apply_volume_defaults(mesh_request& req, const fields::volume_data& v)
{
    const io::volume_info& info = v.info();
    if (!req.cells_given) {
        req.nx = std::min<long long>(info.dims[0] - 1, 1LL << 30);
        req.ny = std::min<long long>(info.dims[1] - 1, 1LL << 30);
        req.nz = std::min<long long>(info.dims[2] - 1, 1LL << 30);
    }
    if (!req.box_given) {
        float lo[3], hi[3];
        v.box(lo, hi);
        for (int a = 0; a < 3; ++a) {
            req.box[a] = lo[a];
            req.box[a + 3] = hi[a];
        }
    }
    if (!req.level_given)
        req.level = 0.5f * v.min_value() + 0.5f * v.max_value();
}

// The map from the volume's grid (sample (i, j, k) at origin + spacing * (i, j, k)) to the file's
// world coordinates, where they differ: world = A * (p - origin) / spacing + t.
vertex_map world_map(const io::volume_info& info)
{
    vertex_map w;
    if (info.axis_aligned)
        return w;
    w.active = true;
    for (int a = 0; a < 3; ++a) {
        w.c[a] = info.to_world[a][3];
        for (int b = 0; b < 3; ++b) {
            w.m[a][b] = info.to_world[a][b] / info.spacing[b];
            w.c[a] -= w.m[a][b] * info.origin[b];
        }
    }
    return w;
}

long long free_memory_bytes()
{
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    long long kb = -1;
    if (f != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1)
                break;
        std::fclose(f);
    }
    return kb > 0 ? kb * 1024 : -1;
}

int load_volume(mesh_request& req, run_field& rf, progress_bar& bar, std::string& error)
{
    const volume_array& a = req.array;
    if (a.data != nullptr) {
        if (!rf.volume.borrow_array(a.data, a.dims, a.strides, a.spacing, a.origin, error)) {
            error = "volume: " + error;
            return rf.volume.failed_for_resources() ? 1 : 2;
        }
        return 0;
    }
    // The samples are held as floats: at most what --memory allows and the machine has free.
    long long budget = req.memory_mb * 1024LL * 1024LL;
    const long long free_bytes = free_memory_bytes();
    if (free_bytes > 0 && free_bytes < budget)
        budget = free_bytes;
    req.volume_options.sample_budget = budget / (long long)sizeof(float);
    bar.stage("read", 1.0, "samples");
    const bool loaded = rf.volume.load(req.volume, req.volume_options, error, [&](long long done, long long total) {
        bar.update((double)done / (double)total);
    });
    bar.clear();
    if (!loaded) {
        if (error.find("over the budget") != std::string::npos)
            error += " (4 bytes each as floats: raise --memory)";
        error = "--volume: " + error;
        return rf.volume.failed_for_resources() ? 1 : 2;
    }
    for (const std::string& input : rf.volume.input_paths())
        if (io::same_file(input, req.out)) {
            error = "--out " + io::printable(req.out) + " is the volume's own file " + io::printable(input);
            return 2;
        }
    return 0;
}

} // namespace

std::string check_volume_level(const mesh_request& req, const fields::volume_data& v)
{
    if (!req.level_given || (req.level >= v.min_value() && req.level <= v.max_value()))
        return "";
    char line[160];
    std::snprintf(line, sizeof line, "--level %.9g is outside the samples' range [%.9g, %.9g]", (double)req.level,
                  (double)v.min_value(), (double)v.max_value());
    return line;
}

fractallevelset::marchingtet_pars grid_of(const mesh_request& req)
{
    fractallevelset::marchingtet_pars grid;
    grid.box_min = cuvec3f(req.box[0], req.box[1], req.box[2]);
    grid.box_max = cuvec3f(req.box[3], req.box[4], req.box[5]);
    grid.nx = (int)req.nx;
    grid.ny = (int)req.ny;
    grid.nz = (int)req.nz;
    grid.fpars.ipar = 64;
    grid.fpars.level = req.source() == field_source::default_sphere ? req.level : 0.5f;
    grid.fpars.fpar = 10.0f;
    return grid;
}

int prepare_run_field(mesh_request& req, run_field& rf, progress_bar& bar, std::string& error)
{
    const field_source source = req.source();
    if (source == field_source::volume) {
        if (const int status = load_volume(req, rf, bar, error))
            return status;
        error = check_volume_level(req, rf.volume);
        if (!error.empty())
            return 2;
        apply_volume_defaults(req, rf.volume);
        rf.world = world_map(rf.volume.info());
    }
    if (source == field_source::expr) {
        if (!rf.expr.parse(req.expr, error)) {
            error = "--expr: " + error;
            return 2;
        }
        if (!rf.expr.upload(error)) {
            error = "--expr: " + error;
            return 1;
        }
    }
    error = req.check_grid();
    if (!error.empty())
        return 2;
    rf.grid = grid_of(req);
    // The default sphere carries its level in the grid record; every other field is meshed at
    // field = level (a volume always at its level, a built-in field or formula at 0 unless given).
    if (source == field_source::default_sphere)
        rf.level = 0.0f;
    else if (source == field_source::volume || req.level_given)
        rf.level = req.level;
    else
        rf.level = 0.0f;
    return 0;
}

} // namespace run
} // namespace qelcuda
