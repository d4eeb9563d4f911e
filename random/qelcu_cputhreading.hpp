// Planning of host worker threads for buffer operations.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {
namespace util {

// Workers for N items on this machine: at least 1024 items each, two hardware threads left free,
// at most qelcu_defcputhreads.
int qelcpu_cputhreading_threadplan(int N);

// The same plan for a machine reporting hc hardware threads (0 when unknown).
int qelcpu_cputhreading_threadplan(int N, int hc);

// Test hook: plan as if the platform reported hc hardware threads; a negative hc restores the
// platform's own count.
void qelcpu_cputhreading_override_hardware_threads(int hc);

} // namespace util
} // namespace qelcuda
