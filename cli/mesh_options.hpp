// The options of the meshing tool, parsed in one place; fields, volumes, formats and run control
// all extend this record.
#pragma once

#include "../fields/field_table.hpp"
#include "../io/readers/volume_reader.hpp"
#include "../io/writers/mesh_format.hpp"

#include <string>

namespace qelcuda {
namespace cli {

enum class field_source { default_sphere, builtin, expr, volume };
enum class orientation { inward, outward };

struct mesh_options {
    int nx = 125;
    int ny = 125;
    int nz = 125;
    bool cells_given = false;
    float box[6] = {-1.2f, -1.2f, -1.2f, 1.2f, 1.2f, 1.2f}; // xmin, ymin, zmin, xmax, ymax, zmax
    bool box_given = false;
    float level = 0.5f;
    bool level_given = false;

    field_source source = field_source::default_sphere;
    fields::field_choice field;
    std::string expr;
    std::string volume;
    io::volume_open_options volume_options;

    std::string out = "./testout.stl";
    io::mesh_format format = io::mesh_format::stl_ascii;
    bool weld = false;
    orientation orient = orientation::inward;
    bool area = true;

    bool stream = false;
    long memory_mb = 512;
    int threads = 0; // 0: every hardware thread
    bool quiet = false;
    bool progress = false;

    bool help = false;
    bool version = false;
    bool list_fields = false;
};

// Parses argv[1..] into opt. Returns an empty string, or the one line saying why the options are
// refused.
std::string parse_mesh_options(int argc, char** argv, mesh_options& opt);

// Checks the grid against what the passes can address: at most 2^24 cells per axis (cell corners
// are floats of the cell indices), nx * ny within 32 bits, and a launch within 32-bit threads.
std::string check_grid(const mesh_options& opt);

// What --help prints.
std::string mesh_usage();

} // namespace cli
} // namespace qelcuda
