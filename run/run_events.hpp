// What the pipeline works on and hands on: the job, each slab's result, the run's totals, and the
// two strategies a driver plugs in, the sink that takes the results and the observer that hears
// of every step.
#pragma once

#include "mesh_method.hpp"
#include "vertex_map.hpp"

#include "../hostrt/run_status.hpp"
#include "../levelset/slab_mesher.hpp"
#include "../weld/welded_mesh.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qelcuda {
namespace run {

// What the method makes of each slab: a triangle soup, a welded (indexed) mesh, or nothing (the
// area alone).
enum class mesh_kind { none, soup, welded };

struct run_job {
    fractallevelset::marchingtet_pars grid;
    std::vector<fractallevelset::mt_slab> slabs; // the plan: whole z-layers covering the grid
    std::size_t first = 0;                       // the slabs [first, end) of the plan are meshed
    std::size_t end = (std::size_t)-1;
    mesh_kind kind = mesh_kind::soup;
    mesh_method method = mesh_method::tets;
    weld::weld_orientation orient = weld::weld_orientation::inward;
    bool area = false;
    std::uint64_t first_vertex = 0; // welded: the number of the first vertex (of the border below, if any)
    const char* stage_name = "mesh"; // what the progress shows for the meshing stage
    vertex_map world;                // applied to every slab's vertices before the sink takes them

    std::size_t end_slab() const { return end < slabs.size() ? end : slabs.size(); }
};

// One slab's mesh in host memory, owned by the result so that a sink may keep it.
struct slab_result {
    std::size_t index = 0; // in the job's plan
    fractallevelset::mt_slab slab{0, 0};
    bool welded = false;
    std::uint64_t ntriangles = 0;  // soup triangles, or welded faces
    // soup: 9 floats per triangle at tri, in the soup's device buffer or its host copy
    float* tri = nullptr;
    fractallevelset::mt_slab_soup soup;
    std::vector<char> staging;
    std::vector<float> corners; // a soup made from a welded slab: its faces' corners
    // welded: the slab's vertices and faces in the numbering of the whole mesh
    weld::welded_mesh mesh;
};

// Known before the first slab: for a weld that starts above the grid's bottom, the welded layer
// below, whose top plane's vertices are the first numbers of the run.
struct run_start {
    const weld::welded_mesh* below_layer = nullptr;
};

struct run_totals {
    bool welded = false;
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0; // welded: the run's own vertices
    bool area_done = false;
    double area = 0.0;              // summed in double, slab by slab in plan order
    std::vector<double> area_parts; // the slabs' areas
    double mesh_seconds = 0.0;      // wall clock, the sink's share excluded
    double area_seconds = 0.0;
    double sink_seconds = 0.0;
    float mesh_cpu_msec = 0.0f;     // processor time, as the program's figures give it
    float area_cpu_msec = 0.0f;
};

// Takes the slabs' results in plan order.
class slab_sink {
public:
    virtual ~slab_sink() = default;
    virtual run_status begin(const run_job&, const run_start&) { return run_status::ok(); }
    virtual run_status take(slab_result&& slab) = 0;
    virtual run_status finish(const run_totals&) { return run_status::ok(); }
};

// Hears of every step; on_slab may stop the run (a limit passed), and on_check, asked before
// every slab of every pass, too (an interrupt).
class run_observer {
public:
    virtual ~run_observer() = default;
    virtual run_status on_check() { return run_status::ok(); }
    virtual void on_stage(const char* /*name*/, double /*total*/, const char* /*unit*/) {}
    virtual void on_progress(double /*done*/) {}
    virtual void on_stage_end() {}
    virtual void on_launch(const char* /*kernel*/, int /*nblocks*/, int /*nthreads*/) {}
    virtual run_status on_slab(const run_job&, const slab_result&) { return run_status::ok(); }
    virtual void on_meshed(const run_job&, const run_totals&) {}
    virtual void on_area(const run_job&, const run_totals&) {}
    virtual void on_finished(const run_job&, const run_totals&) {}
};

// Several observers, told in turn.
class observer_list : public run_observer {
public:
    void add(run_observer& o) { list_.push_back(&o); }
    run_status on_check() override
    {
        for (run_observer* o : list_)
            QELCU_TRY(o->on_check());
        return run_status::ok();
    }
    void on_stage(const char* name, double total, const char* unit) override
    {
        for (run_observer* o : list_)
            o->on_stage(name, total, unit);
    }
    void on_progress(double done) override
    {
        for (run_observer* o : list_)
            o->on_progress(done);
    }
    void on_stage_end() override
    {
        for (run_observer* o : list_)
            o->on_stage_end();
    }
    void on_launch(const char* kernel, int nblocks, int nthreads) override
    {
        for (run_observer* o : list_)
            o->on_launch(kernel, nblocks, nthreads);
    }
    run_status on_slab(const run_job& job, const slab_result& r) override
    {
        for (run_observer* o : list_)
            QELCU_TRY(o->on_slab(job, r));
        return run_status::ok();
    }
    void on_meshed(const run_job& job, const run_totals& t) override
    {
        for (run_observer* o : list_)
            o->on_meshed(job, t);
    }
    void on_area(const run_job& job, const run_totals& t) override
    {
        for (run_observer* o : list_)
            o->on_area(job, t);
    }
    void on_finished(const run_job& job, const run_totals& t) override
    {
        for (run_observer* o : list_)
            o->on_finished(job, t);
    }

private:
    std::vector<run_observer*> list_;
};

} // namespace run
} // namespace qelcuda
