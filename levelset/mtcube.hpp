// One grid cell of the mesher: its 15 sample points, its 24 tetrahedra, the marching-tetrahedra
// rules that turn each tetrahedron into triangles, and the per-cell count, fill and area.
#pragma once

#include "../qelcu_constants.hpp"
#include "../math/cuvec3f.hpp"
#include "function.hpp"
#include "template.hpp"
#include "tetrahedron.hpp"

namespace qelcuda {
namespace fractallevelset {

// Sample points: 0..7 the corners (0..3 around the bottom face from the lower corner, 4..7
// above them), 8 the centre, 9..14 the face centres y-low, y-high, x-low, x-high, z-low, z-high.
class mtcube {
public:
    cuvec3f lower_corner;
    cuvec3f upper_corner;
    float fevals[mtcube_npoints];

    __host__ __device__ mtcube();

    // Sample point k; (0, 0, 0) for k outside 0..14.
    __host__ __device__ cuvec3f get_point(int k) const;
    // Tetrahedron j (0..23) with vertices p0..p3; all vertices (0, 0, 0) for j outside 0..23.
    __host__ __device__ tetrahedron get_tetrahedron(int j) const;
    // Sample-point numbers and field values of tetrahedron j; for j outside 0..23 the numbers
    // stay 0 and all four values are fevals[0].
    __host__ __device__ tetrahedron_feinds get_feinds(int j) const;
    // fevals[k] = main_function(get_point(k), pars) for k = 0..14.
    __host__ __device__ void eval_function(main_functionpars& pars);

    // Number of triangles the cell yields (0..48).
    __host__ __device__ int count_triangles();
    // Writes the cell's triangles, 9 floats each, at buffer[offset] on and advances offset.
    // The caller guarantees room for 9 * count_triangles() floats.
    __host__ __device__ void fill_trianglebuffer(float* buffer, long& offset);
    // Summed area of the cell's triangles.
    __host__ __device__ float count_triarea();
};

// fill_trianglebuffer through a pointer: writes the cell's triangles from out on and returns the
// end of what it wrote.
__host__ __device__ float* mt_fill_cell(const mtcube& cube, float* out);
// The same within a share: each triangle is written only while left > 0, and left drops by one
// for every triangle the cell yields, written or not (so that left < 0 tells of triangles beyond
// the share).
__host__ __device__ float* mt_fill_cell(const mtcube& cube, float* out, int& left);
// count_triarea summed in double.
__host__ __device__ double mt_cell_area_double(const mtcube& cube);

// The cell's count, bounded fill and area by the sound rule (mt_sound_rule in tet_rules.hpp):
// inside where a value is above 0, the crossings that land on a 0 or NaN sample being that sample,
// triangles they collapse dropped alike by the count and the fill.
__host__ __device__ int mt_sound_count_cell(const mtcube& cube);
__host__ __device__ float* mt_sound_fill_cell(const mtcube& cube, float* out, int& left);
__host__ __device__ float mt_sound_cell_area(const mtcube& cube);
__host__ __device__ double mt_sound_cell_area_double(const mtcube& cube);

// Number of triangles the tetrahedron with field values fe yields (0, 1 or 2).
__host__ __device__ int mt_count_triangles(const tetrahedron_feinds& fe);
// The same count; writes the triangles to t1 (and t2 when there are two). With count 0 neither
// is changed; with count 1 t2 must not be used.
__host__ __device__ int mt_find_triangles(const tetrahedron& tet, const tetrahedron_feinds& fe, triangle& t1,
                                          triangle& t2);

// Self-checks: print the unit cell's geometry, and counts and areas of fixed configurations.
void test_tetorientation();
void test_mtcube_triangulation();

} // namespace fractallevelset
} // namespace qelcuda
