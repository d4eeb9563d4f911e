#include "meshtool.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "bagoftriangles.hpp"
#include "marchingtets.hpp"

namespace qelcuda {
namespace fractallevelset {

namespace {

const char* const usage_text =
    "usage: qelcu_mesh [options]\n"
    "Meshes the zero level set of level - |p|^2 over a box by marching tetrahedra.\n"
    "  --cells N | NX,NY,NZ    grid cells (default 125)\n"
    "  --box XMIN,YMIN,ZMIN,XMAX,YMAX,ZMAX   the box (default -1.2,-1.2,-1.2,1.2,1.2,1.2)\n"
    "  --level L               the field's level (default 0.5)\n"
    "  --out PATH              the STL file (default ./testout.stl)\n"
    "  --format ascii|binary   STL flavour (default ascii)\n"
    "  --no-area               skip the area pass\n"
    "  --help                  this text\n";

// Splits "a,b,c" into its fields; empty fields are kept so that they are refused later.
std::vector<std::string> split_commas(const std::string& s)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        parts.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

bool parse_float(const std::string& s, float& value)
{
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool parse_count(const std::string& s, long long& value)
{
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+'))
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (end != s.c_str() + s.size() || errno == ERANGE)
        return false;
    value = v;
    return true;
}

std::string parse_cells(const std::string& arg, meshtool_options& opt)
{
    const std::vector<std::string> parts = split_commas(arg);
    if (parts.size() != 1 && parts.size() != 3)
        return "--cells takes N or NX,NY,NZ, not '" + arg + "'";
    long long n[3];
    for (size_t i = 0; i < 3; ++i) {
        const std::string& p = parts[parts.size() == 1 ? 0 : i];
        if (!parse_count(p, n[i]))
            return "--cells: '" + p + "' is not a whole number";
        if (n[i] < 1)
            return "--cells: counts must be at least 1, not " + p;
        if (n[i] > INT_MAX)
            return "--cells: " + p + " is beyond a 32-bit count";
    }
    opt.nx = static_cast<int>(n[0]);
    opt.ny = static_cast<int>(n[1]);
    opt.nz = static_cast<int>(n[2]);
    return "";
}

std::string parse_box(const std::string& arg, meshtool_options& opt)
{
    const std::vector<std::string> parts = split_commas(arg);
    if (parts.size() != 6)
        return "--box takes six numbers XMIN,YMIN,ZMIN,XMAX,YMAX,ZMAX, not '" + arg + "'";
    float b[6];
    for (size_t i = 0; i < 6; ++i)
        if (!parse_float(parts[i], b[i]))
            return "--box: '" + parts[i] + "' is not a finite number";
    const char axis[3] = {'x', 'y', 'z'};
    for (int i = 0; i < 3; ++i)
        if (!(b[i] < b[i + 3]))
            return std::string("--box: the ") + axis[i] + " minimum must be below the maximum";
    std::memcpy(opt.box, b, sizeof b);
    return "";
}

} // namespace

std::string meshtool_parse(int argc, char** argv, meshtool_options& opt)
{
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool has_value = false;
        const size_t eq = name.find('=');
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        if (name == "--help" || name == "--no-area") {
            if (has_value)
                return name + " takes no value";
            if (name == "--help")
                opt.help = true;
            else
                opt.area = false;
            continue;
        }
        if (name != "--cells" && name != "--box" && name != "--level" && name != "--out" && name != "--format")
            return "unknown option '" + std::string(argv[i]) + "' (see --help)";
        if (!has_value) {
            if (i + 1 >= argc)
                return name + " needs a value";
            value = argv[++i];
        }
        std::string error;
        if (name == "--cells") {
            error = parse_cells(value, opt);
        } else if (name == "--box") {
            error = parse_box(value, opt);
        } else if (name == "--level") {
            if (!parse_float(value, opt.level))
                error = "--level: '" + value + "' is not a finite number";
        } else if (name == "--out") {
            if (value.empty())
                error = "--out needs a path";
            opt.out = value;
        } else if (value == "ascii" || value == "binary") {
            opt.binary = (value == "binary");
        } else {
            error = "--format must be ascii or binary, not '" + value + "'";
        }
        if (!error.empty())
            return error;
    }
    return "";
}

std::string meshtool_check_grid(const meshtool_options& opt)
{
    const long long nxy = static_cast<long long>(opt.nx) * opt.ny;
    if (nxy > INT_MAX)
        return "grid too large: nx * ny must fit a 32-bit int";
    const long long n = nxy * opt.nz; // below 2^62: no overflow
    const long long nblocks = ((n / 256) + 1) / 16 + 1;
    if (nblocks * 256 > INT_MAX)
        return "grid too large: at most 34359734015 cells";
    return "";
}

} // namespace fractallevelset
} // namespace qelcuda

