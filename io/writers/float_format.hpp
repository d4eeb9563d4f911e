// Float to text in the form printf("%1.6g", (double)f) gives, byte for byte, for every float
// bit pattern (NaN prints "nan" or "-nan" by its sign bit, infinities "inf" and "-inf").
// The STL writer formats millions of numbers; this does it with integer arithmetic only.
#pragma once

#include "../../qelcu_constants.hpp"

namespace qelcuda {
namespace io {

// Bytes the formatter may store from out on for one number: the text is at most 12 bytes, but
// it writes whole 8-byte words. format_g6_xyz may store 3 * format_g6_room bytes.
constexpr int format_g6_room = 16;

// Writes the "%1.6g" text of f at out (no terminating zero) and returns the end of the text.
char* format_g6(char* out, float f);

// Writes "x y z", each number as format_g6 does, and returns the end of the text.
char* format_g6_xyz(char* out, float x, float y, float z);

} // namespace io
} // namespace qelcuda
