// Prepares the field of a run from the options: reads a volume (its grid, box and level become
// the defaults), compiles and uploads a formula, checks the grid and fills the run's grid record.
#pragma once

#include "mesh_options.hpp"
#include "mesh_run.hpp"
#include "../run/progress.hpp"

#include <string>

namespace qelcuda {
namespace cli {

// Returns 0, or the exit status (2 refused input, 1 failure) with one line in error.
int prepare_run_field(mesh_options& opt, run_field& rf, run::progress_bar& bar, std::string& error);

// The grid record of the options' grid, box and field level.
fractallevelset::marchingtet_pars grid_of(const mesh_options& opt);

} // namespace cli
} // namespace qelcuda
