#include "qelcupcg.hpp"
