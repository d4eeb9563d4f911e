// The scalar field whose zero level set is meshed, and its parameters.
#pragma once

#include "../qelcu_constants.hpp"
#include "../math/cuvec3f.hpp"

namespace qelcuda {
namespace fractallevelset {

struct main_functionpars {
    int ipar;    // carried with the record, not read
    float level; // the field is level - |p|^2
    float fpar;  // carried with the record, not read
};

// level - |p|^2: positive inside the sphere of radius sqrt(level), negative outside.
__host__ __device__ float main_function(cuvec3f p, main_functionpars& fp);

// The field at the 15 sample points of the cell with corners lo and hi, in the cell's point
// order (8 corners, centre, 6 face centres; see mtcube): values[k] is main_function at point k,
// bit for bit. Each square is taken once per distinct coordinate and the sums keep the order of
// main_function, so the values are the same floats.
__host__ __device__ void main_function_cell(const cuvec3f& lo, const cuvec3f& hi, main_functionpars& fp,
                                            float* values);

} // namespace fractallevelset
} // namespace qelcuda
