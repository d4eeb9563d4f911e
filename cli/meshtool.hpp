// The meshing tool qelcu_mesh: options, checks, the run and its summary.
#pragma once

namespace qelcuda {
namespace cli {

// Exit status: 0 done, 1 the mesh or the file could not be made, 2 refused input.
int meshtool_main(int argc, char** argv);

} // namespace cli
} // namespace qelcuda