namespace qelcuda {
namespace fractallevelset {

namespace {

// The temporary file being written, removed if a signal ends the run mid-write.
char pending_temp[4096] = "";

extern "C" void remove_pending_temp(int sig)
{
    if (pending_temp[0] != '\0')
        unlink(pending_temp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

int save(bagoftriangles& bag, const char* path, bool binary)
{
    errno = 0;
    const int status = binary ? bag.save_stl_binary(path) : bag.save_stl(path);
    return status == qelcu_success ? 0 : (errno != 0 ? errno : EIO);
}

// Writes the bag beside path and renames it into place, so that a failed or interrupted write
// never leaves a half-written file at path nor destroys one already there. A symbolic link is
// kept (its target is replaced); a device or pipe is written directly. Returns 0, or errno.
int write_atomically(bagoftriangles& bag, std::string path, bool binary)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return save(bag, path.c_str(), binary);
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr)
            return errno;
        path = real;
        std::free(real);
    }
    std::string temp = path + ".XXXXXX";
    if (temp.size() >= sizeof pending_temp)
        return ENAMETOOLONG;
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return errno;
    close(fd);
    std::memcpy(pending_temp, name.data(), name.size());
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    for (int sig : signals)
        std::signal(sig, remove_pending_temp);

    // The file gets the mode a newly created file would get (mkstemp makes it private).
    const mode_t mask = umask(0);
    umask(mask);
    int err = save(bag, name.data(), binary);
    if (err == 0 && chmod(name.data(), 0666 & ~mask) != 0)
        err = errno;
    if (err == 0 && std::rename(name.data(), path.c_str()) != 0)
        err = errno;
    if (err != 0)
        unlink(name.data());
    for (int sig : signals)
        std::signal(sig, SIG_DFL);
    pending_temp[0] = '\0';
    return err;
}

} // namespace

int meshtool_main(int argc, char** argv)
{
    meshtool_options opt;
    std::string error = meshtool_parse(argc, argv, opt);
    if (error.empty() && !opt.help)
        error = meshtool_check_grid(opt);
    if (!error.empty()) {
        std::fprintf(stderr, "qelcu_mesh: %s\n", error.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }

    std::puts("QEL Cuda Fractal Levelset Tests.");
    marchingtet_pars pars;
    pars.box_min = cuvec3f(opt.box[0], opt.box[1], opt.box[2]);
    pars.box_max = cuvec3f(opt.box[3], opt.box[4], opt.box[5]);
    pars.nx = opt.nx;
    pars.ny = opt.ny;
    pars.nz = opt.nz;
    pars.fpars.ipar = 64;
    pars.fpars.level = opt.level;
    pars.fpars.fpar = 10.0f;

    bagoftriangles bag;
    const long count = mt_report_mesh(pars, &bag);
    if (count < 0) {
        // The pipeline has printed why; no file is written from a mesh that was not made.
        std::fflush(stdout);
        std::fprintf(stderr, "qelcu_mesh: meshing failed, nothing written\n");
        return 1;
    }
    if (count > mt_max_triangles) {
        std::fflush(stdout);
        std::fprintf(stderr, "qelcu_mesh: the mesh has %ld triangles, beyond the %ld a bag can hold\n", count,
                     mt_max_triangles);
        return 2;
    }
    if (opt.area)
        mt_report_area(pars);

    const int err = write_atomically(bag, opt.out, opt.binary);
    if (err != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "error: could not write %s: %s\n", opt.out.c_str(), std::strerror(err));
        return 1;
    }
    return 0;
}

} // namespace fractallevelset
} // namespace qelcuda
