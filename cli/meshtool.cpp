/*
 * Carries one run of the tool from its arguments to its exit status. The options are parsed first,
 * and help, version and field list are answered before the output path is tested or a field
 * prepared. Then the field is set up, run_mesh does the work and fills a run_report, and the
 * summary is printed from it. Standard output may carry the mesh itself, so errors and the summary
 * go to standard error, and opt.quiet must be settled before the first line is printed.
 */
#include "meshtool.hpp"

#include "byte_size.hpp"
#include "mesh_options.hpp"
#include "mesh_run.hpp"
#include "../run/run_setup.hpp"
#include "../run/progress.hpp"
#include "../arrays/qelcu_stdout.hpp"
#include "../hostrt/workers.hpp"
#include "../io/output_file.hpp"
#include "qelcuda/qelcuda_version.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qelcuda {
namespace cli {

namespace {

const char* const program = "qelcu_mesh";

int refuse(const std::string& why)
{
    // Flushed first so that text already printed appears ahead of the error when both streams
    // reach the same terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return 2;
}

// True when path names the pipe, terminal or device that standard output already writes to (as
// /dev/stdout does): the mesh then goes there, and nothing else may.
bool is_stdout_stream(const std::string& path)
{
    struct stat a, b;
    // Device and inode together identify the file. A regular file is left out even when standard
    // output is redirected to it, and a path that does not exist yet fails stat and gives false.
    return fstat(1, &a) == 0 && stat(path.c_str(), &b) == 0 && !S_ISREG(b.st_mode) && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

void print_summary(const mesh_options& opt, const run_report& r, double total_seconds)
{
    std::string line = std::string(program) + ": " + std::to_string(r.triangles) + " triangles";
    // Vertices stay at -1 unless the mesh is welded, and the count is then left out of the line.
    if (r.vertices >= 0)
        line += ", " + std::to_string(r.vertices) + " vertices";
    line += " -> " + (opt.out == "-" ? std::string("standard output") : opt.out) + " (" + human_bytes(r.file_bytes) +
            ")";
    char times[160];
    std::snprintf(times, sizeof times, "; mesh %.3f s, area %.3f s, write %.3f s, total %.3f s (wall clock)",
                  r.mesh_seconds, r.area_seconds, r.write_seconds, total_seconds);
    std::fprintf(stderr, "%s%s\n", line.c_str(), times);
}

} // namespace

int meshtool_main(int argc, char** argv)
{
    // Taken before anything else, so the total also covers parsing and field preparation.
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (const int refused = qelcu_runtime_check(error))
        return refuse(error);
    if (!util::stdout_usable(program))
        return 1;

    mesh_options opt;
    error = parse_mesh_options(argc, argv, opt);
    if (!error.empty())
        return refuse(error);
    if (opt.help) {
        std::fputs(mesh_usage().c_str(), stdout);
        return util::stdout_finish(program, 0);
    }
    if (opt.version) {
        std::printf("qelcu_mesh %s\n", QELCUDA_VERSION);
        return util::stdout_finish(program, 0);
    }
    if (opt.list_fields) {
        std::fputs(fields::list_fields_text().c_str(), stdout);
        return util::stdout_finish(program, 0);
    }
    // Standard output carries the mesh: nothing else may be printed there.
    if (opt.out == "-" || is_stdout_stream(opt.out))
        opt.quiet = true;
    // Zero or less keeps the default worker count; the setting comes before the field is prepared
    // and meshed.
    if (opt.threads > 0)
        qelcu_set_workers(opt.threads);
    if (!io::check_writable(opt.out, error))
        return refuse(error);

    // The bar draws when asked for, or when standard error is a terminal.
    run::progress_bar bar(opt.progress || isatty(2) == 1);
    run_field rf;
    const int prepared = run::prepare_run_field(opt, rf, bar, error);
    if (prepared != 0) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        // The status is passed through unchanged, so refused input and a failure stay distinct for
        // the caller.
        return prepared;
    }

    if (!opt.quiet)
        std::puts("QEL Cuda Fractal Levelset Tests.");
    run_report report;
    const int status = run_mesh(opt, rf, bar, report, error);
    if (status != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return util::stdout_finish(program, status);
    }
    // Read before standard output is finished, so that last step is not part of the total.
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Lost figures make the run a failure: its one line, without a summary that reads as success.
    const int finished = util::stdout_finish(program, 0);
    if (finished == 0)
        print_summary(opt, report, total);
    return finished;
}

} // namespace cli
} // namespace qelcuda
