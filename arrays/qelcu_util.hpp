// Small host utilities.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {
namespace util {

// Processor time of the process in milliseconds, from the C library's clock().
double time_msec();

} // namespace util
} // namespace qelcuda
