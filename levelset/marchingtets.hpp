// Marching-tetrahedra meshing of the zero level set of the scalar field over a box.
#pragma once

#include "../qelcu_constants.hpp"
#include "../math/cuvec3f.hpp"
#include "function.hpp"
#include "mtcube.hpp"

namespace qelcuda {
namespace fractallevelset {

// Parameters of one run: the box, its cell counts per axis and the field parameters.
// Plain record without pointers, passed by value to every pipeline and kernel.
class marchingtet_pars {
public:
    cuvec3f box_min;
    cuvec3f box_max;
    int nx;
    int ny;
    int nz;
    main_functionpars fpars;

    // Both corners at the origin; the counts and fpars are left for the caller to set.
    __host__ __device__ marchingtet_pars();
};

// Sets cube's lower_corner and upper_corner for cell index (x fastest, then y, then z) and
// touches nothing else. Each corner is box_min + i * step, so neighbouring cells agree bit for bit.
__host__ __device__ void mtgetcube(marchingtet_pars const& pars, long index, mtcube& cube);

} // namespace fractallevelset
} // namespace qelcuda
