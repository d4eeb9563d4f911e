// Constants only: see template.hpp.
#include "template.hpp"
