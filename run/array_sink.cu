#include "array_sink.hpp"

#include "../hostrt/qelcu_gpu.hpp"

#include <cstring>

namespace qelcuda {
namespace run {

namespace {

template <class T>
run_status allocate(std::uint64_t n, std::shared_ptr<T>& out)
{
    T* p = qelcu_host_new<T>((std::size_t)(n > 0 ? n : 1));
    if (p == nullptr)
        return run_status::failed("cannot allocate the mesh arrays (" + std::to_string(n) + " numbers)");
    out.reset(p, [](T* q) { delete[] q; });
    return run_status::ok();
}

} // namespace

run_status array_sink::begin(const run_job&, const run_start& start)
{
    if (start.below_layer != nullptr)
        return run_status::failed("the mesh arrays hold whole meshes: a run must start at the grid's bottom");
    slabs_.clear();
    result = mesh_arrays();
    return run_status::ok();
}

run_status array_sink::take(slab_result&& slab)
{
    slabs_.push_back(std::move(slab));
    return run_status::ok();
}

run_status array_sink::finish(const run_totals& totals)
{
    mesh_arrays out;
    out.welded = totals.welded;
    if (slabs_.size() == 1) {
        auto kept = std::make_shared<slab_result>(std::move(slabs_[0]));
        slabs_.clear();
        out.nfaces = kept->ntriangles;
        if (out.welded) {
            out.nvertices = kept->mesh.nvertices;
            out.xyz = kept->mesh.xyz.get();
            out.faces = kept->mesh.faces.get();
        } else {
            out.tri = kept->tri;
        }
        out.keep = kept;
        result = std::move(out);
        return run_status::ok();
    }
    std::uint64_t nv = 0, nf = 0;
    for (const slab_result& s : slabs_) {
        nv += s.welded ? s.mesh.nvertices : 0;
        nf += s.ntriangles;
    }
    out.nvertices = nv;
    out.nfaces = nf;
    // Each slab is released once copied, so that the peak is the arrays and one slab.
    if (out.welded) {
        std::shared_ptr<float> xyz;
        std::shared_ptr<std::uint32_t> faces;
        QELCU_TRY(allocate(3 * nv, xyz));
        QELCU_TRY(allocate(3 * nf, faces));
        std::uint64_t v = 0, f = 0;
        for (slab_result& s : slabs_) {
            if (s.mesh.nvertices > 0)
                std::memcpy(xyz.get() + 3 * v, s.mesh.xyz.get(), 3 * s.mesh.nvertices * sizeof(float));
            if (s.mesh.nfaces > 0)
                std::memcpy(faces.get() + 3 * f, s.mesh.faces.get(), 3 * s.mesh.nfaces * sizeof(std::uint32_t));
            v += s.mesh.nvertices;
            f += s.mesh.nfaces;
            s = slab_result();
        }
        out.xyz = xyz.get();
        out.faces = faces.get();
        out.keep = std::make_shared<std::pair<std::shared_ptr<float>, std::shared_ptr<std::uint32_t>>>(xyz, faces);
    } else {
        std::shared_ptr<float> tri;
        QELCU_TRY(allocate(9 * nf, tri));
        std::uint64_t t = 0;
        for (slab_result& s : slabs_) {
            if (s.ntriangles > 0)
                std::memcpy(tri.get() + 9 * t, s.tri, 9 * s.ntriangles * sizeof(float));
            t += s.ntriangles;
            s = slab_result();
        }
        out.tri = tri.get();
        out.keep = tri;
    }
    slabs_.clear();
    result = std::move(out);
    return run_status::ok();
}

} // namespace run
} // namespace qelcuda
