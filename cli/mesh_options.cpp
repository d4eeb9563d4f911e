/*
 * Turns the command line into a filled mesh_options and holds the help text. CLI11 collects most
 * values as plain strings, and the parse helpers here and the naming functions of run convert
 * them, so a malformed value is mostly refused in the tool's own words. Each step reports through
 * a string: empty means go on, anything else is the line returned to the caller at once. After a
 * refusal opt may be partly filled and should be dropped. The order counts: the field source is
 * checked before the options that belong to a volume, and opt.validate() comes last, over the
 * whole request.
 */
#include "mesh_options.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace qelcuda {
namespace cli {

namespace {

// Splits "a,b,c" into its fields; empty fields are kept so that they are refused.
std::vector<std::string> split_commas(const std::string& s)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The last field has no comma after it and takes the rest of the string. "1,,3" gives "1", ""
    // and "3", and an empty argument gives one empty field, so the result always has at least one
    // element.
    for (;;) {
        const size_t comma = s.find(',', start);
        parts.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

// Accepts s only when the whole of it is one finite number; value is left untouched on failure.
bool parse_float(const std::string& s, float& value)
{
    // strtof would skip leading blanks by itself, so " 1.5" has to be turned away before the call.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(s.c_str(), &end);
    // The end pointer catches trailing text, as in "1.5x". Overflow needs no errno test: "1e50"
    // comes back as infinity and fails isfinite, as do "inf" and "nan" typed out. A number too
    // small for a float is accepted as the tiny value or zero that strtof returns.
    if (end != s.c_str() + s.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// The whole-number counterpart of parse_float, base 10 with an optional sign; value changes only
// on success. Ranges are left to the callers.
bool parse_whole(const std::string& s, long long& value)
{
    // A digit or sign must come first because strtoll skips leading blanks. A lone "-" passes here
    // but is refused below, since strtoll then converts nothing and end stays at the start.
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+'))
        return false;
    char* end = nullptr;
    // strtoll never clears errno, so an ERANGE left by an earlier call would otherwise refuse a
    // good number.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // "1.5" and "1e3" stop early and fail the end test. An oversized number is consumed to its end
    // and returned as the nearest limit, so only ERANGE gives it away.
    if (end != s.c_str() + s.size() || errno == ERANGE)
        return false;
    value = v;
    return true;
}

std::string parse_cells(const std::string& arg, mesh_options& opt)
{
    const std::vector<std::string> parts = split_commas(arg);
    if (parts.size() != 1 && parts.size() != 3)
        return run::cells_arity_message(arg);
    long long n[3];
    for (size_t i = 0; i < 3; ++i) {
        // A single count serves all three axes: "64" reads parts[0] three times and gives 64, 64,
        // 64, while "64,32,16" reads one part per axis.
        const std::string& p = parts[parts.size() == 1 ? 0 : i];
        if (!parse_whole(p, n[i]))
            return "--cells: '" + p + "' is not a whole number";
        const std::string error = run::check_count(n[i], p);
        if (!error.empty())
            return error;
    }
    // Stored only after all three counts have passed, so a refused --cells leaves the previous
    // grid in opt.
    opt.nx = n[0];
    opt.ny = n[1];
    opt.nz = n[2];
    opt.cells_given = true;
    return "";
}

std::string parse_box(const std::string& arg, mesh_options& opt)
{
    const std::vector<std::string> parts = split_commas(arg);
    if (parts.size() != 6)
        return run::box_arity_message(arg);
    // Values go straight into opt.box, the three minima and then the three maxima, so a bad fourth
    // field leaves the first three already overwritten.
    for (size_t i = 0; i < 6; ++i)
        if (!parse_float(parts[i], opt.box[i]))
            return run::not_finite_message("--box", parts[i]);
    opt.box_given = true;
    return opt.check_box();
}

std::string parse_dims(const std::string& arg, mesh_options& opt)
{
    const std::vector<std::string> parts = split_commas(arg);
    if (parts.size() != 3)
        return "--dims takes NX,NY,NZ, not '" + arg + "'";
    for (int i = 0; i < 3; ++i) {
        long long n = 0;
        // Zero and negative counts get the same message as text that is no number. No upper limit
        // is applied here beyond what a long long holds.
        if (!parse_whole(parts[i], n) || n < 1)
            return "--dims: '" + parts[i] + "' is not a count of at least 1";
        opt.volume_options.raw_dims[i] = n;
    }
    return "";
}

// One line: CLI11's message without its trailing hints.
std::string one_line(const std::string& s)
{
    // Without a newline find returns npos and substr keeps the whole message. A message that is
    // empty, or starts with a newline, falls back to the fixed text, because an empty return would
    // read as success.
    std::string line = s.substr(0, s.find('\n'));
    return line.empty() ? "bad options (see --help)" : line;
}

} // namespace

std::string mesh_usage()
{
    // Only the built-in fields' options come from fields::field_option_help(). The rest, defaults
    // and accepted names included, is literal text, so a change to an option below has to be
    // repeated here by hand.
    return "usage: qelcu_mesh [options]\n"
           "Meshes the zero level set of a field over a box by marching tetrahedra, and writes the mesh.\n"
           "\n"
           "Field (one of; default: the sphere level - |p|^2):\n" +
           fields::field_option_help() +
           "  --expr FORMULA          a formula in x, y, z: + - * / ^, unary minus, parentheses, sin cos tan\n"
           "                          asin acos atan atan2 exp log sqrt abs min max pow floor, pi, e;\n"
           "                          evaluated in float in the order written\n"
           "  --volume FILE           a sampled volume: .npy, .nii, .nii.gz, .nrrd, .nhdr, or raw with\n"
           "                          --dims NX,NY,NZ --dtype TYPE [--endian little|big]; --frame K picks\n"
           "                          the K-th volume of a 4-D NIfTI file. The solid is where the\n"
           "                          trilinearly interpolated value exceeds --level (default: the\n"
           "                          midpoint of the sample range); the grid defaults to the samples'\n"
           "                          own (cells = samples - 1) and the box to their extent\n"
           "  --coords world|index    where a volume's vertices go: world (default), the file's own\n"
           "                          index-to-world transform (NIfTI sform/qform, NRRD space\n"
           "                          directions); index, sample (i, j, k) at (i, j, k)\n"
           "  --level L               the default sphere's level (0.5), a volume's iso-value, or for\n"
           "                          --field and --expr the value to mesh (field = L)\n"
           "  --list-fields           list the built-in fields with their parameters and defaults\n"
           "\n"
           "Grid:\n"
           "  --cells N | NX,NY,NZ    grid cells (default 125)\n"
           "  --box XMIN,YMIN,ZMIN,XMAX,YMAX,ZMAX   the box (default -1.2,-1.2,-1.2,1.2,1.2,1.2)\n"
           "\n"
           "Output:\n"
           "  --out PATH              the mesh file, or - for standard output (default ./testout.stl)\n"
           "  --format F              ascii (STL, default) | binary (STL) | ply (binary little-endian)\n"
           "                          | ply-ascii | obj; ply, ply-ascii and obj imply --weld\n"
           "  --weld                  a watertight mesh: every vertex computed once per crossed edge and\n"
           "                          shared by its triangles, collapsed triangles dropped; with STL the\n"
           "                          shared coordinates are bit-identical, so an exact merge closes it\n"
           "  --orient outward|inward triangle winding: outward (default) turns the normals out of\n"
           "                          the solid, so the enclosed volume is positive (the convention\n"
           "                          of STL, PLY and OBJ readers); inward keeps them toward\n"
           "                          increasing field, as qelcu_levelset winds them\n"
           "  --method cubes|tets     how cells are cut: cubes (default), marching cubes, each crossed\n"
           "                          edge's vertex made once; tets, six tetrahedra per cell as\n"
           "                          qelcu_levelset cuts them, about seven times the triangles\n"
           "  --no-area               skip the area pass\n"
           "\n"
           "Run:\n"
           "  --stream                mesh in slabs of z-layers handed to the writer one by one: memory\n"
           "                          independent of the grid, 64-bit counts\n"
           "  --memory MB             the slab budget for --stream, and the most a volume's samples may\n"
           "                          take as floats (default 512, at most the free memory)\n"
           "  --threads N             worker threads (default: every hardware thread)\n"
           "  --progress              a progress bar on standard error (default when it is a terminal)\n"
           "  --quiet                 no lines on standard output\n"
           "  --version               the version\n"
           "  -h, --help              this text\n"
           "\n"
           "Standard output carries the run's figures; their timings are processor time (msec). A\n"
           "summary with wall-clock times goes to standard error. Exit status: 0 done, 1 the mesh or\n"
           "the file could not be made, 2 refused input.\n";
}

std::string parse_mesh_options(int argc, char** argv, mesh_options& opt)
{
    CLI::App app{"qelcu_mesh"};
    app.set_help_flag(); // --help is ours, so that its text is the tool's own
    std::string cells, box, level, format, field, expr, dims, dtype, endian, orient, out, coords, method;
    long long frame = 0, memory = 0, threads = 0;
    bool help = false, version = false, list = false, no_area = false, weld = false, stream = false;
    bool quiet = false, progress = false;
    // Without disable_flag_override CLI11 would also take a value on a flag, such as
    // --quiet=false.
    app.add_flag("-h,--help", help)->disable_flag_override();
    app.add_flag("--version", version)->disable_flag_override();
    app.add_flag("--list-fields", list)->disable_flag_override();
    app.add_flag("--no-area", no_area)->disable_flag_override();
    app.add_flag("--weld", weld)->disable_flag_override();
    app.add_flag("--stream", stream)->disable_flag_override();
    app.add_flag("--quiet", quiet)->disable_flag_override();
    app.add_flag("--progress", progress)->disable_flag_override();
    // The option pointers are kept for count(), which tells an option that was given from one left
    // out. The variable alone cannot: --frame 0 and no --frame both leave frame at 0.
    CLI::Option* o_cells = app.add_option("--cells", cells);
    CLI::Option* o_box = app.add_option("--box", box);
    CLI::Option* o_level = app.add_option("--level", level);
    CLI::Option* o_out = app.add_option("--out", out);
    CLI::Option* o_format = app.add_option("--format", format);
    CLI::Option* o_field = app.add_option("--field", field);
    CLI::Option* o_expr = app.add_option("--expr", expr);
    // Bound directly to opt, since the path needs no conversion; it is written during app.parse,
    // before any check below.
    CLI::Option* o_volume = app.add_option("--volume", opt.volume);
    CLI::Option* o_dims = app.add_option("--dims", dims);
    CLI::Option* o_dtype = app.add_option("--dtype", dtype);
    CLI::Option* o_endian = app.add_option("--endian", endian);
    CLI::Option* o_frame = app.add_option("--frame", frame);
    CLI::Option* o_coords = app.add_option("--coords", coords);
    CLI::Option* o_orient = app.add_option("--orient", orient);
    CLI::Option* o_method = app.add_option("--method", method);
    CLI::Option* o_memory = app.add_option("--memory", memory);
    CLI::Option* o_threads = app.add_option("--threads", threads);
    try {
        // CLI11 throws for unknown options, missing values and integers it cannot read, such as
        // --frame x. All of them become an ordinary one-line refusal, so no ParseError leaves this
        // function.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return one_line(e.what());
    }
    // These flags do not cut the parsing short: the checks below still run, so --help together
    // with --cells x ends in the refusal, not the help text.
    opt.help = help;
    opt.version = version;
    opt.list_fields = list;
    opt.area = !no_area;
    opt.weld = weld;
    opt.stream = stream;
    opt.quiet = quiet;
    opt.progress = progress;

    std::string error;
    // The && keeps the parser from running when the option is absent; when it is present, its
    // message is stored and tested in one expression.
    if (o_cells->count() > 0 && !(error = parse_cells(cells, opt)).empty())
        return error;
    if (o_box->count() > 0 && !(error = parse_box(box, opt)).empty())
        return error;
    if (o_level->count() > 0) {
        if (!parse_float(level, opt.level))
            return run::not_finite_message("--level", level);
        // Lets later code tell a level typed by the user from the default, even when the two are
        // equal.
        opt.level_given = true;
    }
    if (o_out->count() > 0) {
        opt.out = out;
        if (!(error = opt.check_out()).empty())
            return error;
    }
    if (o_format->count() > 0) {
        if (!(error = run::format_named(format, opt.format)).empty())
            return error;
        // Only ever switches welding on, so an explicit --weld survives a soup format. This has to
        // follow the assignment from the flag above, which would otherwise undo it.
        if (!io::is_soup_format(opt.format))
            opt.weld = true;
    }
    if (o_orient->count() > 0 && !(error = run::orientation_named(orient, opt.orient)).empty())
        return error;
    if (o_method->count() > 0 && !(error = run::method_named(method, opt.method)).empty())
        return error;

    opt.field_given = o_field->count() > 0;
    opt.expr_given = o_expr->count() > 0;
    opt.volume_given = o_volume->count() > 0;
    opt.expr = expr;
    // The sources, then the field's text, then the options that go with a volume.
    if (!(error = opt.check_source()).empty())
        return error;
    if (opt.field_given && !(error = opt.choose_field(field)).empty())
        return error;
    // --dims, --dtype and --endian describe a raw file, while --frame and --coords apply to other
    // volumes too; all five are refused without --volume.
    const bool raw_given = o_dims->count() > 0 || o_dtype->count() > 0 || o_endian->count() > 0;
    if (!opt.volume_given && (raw_given || o_frame->count() > 0 || o_coords->count() > 0))
        return run::raw_without_volume_message;
    if (o_coords->count() > 0) {
        if (coords != "world" && coords != "index")
            return "--coords must be world or index, not '" + coords + "'";
        opt.volume_options.coords = coords == "index" ? io::volume_coords::index : io::volume_coords::world;
    }
    if (raw_given) {
        // --endian alone also counts as describing a raw file, so it is refused here unless both
        // --dims and --dtype come with it.
        if (o_dims->count() == 0 || o_dtype->count() == 0)
            return run::raw_needs_both_message;
        if (!(error = parse_dims(dims, opt)).empty())
            return error;
        opt.volume_options.format = io::volume_format::raw;
        // The type name is passed on as typed; unlike --endian, it is not checked in this
        // function.
        opt.volume_options.raw_dtype = dtype;
        if (o_endian->count() > 0 && endian != "little" && endian != "big")
            return "--endian must be little or big, not '" + endian + "'";
        // Without --endian the comparison is false, so raw samples are taken as little-endian.
        opt.volume_options.raw_big_endian = endian == "big";
    }
    if (o_frame->count() > 0)
        opt.volume_options.frame = frame;
    // Beyond the accepted ranges only the refusal matters: the counts are clamped into their types.
    if (o_memory->count() > 0)
        opt.memory_mb = (long)std::max(std::min(memory, 1LL << 40), -1LL);
    if (o_threads->count() > 0) {
        // A plain cast could turn a huge count into a plausible one: 5000000000 would become
        // 705032704 in a 32-bit int. Clamping first gives 4097 instead, and -7 becomes -1.
        opt.threads = (int)std::max(std::min(threads, 4097LL), -1LL);
        opt.threads_given = true;
    }
    // Must stay last: it judges the request as a whole, after every option has been stored and
    // --format has had its say on welding.
    return opt.validate();
}

std::string check_grid(const mesh_options& opt)
{
    return opt.check_grid();
}

} // namespace cli
} // namespace qelcuda
