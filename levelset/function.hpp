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

} // namespace fractallevelset
} // namespace qelcuda
