#include "qelcu_util.hpp"

#include <ctime>

namespace qelcuda {
namespace util {

double time_msec()
{
    return static_cast<double>(std::clock()) / 1.0e6 * 1000.0;
}

} // namespace util
} // namespace qelcuda
