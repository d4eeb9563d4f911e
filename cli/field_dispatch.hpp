// The field dispatch of a run, under the names the drivers in cli/ and mpi/ use.
#pragma once

#include "../run/field_dispatch.hpp"
#include "mesh_options.hpp"

namespace qelcuda {
namespace cli {

using run::level_shifted;
using run::with_run_field;

} // namespace cli
} // namespace qelcuda
