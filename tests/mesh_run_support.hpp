// Meshing a field for the tests through the library's slab functions: the soup and the weld,
// whole or in slabs of z-layers, under a classification rule and a batch width; and the small
// fields the tests mesh (volumes from arrays, formulas).
#pragma once

#include "mesh_check.hpp"
#include "test_support.hpp"

#include "fields/expr_program.hpp"
#include "fields/volume_data.hpp"
#include "levelset/slab_mesher.hpp"
#include "weld/weld_mesh.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelcu_test {

using qelcuda::cuvec3f;
using qelcuda::fractallevelset::marchingtet_pars;
using qelcuda::fractallevelset::mt_slab;

inline marchingtet_pars box_grid(float x0, float y0, float z0, float x1, float y1, float z1, int nx, int ny, int nz)
{
    marchingtet_pars g;
    g.box_min = cuvec3f(x0, y0, z0);
    g.box_max = cuvec3f(x1, y1, z1);
    g.nx = nx;
    g.ny = ny;
    g.nz = nz;
    g.fpars = qelcuda::fractallevelset::main_functionpars{64, 0.5f, 10.0f};
    return g;
}

// The planes the cells' outer corners lie on (box_min + n * step, as the cells compute them).
inline mesh_box grid_box(const marchingtet_pars& g)
{
    const float lo[3] = {g.box_min.x, g.box_min.y, g.box_min.z};
    const float hi[3] = {g.box_max.x, g.box_max.y, g.box_max.z};
    const int n[3] = {g.nx, g.ny, g.nz};
    mesh_box b;
    for (int a = 0; a < 3; ++a) {
        b.lo[a] = lo[a];
        b.hi[a] = lo[a] + (float)n[a] * ((hi[a] - lo[a]) / (float)n[a]);
    }
    return b;
}

// Slabs starting at the given z-layers (the first 0) and covering the grid.
inline std::vector<mt_slab> slabs_at(const marchingtet_pars& g, const std::vector<long>& starts)
{
    std::vector<mt_slab> s;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const long end = i + 1 < starts.size() ? starts[i + 1] : (long)g.nz;
        s.push_back(mt_slab{starts[i], end - starts[i]});
    }
    return s;
}

// The soup of the slabs, their triangles one after the other (9 floats each).
template <class Rule, int B = qelcu_batch_max, class Field>
std::vector<float> soup_of(const marchingtet_pars& g, const Field& f, const std::vector<long>& starts = {0})
{
    std::vector<float> tri;
    for (const mt_slab& s : slabs_at(g, starts)) {
        qelcuda::fractallevelset::mt_slab_soup soup;
        std::string error;
        EXPECT_TRUE(qelcu_test::status_of(qelcuda::fractallevelset::mt_mesh_slab<Rule, B>(g, s, f, soup), error)) << error;
        const std::size_t n = 9 * (std::size_t)soup.ntriangles;
        tri.resize(tri.size() + n);
        if (n > 0)
            cudaMemcpy(tri.data() + tri.size() - n, soup.data.get(), n * sizeof(float), cudaMemcpyDeviceToHost);
    }
    return tri;
}

// The weld of the slabs, each given the border of the one below: the whole mesh's vertices and
// faces. With keys, the vertices' keys too.
template <class Rule, int B = qelcu_batch_max, class Field>
indexed_mesh weld_of(const marchingtet_pars& g, const Field& f, const std::vector<long>& starts = {0},
                     std::vector<std::uint64_t>* keys = nullptr)
{
    using namespace qelcuda::weld;
    indexed_mesh m;
    welded_mesh below;
    for (const mt_slab& s : slabs_at(g, starts)) {
        welded_mesh slab;
        std::string error;
        const weld_border border = s.z0 == 0 ? weld_border() : below.top_border();
        EXPECT_TRUE(qelcu_test::status_of(
            weld_mesh_field<Rule, B>(g, f, s, border, m.xyz.size() / 3, weld_orientation::inward, slab), error))
            << error;
        m.xyz.insert(m.xyz.end(), slab.xyz.get(), slab.xyz.get() + 3 * slab.nvertices);
        m.faces.insert(m.faces.end(), slab.faces.get(), slab.faces.get() + 3 * slab.nfaces);
        if (keys != nullptr)
            keys->insert(keys->end(), slab.keys.get(), slab.keys.get() + slab.nvertices);
        below = std::move(slab);
    }
    return m;
}

// The faces of an indexed mesh as 9 floats each, in their order.
inline std::vector<float> face_floats(const indexed_mesh& m)
{
    std::vector<float> t;
    for (std::uint32_t v : m.faces)
        t.insert(t.end(), m.xyz.begin() + 3 * v, m.xyz.begin() + 3 * v + 3);
    return t;
}

// Triangles (9 floats each) sorted, for comparing meshes made in another order.
inline std::vector<std::array<float, 9>> sorted_triangles(const std::vector<float>& tri)
{
    std::vector<std::array<float, 9>> t(tri.size() / 9);
    for (std::size_t i = 0; i < t.size(); ++i)
        std::copy(tri.begin() + 9 * i, tri.begin() + 9 * i + 9, t[i].begin());
    std::sort(t.begin(), t.end());
    return t;
}

// A volume of float samples (x fastest) at unit spacing from the origin, and its grid: a cell
// between every eight neighbouring samples.
struct test_volume {
    qelcuda::fields::volume_data data;
    marchingtet_pars grid;

    test_volume(const std::vector<float>& samples, long long nx, long long ny, long long nz)
    {
        const long long dims[3] = {nx, ny, nz}, strides[3] = {1, nx, nx * ny};
        const double spacing[3] = {1.0, 1.0, 1.0}, origin[3] = {0.0, 0.0, 0.0};
        std::string error;
        EXPECT_TRUE(data.borrow_array(samples.data(), dims, strides, spacing, origin, error)) << error;
        grid = box_grid(0.0f, 0.0f, 0.0f, (float)(nx - 1), (float)(ny - 1), (float)(nz - 1), (int)nx - 1,
                        (int)ny - 1, (int)nz - 1);
    }
};

// A formula's field (in device memory while this lives).
struct test_formula {
    qelcuda::fields::expr_program program;
    explicit test_formula(const std::string& text)
    {
        std::string error;
        EXPECT_TRUE(program.parse(text, error)) << error;
        EXPECT_TRUE(program.upload(error)) << error;
    }
    qelcuda::fields::expr_field field() const { return program.field(); }
};

} // namespace qelcu_test
