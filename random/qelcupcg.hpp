// Constants-only module of the random-number library: it carries the shared library constants.
#pragma once

#include "../qelcu_constants.hpp"
