// Prepares the field of a run from its request: reads a volume file or takes the caller's array
// (its grid, box and level become the defaults), compiles and uploads a formula, checks the grid
// and fills the run's grid record.
#pragma once

#include "mesh_request.hpp"
#include "progress.hpp"
#include "vertex_map.hpp"
#include "../fields/expr_program.hpp"
#include "../fields/volume_data.hpp"
#include "../levelset/marchingtets.hpp"

#include <string>

namespace qelcuda {
namespace run {

// What the field of a run needs beyond the request: the grid, and the resources of a formula or
// a volume (device copies, or the caller's array, that live as long as the run).
struct run_field {
    fractallevelset::marchingtet_pars grid;
    fields::expr_program expr;
    fields::volume_data volume;
    float level = 0.0f; // the value meshed: field - level (0 for the default sphere)
    vertex_map world; // a volume on an oblique or mirrored lattice: its grid to world coordinates
};

// Returns 0, or the exit status (2 refused input, 1 failure) with one line in error. A volume
// array is used in place where the device reads host memory: it must outlive rf.
int prepare_run_field(mesh_request& req, run_field& rf, progress_bar& bar, std::string& error);

// Empty, or the line refusing a level given outside the volume's sample range (where no sample
// could be inside and another outside).
std::string check_volume_level(const mesh_request& req, const fields::volume_data& v);

// The grid record of the request's grid, box and field level.
fractallevelset::marchingtet_pars grid_of(const mesh_request& req);

} // namespace run
} // namespace qelcuda
