/*
 * Turns option text into typed values and decides whether a filled mesh_request can make a run.
 * The name lookups and checks report through the returned string: empty means accepted, anything
 * else is the line to show. validate stops at the first refusal, while check_grid stands apart for
 * the final cell counts and relies on their being at least 1.
 */
#include "mesh_request.hpp"

#include <charconv>
#include <climits>
#include <cmath>

namespace qelcuda {
namespace run {

namespace {

bool has_nul(const std::string& s)
{
    return s.find('\0') != std::string::npos;
}

template <class T>
std::string shortest(T v)
{
    // to_chars writes no terminator, so the string is cut at r.ptr. The buffer is ample: the
    // shortest form of a double needs at most 24 characters.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

} // namespace

std::string number_text(double v)
{
    return shortest(v);
}

std::string number_text(float v)
{
    return shortest(v);
}

std::string cells_arity_message(const std::string& text)
{
    return "--cells takes N or NX,NY,NZ, not '" + text + "'";
}

std::string box_arity_message(const std::string& text)
{
    return "--box takes six numbers XMIN,YMIN,ZMIN,XMAX,YMAX,ZMAX, not '" + text + "'";
}

std::string not_finite_message(const char* option, const std::string& text)
{
    return std::string(option) + ": '" + text + "' is not a finite number";
}

std::string format_named(const std::string& name, io::mesh_format& format)
{
    // The comparison covers the string's whole length, so a name such as ply followed by a NUL
    // matches nothing and reaches the has_nul branch, which keeps the NUL out of the message. On a
    // refusal, format keeps its old value.
    if (name == "ascii" || name == "stl")
        format = io::mesh_format::stl_ascii;
    else if (name == "binary" || name == "stl-binary")
        format = io::mesh_format::stl_binary;
    else if (name == "ply")
        format = io::mesh_format::ply_binary;
    else if (name == "ply-ascii")
        format = io::mesh_format::ply_ascii;
    else if (name == "obj")
        format = io::mesh_format::obj;
    else if (has_nul(name))
        return "--format: the name holds a NUL character";
    else
        return "--format must be ascii, binary, ply, ply-ascii or obj, not '" + name + "'";
    return "";
}

namespace {

// Sets out to the value of name, one of two names of an option's values; "" or the message.
template <class E>
std::string one_of_two(const char* option, const std::string& name, const char* a, E ea, const char* b, E eb, E& out)
{
    if (name == a)
        out = ea;
    else if (name == b)
        out = eb;
    else if (has_nul(name))
        return std::string(option) + ": the name holds a NUL character";
    else
        return std::string(option) + " must be " + a + " or " + b + ", not '" + name + "'";
    return "";
}

} // namespace

std::string orientation_named(const std::string& name, orientation& orient)
{
    return one_of_two("--orient", name, "inward", orientation::inward, "outward", orientation::outward, orient);
}

std::string method_named(const std::string& name, mesh_method& method)
{
    return one_of_two("--method", name, "cubes", mesh_method::cubes, "tets", mesh_method::tets, method);
}

field_source mesh_request::source() const
{
    // The order matters only for a request with several sources set, which check_source refuses.
    // An array counts only when volume_given is set.
    if (volume_given)
        return field_source::volume;
    if (expr_given)
        return field_source::expr;
    if (field_given)
        return field_source::builtin;
    return field_source::default_sphere;
}

std::string mesh_request::choose_field(const std::string& text, const fields::field_values& params)
{
    if (has_nul(text))
        return "--field: the text holds a NUL character";
    std::string error;
    if (!fields::parse_field_choice(text, params, field, error))
        return "--field: " + error;
    // Set only after a successful parse, so refused text does not make the built-in field the
    // source.
    field_given = true;
    return "";
}

std::string check_count(long long n, const std::string& text)
{
    if (n >= 1 && n <= INT_MAX)
        return "";
    // The caller's text, when given, is shown in place of the digits of n. With no text,
    // 3000000000 is reported by its own digits as beyond a 32-bit count.
    const std::string shown = text.empty() ? std::to_string(n) : text;
    if (n < 1)
        return "--cells: counts must be at least 1, not " + shown;
    return "--cells: " + shown + " is beyond a 32-bit count";
}

std::string mesh_request::check_cells() const
{
    for (const long long n : {nx, ny, nz}) {
        std::string error = check_count(n);
        if (!error.empty())
            return error;
    }
    return "";
}

std::string mesh_request::check_box() const
{
    for (const float b : box)
        if (!std::isfinite(b))
            return not_finite_message("--box", number_text(b));
    const char axis[3] = {'x', 'y', 'z'};
    // Minima sit at 0 to 2 and maxima at 3 to 5. Finite bounds are not enough: -3e38 and 3e38 are
    // both floats, but their difference, 6e38, overflows to infinity.
    for (int i = 0; i < 3; ++i) {
        // Equal bounds are refused too, since the box would have no thickness on that axis.
        if (!(box[i] < box[i + 3]))
            return std::string("--box: the ") + axis[i] + " minimum must be below the maximum";
        // The extent and the cell size must be finite floats, or every corner is inf or NaN.
        if (!std::isfinite(box[i + 3] - box[i]))
            return std::string("--box: the ") + axis[i] + " extent overflows a float";
    }
    return "";
}

std::string mesh_request::check_level() const
{
    return std::isfinite(level) ? "" : not_finite_message("--level", number_text(level));
}

std::string mesh_request::check_out() const
{
    if (out.empty())
        return "--out needs a path";
    if (has_nul(out))
        return "--out: the path holds a NUL character";
    return "";
}

std::string mesh_request::check_source() const
{
    if ((int)field_given + (int)expr_given + (int)volume_given > 1)
        return several_sources_message;
    if (expr_given) {
        if (expr.empty())
            return "--expr: empty formula";
        // Columns count from 1, so a NUL at index 1 is reported at column 2.
        const std::size_t nul = expr.find('\0');
        if (nul != std::string::npos)
            return "--expr: a NUL character at column " + std::to_string(nul + 1);
    }
    const bool raw = volume_options.format == io::volume_format::raw;
    // With a volume, exactly one of the array and the file name must be present. Without one, a
    // raw format or a nonzero frame is refused, so the later raw and frame checks are reached only
    // when a volume is given.
    if (volume_given) {
        if (array.data != nullptr && !volume.empty())
            return several_sources_message;
        if (array.data == nullptr && volume.empty())
            return "--volume needs a file";
        if (has_nul(volume))
            return "--volume: the file name holds a NUL character";
    } else if (raw || volume_options.frame != 0) {
        return raw_without_volume_message;
    }
    if (raw) {
        const long long* d = volume_options.raw_dims;
        if (d[0] < 1 || d[1] < 1 || d[2] < 1)
            return raw_needs_both_message;
        if (has_nul(volume_options.raw_dtype))
            return "--dtype: the name holds a NUL character";
    }
    if (volume_options.frame < 0)
        return "--frame must be 0 or more";
    return "";
}

std::string mesh_request::check_memory() const
{
    return memory_mb >= 1 && memory_mb <= (1L << 30) ? "" : "--memory takes megabytes, from 1 up";
}

std::string mesh_request::check_threads() const
{
    // The count is ignored unless threads_given is set, which lets the default 0 pass while an
    // explicit 0 is refused.
    return !threads_given || (threads >= 1 && threads <= 4096) ? "" : "--threads takes a count from 1 to 4096";
}

std::string mesh_request::validate() const
{
    // Cells and box are checked even when they hold their defaults.
    for (std::string (mesh_request::*check)() const :
         {&mesh_request::check_cells, &mesh_request::check_box, &mesh_request::check_level, &mesh_request::check_out,
          &mesh_request::check_source, &mesh_request::check_memory, &mesh_request::check_threads}) {
        std::string error = (this->*check)();
        if (!error.empty())
            return error;
    }
    return "";
}

std::string mesh_request::check_grid() const
{
    // A float has 24 significant bits, so integers up to 2^24 are exact; 16777217 would round to a
    // neighbour. Testing this first also keeps nx * ny within 2^48.
    const long long limit = 1LL << 24;
    if (nx > limit || ny > limit || nz > limit)
        return "grid too large: at most 16777216 cells per axis (cell corners are floats of the cell index)";
    const long long nxy = nx * ny;
    if (nxy > INT_MAX)
        return "grid too large: nx * ny must fit a 32-bit int";
    if (!stream) {
        const long long n = nxy * nz; // below 2^63: no overflow
        // Cells are grouped by 256 and the groups by 16, and the launch has 256 threads a block.
        // For 125 cells per axis, n is 1953125, giving 7629 groups, 477 blocks and 122112 threads.
        // The largest n that passes, 34359734015, gives 8388607 blocks; one cell more makes 2^31
        // threads.
        const long long nblocks = ((n / 256) + 1) / 16 + 1;
        if (nblocks * 256 > INT_MAX)
            return "grid too large for one pass: at most 34359734015 cells (use --stream)";
    }
    return "";
}

} // namespace run
} // namespace qelcuda
