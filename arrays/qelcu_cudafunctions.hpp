// GPU error check shared by the host code of the library.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

// When an error is pending, prints "<msg> :<error text>" and returns 1; otherwise returns 0.
int cuda_errortrap(const char* msg);

} // namespace qelcuda
