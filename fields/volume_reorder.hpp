// Rearranges volume samples into x-fastest order on the device, piece by piece as they are read,
// so that the passes, which walk rows of cells along x, read neighbouring samples together.
#pragma once

#include <string>

namespace qelcuda {
namespace fields {

// Places the count samples at dev_piece (device memory), elements first .. first + count - 1 of a
// dense layout with sizes n and element strides stride, at their x-fastest positions
// i + n0 (j + n1 k) in dev_volume. False with one line in error when the kernel fails.
bool volume_reorder_piece(const float* dev_piece, long long first, long long count, const long long n[3],
                          const long long stride[3], float* dev_volume, std::string& error);

} // namespace fields
} // namespace qelcuda
