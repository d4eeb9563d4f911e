// What a meshing run is asked to do, in typed values: the field and its level, the grid and box,
// the outputs and the run control. Every driver fills one (the command line from its text, the
// Python module from keyword arguments), and validate() refuses what no run can do, one line each.
#pragma once

#include "mesh_method.hpp"
#include "../fields/field_table.hpp"
#include "../io/readers/volume_reader.hpp"
#include "../io/writers/mesh_format.hpp"
#include "../weld/welded_mesh.hpp"

#include <string>

namespace qelcuda {
namespace run {

enum class field_source { default_sphere, builtin, expr, volume };
using orientation = weld::weld_orientation;

// float32 samples in the caller's host memory (a numpy array), element (i, j, k) at
// i*strides[0] + j*strides[1] + k*strides[2], sample (i, j, k) at origin + (i, j, k) * spacing.
struct volume_array {
    const float* data = nullptr; // null: no array
    long long dims[3] = {0, 0, 0};
    long long strides[3] = {0, 0, 0};
    double spacing[3] = {1.0, 1.0, 1.0};
    double origin[3] = {0.0, 0.0, 0.0};
};

struct mesh_request {
    // The field: at most one of a built-in field, a formula and a volume (none: the sphere
    // level - |p|^2). A volume is a file, or an array when array.data is set.
    bool field_given = false;
    fields::field_choice field;
    bool expr_given = false;
    std::string expr;
    bool volume_given = false;
    std::string volume;
    volume_array array;
    io::volume_open_options volume_options;
    float level = 0.5f;
    bool level_given = false;

    // The grid: cells per axis and the box (xmin, ymin, zmin, xmax, ymax, zmax); a volume gives
    // both unless they are given.
    long long nx = 125;
    long long ny = 125;
    long long nz = 125;
    bool cells_given = false;
    float box[6] = {-1.2f, -1.2f, -1.2f, 1.2f, 1.2f, 1.2f};
    bool box_given = false;

    // The outputs.
    std::string out = "./testout.stl";
    io::mesh_format format = io::mesh_format::stl_ascii;
    bool weld = false;
    orientation orient = orientation::outward;
    mesh_method method = mesh_method::cubes;
    bool area = true;

    // Run control.
    bool stream = false;
    long memory_mb = 512;
    int threads = 0; // 0: every hardware thread
    bool threads_given = false;
    bool quiet = false;
    bool progress = false;

    // Asked of the program instead of a run.
    bool help = false;
    bool version = false;
    bool list_fields = false;

    field_source source() const;

    // Chooses the built-in field of text ("NAME" or "NAME:key=value,...") with params set over it.
    std::string choose_field(const std::string& text, const fields::field_values& params = {});

    // "" when the values can make a run, else the one line saying why not: the checks below in
    // this order. The grid a volume sets is checked once it is read (check_grid).
    std::string validate() const;
    std::string check_cells() const;  // at least 1 and within 32 bits
    std::string check_box() const;    // finite, each minimum below its maximum, extents finite
    std::string check_level() const;  // finite
    std::string check_out() const;    // a path
    std::string check_source() const; // one source; a formula; a volume's file or array and options
    std::string check_memory() const; // 1 to 2^30 megabytes
    std::string check_threads() const; // 1 to 4096 when given

    // The grid against what the passes can address: at most 2^24 cells per axis (cell corners
    // are floats of the cell indices), nx * ny within 32 bits, and one pass's launch within
    // 32-bit threads unless streamed.
    std::string check_grid() const;
};

// Lines the typed checks share with drivers that also refuse an option given without its partner.
constexpr const char* several_sources_message = "choose one of --field, --expr and --volume";
constexpr const char* raw_without_volume_message = "--dims, --dtype, --endian, --frame and --coords go with --volume";
constexpr const char* raw_needs_both_message = "a raw volume needs both --dims and --dtype";

// The check of check_cells for one count; text is the count as the message shows it (by default
// its decimal digits).
std::string check_count(long long n, const std::string& text = "");

// The one-line messages of values given as text, shared by every driver that reads such text.
std::string cells_arity_message(const std::string& text);
std::string box_arity_message(const std::string& text);
std::string not_finite_message(const char* option, const std::string& text);

// The format or winding of a name; "" or the message saying what the names are.
std::string format_named(const std::string& name, io::mesh_format& format);
std::string orientation_named(const std::string& name, orientation& orient);
std::string method_named(const std::string& name, mesh_method& method);

// The shortest decimal that reads back as v, as the messages show typed numbers.
std::string number_text(double v);
std::string number_text(float v);

} // namespace run
} // namespace qelcuda
