// qelcu_mesh_mpi: qelcu_mesh --stream over MPI ranks. The slab plan is cut into contiguous ranges
// of slabs, one per rank; the ranks mesh them and write one file together, byte for byte the file
// qelcu_mesh --stream writes with the same options.
#include "mpi_mesh_run.hpp"
#include "mpi_world.hpp"
#include "node_share.hpp"

#include "../arrays/qelcu_stdout.hpp"
#include "../cli/byte_size.hpp"
#include "../cli/field_dispatch.hpp"
#include "../cli/mesh_options.hpp"
#include "../run/progress.hpp"
#include "../cli/run_setup.hpp"
#include "../hostrt/device_select.hpp"
#include "../hostrt/workers.hpp"
#include "../io/output_file.hpp"
#include "qelcuda/qelcuda_version.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using namespace qelcuda;

const char* const program = "qelcu_mesh_mpi";

std::string usage()
{
    std::string text = cli::mesh_usage();
    const std::string first = "usage: qelcu_mesh [options]\n";
    if (text.compare(0, first.size(), first) == 0)
        text.erase(0, first.size());
    return "usage: mpirun -np N qelcu_mesh_mpi [options]\n"
           "qelcu_mesh --stream over N MPI ranks: each rank meshes a contiguous range of the slabs\n"
           "(--memory sets their size, as for qelcu_mesh), and the ranks write one file together at\n"
           "offsets (MPI-IO), the same bytes as qelcu_mesh --stream with the same options. Each rank\n"
           "takes the cores it is bound to, at most its node's hardware threads divided by the ranks\n"
           "on the node (or --threads), and with CUDA the device of its rank on the node modulo the\n"
           "device count. --out must name a regular file (or a new one) that every rank can open.\n"
           "\n"
           "  --balance triangles|cells  how the slabs are shared out: by cells and the triangles\n"
           "                          estimated from each slab's middle layer (default), or by cells\n"
           "\n" +
           text;
}

// Agrees on a step's outcome; rank 0 prints the one message. Returns the agreed status.
int settle(const mpi::world& w, int status, std::string& error)
{
    const int agreed = w.agree(status, error);
    if (agreed != 0 && w.rank() == 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    }
    return agreed;
}

// Takes the program's own option, --balance cells|triangles, out of argv (the rest are
// qelcu_mesh's). Returns an empty string, or the line refusing it.
std::string take_balance(int& argc, char** argv, bool& triangles)
{
    int kept = 1;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        if (arg == "--balance") {
            if (i + 1 >= argc)
                return "--balance needs cells or triangles";
            value = argv[++i];
        } else if (arg.compare(0, 10, "--balance=") == 0) {
            value = arg.substr(10);
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        if (value != "cells" && value != "triangles")
            return "--balance must be cells or triangles, not '" + value + "'";
        triangles = value == "triangles";
    }
    argc = kept;
    return "";
}

int run_program(const mpi::world& w, int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    const bool root = w.rank() == 0;
    std::string error;
    int status = qelcu_runtime_check(error);
    if ((status = settle(w, status, error)) != 0)
        return status;
    // Only rank 0 prints; it says itself when its standard output is closed.
    status = root && !util::stdout_usable(program) ? 1 : 0;
    if (w.agree(status, error) != 0)
        return 1;

    cli::mesh_options opt;
    bool balance_triangles = true;
    error = take_balance(argc, argv, balance_triangles);
    if (error.empty())
        error = cli::parse_mesh_options(argc, argv, opt);
    if ((status = settle(w, error.empty() ? 0 : 2, error)) != 0)
        return status;
    if (opt.help || opt.version || opt.list_fields) {
        if (!root)
            return 0;
        if (opt.help)
            std::fputs(usage().c_str(), stdout);
        else if (opt.version)
            std::printf("%s %s\n", program, QELCUDA_VERSION);
        else
            std::fputs(fields::list_fields_text().c_str(), stdout);
        return util::stdout_finish(program, 0);
    }
    if (opt.out == "-")
        error = "--out -: the ranks write one file at offsets, give it a path";
    if ((status = settle(w, error.empty() ? 0 : 2, error)) != 0)
        return status;
    opt.stream = true; // the ranks share the slab plan of a streaming run

    if (opt.threads > 0)
        qelcu_set_workers(opt.threads);
    // Without --threads a rank takes the cores it is bound to, at most its part of the node's.
    const int share = mpi::node_threads(w.local_size());
    status = qelcu_select_node_share(w.local_rank(), share, opt.threads > 0, error);
    if ((status = settle(w, status, error)) != 0)
        return status;
    const int writer_threads = opt.threads > 0 ? opt.threads : share;

    status = root && !io::check_writable(opt.out, error) ? 2 : 0;
    if ((status = settle(w, status, error)) != 0)
        return status;

    run::progress_bar bar(root && (opt.progress || isatty(2) == 1));
    cli::run_field rf;
    status = cli::prepare_run_field(opt, rf, bar, error);
    if ((status = settle(w, status, error)) != 0)
        return status;

    if (root && !opt.quiet)
        std::puts("QEL Cuda Fractal Levelset Tests.");
    mpi::mpi_report report;
    status = cli::with_run_field(opt, rf, [&](const auto& field, bool sphere) {
        return mpi::run_ranks(w, opt, rf.grid, rf.world, field, sphere, writer_threads, balance_triangles, bar, report, error);
    });
    if (status != 0) {
        if (root) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", program, error.c_str());
            return util::stdout_finish(program, status);
        }
        return status;
    }
    if (!root)
        return 0;
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int finished = util::stdout_finish(program, 0);
    if (report.slabs < (std::size_t)w.size())
        std::fprintf(stderr, "%s: %zu slabs for %d ranks, %zu ranks had none (a smaller --memory makes more slabs)\n",
                     program, report.slabs, w.size(), (std::size_t)w.size() - report.slabs);
    const std::string vertices =
        report.run.vertices >= 0 ? ", " + std::to_string(report.run.vertices) + " vertices" : std::string();
    std::fprintf(stderr,
                 "%s: %lld triangles%s -> %s (%s); %d ranks, %zu slabs; mesh %.3f s (estimate %.3f s, ranks %.3f to %.3f s), "
                 "area %.3f s, write %.3f s (slowest rank: format %.3f s, MPI-IO %.3f s), total %.3f s (wall clock)\n",
                 program, report.run.triangles, vertices.c_str(), opt.out.c_str(), cli::human_bytes(report.run.file_bytes).c_str(), w.size(),
                 report.slabs, report.run.mesh_seconds, report.estimate_seconds, report.mesh_seconds_min, report.mesh_seconds_max,
                 report.run.area_seconds, report.run.write_seconds, report.format_seconds, report.io_seconds, total);
    return finished;
}

} // namespace

int main(int argc, char** argv)
{
    int status = 0;
    {
        qelcuda::mpi::world w(argc, argv);
        status = run_program(w, argc, argv);
    }
    return status;
}
