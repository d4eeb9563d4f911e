// Self-checks of the random-number library: seeded samples, running statistics of the normal
// generators, and timed fills whose contents go to ndarray files under ../test_scripts/.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {
namespace random {

void qelcurand_tests1();
void qelcurand_tests1_randstat1();
void qelcurand_tests1_randstat2();

// The timed fills return qelcu_failure when their file could not be written in full (after
// saying so in a line), else qelcu_success; qelcurand_tests2 runs all four.
int qelcurand_tests2();
int qelcurand_tests2_1();
int qelcurand_tests2_2();
int qelcurand_tests2_3();
int qelcurand_tests2_4();

} // namespace random
} // namespace qelcuda
