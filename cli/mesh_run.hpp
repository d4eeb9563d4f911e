// One run of the meshing tool: the field chosen at run time mapped to its compile-time field in
// one switch, then the passes (whole grid or slab by slab), the area and the writer.
#pragma once

#include "mesh_options.hpp"
#include "../run/progress.hpp"
#include "../run/run_setup.hpp"

#include <cstdint>
#include <string>

namespace qelcuda {
namespace cli {

using run::run_field;

// Wall-clock seconds of each stage, and what was made.
struct run_report {
    long long triangles = 0;
    long long vertices = -1; // welded meshes only
    bool area_done = false;
    double area = 0.0;
    double mesh_seconds = 0.0;
    double area_seconds = 0.0;
    double write_seconds = 0.0;
    std::uint64_t file_bytes = 0;
};

// Meshes, measures and writes as opt says. Returns the exit status (0 done, 1 failed, 2 refused)
// and, when not 0, the reason in error (one line).
int run_mesh(const mesh_options& opt, const run_field& rf, run::progress_bar& bar, run_report& report,
             std::string& error);

} // namespace cli
} // namespace qelcuda
