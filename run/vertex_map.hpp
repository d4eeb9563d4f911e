// A map of mesh vertices into another frame, for volumes whose samples lie on an oblique or
// mirrored lattice. Host code only: usable from sources that know no kernels.
#pragma once

#include <cstdint>

namespace qelcuda {
namespace run {

// Where the mesh's vertices go after meshing: world = m * p + c, in double, rounded to float once
// (a volume whose samples lie on an oblique or mirrored lattice). Off: the vertices stay as made.
struct vertex_map {
    bool active = false;
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double c[3] = {0, 0, 0};

    void apply(float* xyz, std::uint64_t npoints) const
    {
        for (std::uint64_t i = 0; i < npoints; ++i) {
            float* p = xyz + 3 * i;
            const double x = p[0], y = p[1], z = p[2];
            for (int a = 0; a < 3; ++a)
                p[a] = (float)(m[a][0] * x + m[a][1] * y + m[a][2] * z + c[a]);
        }
    }
    // A mirroring map turns the winding: outward faces must be turned over to stay outward.
    bool mirrors() const
    {
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        return active && det < 0.0;
    }
};

} // namespace run
} // namespace qelcuda
