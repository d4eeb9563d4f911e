#include "observers.hpp"

#include <cstdio>

namespace qelcuda {
namespace run {

namespace {

// The number of cells as the lines print it: a 32-bit product (wrapping, never undefined).
int psize(const fractallevelset::marchingtet_pars& grid)
{
    return (int)((unsigned)grid.nx * (unsigned)grid.ny * (unsigned)grid.nz);
}

} // namespace

void program_lines::on_launch(const char* kernel, int nblocks, int nthreads)
{
    if (launches_)
        std::printf("debug: launching %s with <%d,%d>\n", kernel, nblocks, nthreads);
}

void program_lines::print_meshed(const fractallevelset::marchingtet_pars& grid, std::uint64_t triangles, float msec)
{
    std::printf("marchingtets_gpu: triangle count = %llu\n", (unsigned long long)triangles);
    std::printf("marchingtets_gpu: %1.3f msec runtime %d psize\n", (double)msec, psize(grid));
}

void program_lines::print_area(const fractallevelset::marchingtet_pars& grid, double area, float msec, bool sphere)
{
    std::printf("marchingtets_area_gpu: %1.3f msec runtime %d psize\n", (double)msec, psize(grid));
    if (sphere)
        std::printf("area=%1.3f, area/4pi=%1.3f\n", area, (0.25 * area) / (double)pif);
    else
        std::printf("area=%1.3f\n", area);
}

void program_lines::on_meshed(const run_job& job, const run_totals& t)
{
    print_meshed(job.grid, t.triangles, t.mesh_cpu_msec);
}

void program_lines::on_area(const run_job& job, const run_totals& t)
{
    print_area(job.grid, t.area, t.area_cpu_msec, sphere_);
}

} // namespace run
} // namespace qelcuda
