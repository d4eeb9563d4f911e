/*
 * Turns the raw bytes of a volume's elements into floats and answers questions about each element
 * type. The name, size and parse functions all read one table, indexed directly by the enum's
 * value. convert_samples picks the C++ type once per call, and the loops then load, swap, scale
 * and narrow the elements one by one. Nothing here checks for NaN or infinity; the caller does
 * that on the floats.
 */
#include "sample_type.hpp"

#include <cstdint>
#include <cstring>

namespace qelcuda {
namespace io {

namespace {

struct type_entry {
    sample_type type;
    const char* name;
    int size;
};

// Rows must stay in the order of the sample_type enumerators, since lookups use the enum value as
// the index. A new type needs its row at the matching place, plus a case in convert_samples.
const type_entry type_table[] = {
    {sample_type::int8, "int8", 1},       {sample_type::uint8, "uint8", 1},
    {sample_type::int16, "int16", 2},     {sample_type::uint16, "uint16", 2},
    {sample_type::int32, "int32", 4},     {sample_type::uint32, "uint32", 4},
    {sample_type::int64, "int64", 8},     {sample_type::uint64, "uint64", 8},
    {sample_type::float32, "float32", 4}, {sample_type::float64, "float64", 8},
};

template <typename T>
T load(const unsigned char* p, bool swap)
{
    // Going through a byte buffer with memcpy lets p have any alignment. With swap the bytes are
    // reversed: 01 02 read as uint16 on a little-endian host gives 0x0102, that is 258.
    unsigned char b[sizeof(T)];
    if (swap) {
        for (size_t k = 0; k < sizeof(T); ++k)
            b[k] = p[sizeof(T) - 1 - k];
    } else {
        std::memcpy(b, p, sizeof(T));
    }
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

template <typename T>
void convert_as(const unsigned char* src, long long n, bool swap, bool scaled, double slope, double inter,
                float* out)
{
    // The choice is made outside the loops, so the unscaled ones pass load a constant swap flag.
    // In the scaled loop an int16 of 100 with slope 0.5 and inter -10 becomes 40.
    if (scaled) {
        for (long long i = 0; i < n; ++i)
            out[i] = static_cast<float>(static_cast<double>(load<T>(src + i * sizeof(T), swap)) * slope + inter);
    } else if (swap) {
        for (long long i = 0; i < n; ++i)
            out[i] = static_cast<float>(load<T>(src + i * sizeof(T), true));
    } else {
        for (long long i = 0; i < n; ++i)
            out[i] = static_cast<float>(load<T>(src + i * sizeof(T), false));
    }
}

} // namespace

const char* sample_type_name(sample_type t)
{
    return type_table[static_cast<int>(t)].name;
}

int sample_type_size(sample_type t)
{
    return type_table[static_cast<int>(t)].size;
}

bool parse_sample_type(const std::string& name, sample_type& t)
{
    // The match is exact and case-sensitive, and t keeps its old value when no name fits.
    for (const type_entry& e : type_table)
        if (name == e.name) {
            t = e.type;
            return true;
        }
    return false;
}

bool sample_type_is_float(sample_type t)
{
    return t == sample_type::float32 || t == sample_type::float64;
}

void convert_samples(const unsigned char* src, long long n, sample_type t, bool swap, bool scaled,
                     double slope, double inter, float* out)
{
    switch (t) {
    case sample_type::int8: convert_as<int8_t>(src, n, swap, scaled, slope, inter, out); break;
    case sample_type::uint8: convert_as<uint8_t>(src, n, swap, scaled, slope, inter, out); break;
    case sample_type::int16: convert_as<int16_t>(src, n, swap, scaled, slope, inter, out); break;
    case sample_type::uint16: convert_as<uint16_t>(src, n, swap, scaled, slope, inter, out); break;
    case sample_type::int32: convert_as<int32_t>(src, n, swap, scaled, slope, inter, out); break;
    case sample_type::uint32: convert_as<uint32_t>(src, n, swap, scaled, slope, inter, out); break;
    case sample_type::int64: convert_as<int64_t>(src, n, swap, scaled, slope, inter, out); break;
    case sample_type::uint64: convert_as<uint64_t>(src, n, swap, scaled, slope, inter, out); break;
    case sample_type::float32: convert_as<float>(src, n, swap, scaled, slope, inter, out); break;
    case sample_type::float64: convert_as<double>(src, n, swap, scaled, slope, inter, out); break;
    }
}

} // namespace io
} // namespace qelcuda
