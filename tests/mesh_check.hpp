// The combinatorics and measures of a triangle mesh, indexed or soup, for the meshing tests:
// whether every edge is closed (as many faces on each side), lies on the box where it is not,
// which edges more than two faces share, duplicate and collapsed faces, area and signed volume.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <vector>

namespace qelcu_test {

// An indexed mesh: 3 floats per vertex, 3 vertex numbers per face.
struct indexed_mesh {
    std::vector<float> xyz;
    std::vector<std::uint32_t> faces;
    std::size_t nfaces() const { return faces.size() / 3; }
};

// A soup (9 floats a triangle) as an indexed mesh, vertices the same when their floats are the
// same bits: the meshers give every crossing of an edge the same floats in every cell.
inline indexed_mesh index_soup(const float* tri, std::size_t ntriangles)
{
    indexed_mesh m;
    std::map<std::array<std::uint32_t, 3>, std::uint32_t> number;
    for (std::size_t v = 0; v < 3 * ntriangles; ++v) {
        std::array<std::uint32_t, 3> bits;
        std::memcpy(bits.data(), tri + 3 * v, sizeof bits);
        const auto it = number.emplace(bits, (std::uint32_t)number.size()).first;
        if (it->second == m.xyz.size() / 3)
            m.xyz.insert(m.xyz.end(), tri + 3 * v, tri + 3 * v + 3);
        m.faces.push_back(it->second);
    }
    return m;
}

// The planes of the box the mesh may end on: coordinate lo[a] or hi[a] on axis a.
struct mesh_box {
    float lo[3], hi[3];
};

struct mesh_report {
    long faces = 0;
    long collapsed = 0;       // faces with a repeated vertex
    long duplicates = 0;      // faces on the same three vertices as another, in either winding
    long open_edges = 0;      // edges with more faces on one side than on the other
    long open_off_box = 0;    // ... of them, those not within one plane of the box
    long misoriented = 0;     // ... of them, those with two or more faces on the same side
    long two_face_edges = 0;  // edges of exactly two faces, one on each side
    long pinched_edges = 0;   // closed edges of more than two faces (two sheets or more)
    std::vector<std::array<float, 6>> pinched; // the ends of the pinched edges
    double area = 0.0;        // in double, from the vertices' floats
    double volume = 0.0;      // signed, by the faces' winding (negative: normals point in)

    // Closed where the surface does not leave the box, consistently wound, no face twice.
    bool sound() const { return open_off_box == 0 && misoriented == 0 && duplicates == 0 && collapsed == 0; }
};

inline std::ostream& operator<<(std::ostream& os, const mesh_report& r)
{
    return os << r.faces << " faces, " << r.collapsed << " collapsed, " << r.duplicates << " duplicates, "
              << r.open_edges << " open edges (" << r.open_off_box << " off the box, " << r.misoriented
              << " misoriented), " << r.two_face_edges << " two-face edges, " << r.pinched_edges
              << " pinched edges, area " << r.area << ", volume " << r.volume;
}

inline mesh_report check_mesh(const indexed_mesh& m, const mesh_box& box)
{
    mesh_report r;
    r.faces = (long)m.nfaces();
    auto point = [&](std::uint32_t i) {
        return std::array<double, 3>{m.xyz[3 * i], m.xyz[3 * i + 1], m.xyz[3 * i + 2]};
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::array<int, 2>> sides; // (low, high) -> faces low->high, high->low
    std::set<std::array<std::uint32_t, 3>> seen;
    for (std::size_t t = 0; t < m.nfaces(); ++t) {
        const std::uint32_t* f = &m.faces[3 * t];
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) {
            ++r.collapsed;
            continue;
        }
        std::array<std::uint32_t, 3> sorted{f[0], f[1], f[2]};
        std::sort(sorted.begin(), sorted.end());
        if (!seen.insert(sorted).second)
            ++r.duplicates;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = f[k], b = f[(k + 1) % 3];
            ++sides[{std::min(a, b), std::max(a, b)}][a < b ? 0 : 1];
        }
        const auto a = point(f[0]), b = point(f[1]), c = point(f[2]);
        const std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const std::array<double, 3> n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        r.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        r.volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
                     a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
    }
    auto on_box_plane = [&](std::uint32_t a, std::uint32_t b) {
        for (int ax = 0; ax < 3; ++ax)
            for (float plane : {box.lo[ax], box.hi[ax]})
                if (m.xyz[3 * a + ax] == plane && m.xyz[3 * b + ax] == plane)
                    return true;
        return false;
    };
    for (const auto& e : sides) {
        const int up = e.second[0], down = e.second[1];
        if (up != down) {
            ++r.open_edges;
            if (!on_box_plane(e.first.first, e.first.second))
                ++r.open_off_box;
            if (up > 1 || down > 1)
                ++r.misoriented;
        } else if (up == 1) {
            ++r.two_face_edges;
        } else {
            ++r.pinched_edges;
            const auto a = point(e.first.first), b = point(e.first.second);
            r.pinched.push_back({(float)a[0], (float)a[1], (float)a[2], (float)b[0], (float)b[1], (float)b[2]});
        }
    }
    return r;
}

// Groups of faces joined through shared edges (not through a vertex alone): two sheets that
// touch at a pinch vertex are two groups.
inline long edge_connected_sheets(const indexed_mesh& m)
{
    std::vector<std::size_t> parent(m.nfaces());
    for (std::size_t t = 0; t < parent.size(); ++t)
        parent[t] = t;
    auto root = [&](std::size_t t) {
        while (parent[t] != t)
            t = parent[t] = parent[parent[t]];
        return t;
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> first_face;
    for (std::size_t t = 0; t < m.nfaces(); ++t)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = m.faces[3 * t + k], b = m.faces[3 * t + (k + 1) % 3];
            const auto it = first_face.emplace(std::make_pair(std::min(a, b), std::max(a, b)), t).first;
            parent[root(t)] = root(it->second);
        }
    long n = 0;
    for (std::size_t t = 0; t < m.nfaces(); ++t)
        n += root(t) == t ? 1 : 0;
    return n;
}

} // namespace qelcu_test
