/*
 * Checks a volume's dimensions and derives from them the strides, byte counts and type name the
 * reader relies on. raw_layout does for a headerless file what a header parser does for the
 * others, taking type, shape and byte order from the caller's options. The element type must be
 * stored in the layout before set_volume_dims runs, because the byte count is checked against its
 * size.
 */
#include "volume_layout.hpp"

#include "../printable.hpp"

namespace qelcuda {
namespace io {

bool set_volume_dims(volume_layout& v, const long long dims[3], bool c_order, std::string& error)
{
    const std::string shape =
        std::to_string(dims[0]) + "x" + std::to_string(dims[1]) + "x" + std::to_string(dims[2]);
    for (int a = 0; a < 3; ++a)
        if (dims[a] < 2) {
            error = "dims " + shape + ": a volume needs at least 2 samples on each of its 3 axes";
            return false;
        }
    long long n = 0, bytes = 0;
    // The products are built up one factor at a time, so any overflow is caught before strides or
    // counts are computed with plain multiplication.
    if (__builtin_mul_overflow(dims[0], dims[1], &n) || __builtin_mul_overflow(n, dims[2], &n) ||
        __builtin_mul_overflow(n, static_cast<long long>(sample_type_size(v.type)), &bytes)) {
        error = "dims " + shape + ": the sample count overflows 64 bits";
        return false;
    }
    for (int a = 0; a < 3; ++a)
        v.info.dims[a] = dims[a];
    // For dims 4x3x2 the strides are 6, 2, 1 in C order and 1, 4, 12 otherwise.
    if (c_order) {
        v.info.strides[0] = dims[1] * dims[2];
        v.info.strides[1] = dims[2];
        v.info.strides[2] = 1;
    } else {
        v.info.strides[0] = 1;
        v.info.strides[1] = dims[0];
        v.info.strides[2] = dims[0] * dims[1];
    }
    v.info.dtype = sample_type_name(v.type);
    return true;
}

long long volume_sample_count(const volume_info& info)
{
    return info.dims[0] * info.dims[1] * info.dims[2];
}

bool raw_layout(const volume_open_options& opt, volume_layout& v, std::string& error)
{
    if (!parse_sample_type(opt.raw_dtype, v.type)) {
        error = opt.raw_dtype.empty() ? std::string("a raw volume needs dims and a dtype")
                                      : "unknown dtype '" + printable(opt.raw_dtype) +
                                            "' (int8, uint8, int16, uint16, int32, uint32, int64, uint64, float32, float64)";
        return false;
    }
    if (!set_volume_dims(v, opt.raw_dims, false, error))
        return false;
    // Byte order means nothing for one-byte elements, so the flag is dropped for them.
    v.info.big_endian = opt.raw_big_endian && sample_type_size(v.type) > 1;
    // This product cannot overflow: set_volume_dims has just checked the same one.
    v.data_bytes = volume_sample_count(v.info) * sample_type_size(v.type);
    return true;
}

} // namespace io
} // namespace qelcuda
