// The pieces a grid cell is cut into and the facets it yields.
#pragma once

#include "../qelcu_constants.hpp"
#include "../math/cuvec3f.hpp"

namespace qelcuda {
namespace fractallevelset {

// One output facet; the vertex order is its orientation.
class triangle {
public:
    cuvec3f p0;
    cuvec3f p1;
    cuvec3f p2;

    __host__ __device__ triangle();

    // Unit vector along (p1 - p0) x (p2 - p0); the zero vector for a degenerate triangle.
    __host__ __device__ cuvec3f normal() const;
    // |(p1 - p0) x (p2 - p0)| * 0.5
    __host__ __device__ float area() const;
};

// One piece of a cell; positively oriented when p3 lies on the side of (p0, p1, p2) into which
// that triangle's normal points.
class tetrahedron {
public:
    cuvec3f p0;
    cuvec3f p1;
    cuvec3f p2;
    cuvec3f p3;

    __host__ __device__ tetrahedron();

    // Signed volume: (p3 - p0) . ((p1 - p0) x (p2 - p0)) times the float nearest 1/6.
    __host__ __device__ float volume();
    // isignf(volume()): -1, 0 or +1.
    __host__ __device__ int volume_sign();
};

// A tetrahedron by sample-point numbers, with the field values at its vertices.
class tetrahedron_feinds {
public:
    int inds[4];
    float fevals[4];

    __host__ __device__ tetrahedron_feinds();
};

} // namespace fractallevelset
} // namespace qelcuda
