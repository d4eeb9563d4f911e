// The command-line meshing tool: options, checks and the run.
#pragma once

#include <string>

namespace qelcuda {
namespace fractallevelset {

struct meshtool_options {
    int nx = 125;
    int ny = 125;
    int nz = 125;
    float box[6] = {-1.2f, -1.2f, -1.2f, 1.2f, 1.2f, 1.2f}; // xmin, ymin, zmin, xmax, ymax, zmax
    float level = 0.5f;
    std::string out = "./testout.stl";
    bool binary = false;
    bool area = true;
    bool help = false;
};

// Parses the options (argv[1..]); returns an empty string or the reason they are refused.
std::string meshtool_parse(int argc, char** argv, meshtool_options& opt);
// Refuses grids beyond the data model: T = nblocks * 256 and nx * ny must fit a 32-bit int.
std::string meshtool_check_grid(const meshtool_options& opt);
// Exit status: 0 done, 1 the mesh or the file could not be made, 2 refused input.
int meshtool_main(int argc, char** argv);

} // namespace fractallevelset
} // namespace qelcuda
