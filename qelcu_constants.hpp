// Library constants, shared by every source of the library with the same values on the host and
// on the GPU. Also brings in the GPU runtime seam, which every source needs.
#pragma once

#include "hostrt/qelcu_gpu.hpp"

#include <limits>

namespace qelcuda {

constexpr int qelcu_defnblocks = 256;
constexpr int qelcu_defnthreads = 512;
constexpr int qelcu_defcputhreads = 8;

constexpr int qelcu_success = 1;
constexpr int qelcu_meh = 0;
constexpr int qelcu_failure = -1;

constexpr double nan = std::numeric_limits<double>::quiet_NaN(); // bits 0x7FF8000000000000
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();  // bits 0x7FC00000
constexpr double inf = std::numeric_limits<double>::infinity();  // bits 0x7FF0000000000000
constexpr float finf = std::numeric_limits<float>::infinity();   // bits 0x7F800000

constexpr float pif = 0x1.921fb6p+1f;         // 3.14159274, bits 0x40490FDB
constexpr double pi = 0x1.921fb54442d19p+1;   // 3.1415926535897936, bits 0x400921FB54442D19

} // namespace qelcuda
