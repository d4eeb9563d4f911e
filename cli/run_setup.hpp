// The run setup, under the names the drivers in cli/ and mpi/ use.
#pragma once

#include "../run/run_setup.hpp"
#include "mesh_options.hpp"

namespace qelcuda {
namespace cli {

using run::grid_of;
using run::prepare_run_field;
using run::check_volume_level;
using run::run_field;

} // namespace cli
} // namespace qelcuda
