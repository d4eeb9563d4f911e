// Observers every driver can plug in: the progress bar, and the lines the program prints of its
// meshing and area passes.
#pragma once

#include "progress.hpp"
#include "run_events.hpp"

namespace qelcuda {
namespace run {

// Draws the stages and their progress on a progress bar.
class progress_observer : public run_observer {
public:
    explicit progress_observer(progress_bar& bar) : bar_(bar) {}
    void on_stage(const char* name, double total, const char* unit) override { bar_.stage(name, total, unit); }
    void on_progress(double done) override { bar_.update(done); }
    void on_stage_end() override { bar_.clear(); }

private:
    progress_bar& bar_;
};

// Keeps the totals of the finished run.
class totals_observer : public run_observer {
public:
    void on_finished(const run_job&, const run_totals& t) override { totals = t; }
    run_totals totals;
};

// The program's figures on standard output: the launch of each pass (when launches is set), the
// triangle count and processor time of the meshing, and those of the area pass. sphere: the
// field is the sphere, for which area/4pi means something.
class program_lines : public run_observer {
public:
    program_lines(bool sphere, bool launches) : sphere_(sphere), launches_(launches) {}
    void on_launch(const char* kernel, int nblocks, int nthreads) override;
    void on_meshed(const run_job& job, const run_totals& t) override;
    void on_area(const run_job& job, const run_totals& t) override;

    // The same lines for totals gathered elsewhere (the ranks of an MPI run).
    static void print_meshed(const fractallevelset::marchingtet_pars& grid, std::uint64_t triangles, float msec);
    static void print_area(const fractallevelset::marchingtet_pars& grid, double area, float msec, bool sphere);

private:
    bool sphere_;
    bool launches_;
};

} // namespace run
} // namespace qelcuda
