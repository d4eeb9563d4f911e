// The command line of the meshing tools: its text parsed into the typed request of a run.
#pragma once

#include "../run/mesh_request.hpp"

#include <string>

namespace qelcuda {
namespace cli {

using mesh_options = run::mesh_request;
using run::field_source;
using run::orientation;

// Parses argv[1..] into opt and validates it. Returns an empty string, or the one line saying
// why the options are refused.
std::string parse_mesh_options(int argc, char** argv, mesh_options& opt);

// opt.check_grid().
std::string check_grid(const mesh_options& opt);

// What --help prints.
std::string mesh_usage();

} // namespace cli
} // namespace qelcuda
