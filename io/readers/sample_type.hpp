// The element types a volume file can hold, and their conversion to float.
#pragma once

#include <string>

namespace qelcuda {
namespace io {

enum class sample_type { int8, uint8, int16, uint16, int32, uint32, int64, uint64, float32, float64 };

// "int8", "uint16", "float32", ...
const char* sample_type_name(sample_type t);
// Bytes per element: 1, 2, 4 or 8.
int sample_type_size(sample_type t);
// Accepts the names above; false for anything else.
bool parse_sample_type(const std::string& name, sample_type& t);
bool sample_type_is_float(sample_type t);

// Converts n elements of type t at src (any alignment; byte-swapped first when swap) to float.
// Plain conversion rounds once to the nearest float. With scaled, each value v becomes
// float(double(v) * slope + inter), evaluated in double in that order.
void convert_samples(const unsigned char* src, long long n, sample_type t, bool swap, bool scaled,
                     double slope, double inter, float* out);

} // namespace io
} // namespace qelcuda
