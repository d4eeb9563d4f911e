// NIfTI-1 single file (.nii, magic "n+1"): a 348-byte header in either byte order (told by
// sizeof_hdr), then the samples at vox_offset, first axis fastest.
#include "volume_layout.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qelcuda {
namespace io {

namespace {

// This one number is the count of bytes taken, the value sizeof_hdr must hold and the lowest
// vox_offset accepted.
constexpr int nifti_header_size = 348;

// Reads header fields with shifts, so the result does not depend on the byte order of the host. It
// borrows p and checks no bounds: an offset plus its field size must stay within the 348 bytes.
// With swap false the fields are read as little-endian, with swap true as big-endian.
struct header_bytes {
    const unsigned char* p;
    bool swap;

    // The bytes 00 00 01 5C give 0x5C + (0x01 << 8) = 92 + 256 = 348 with swap, but 0x5C010000
    // without it. This difference is what tells the byte order of a file.
    uint32_t u32(int at) const
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= static_cast<uint32_t>(p[at + (swap ? 3 - k : k)]) << (8 * k);
        return v;
    }
    // The cast through uint16_t to int16_t restores the sign: FF FF gives 65535, then -1, so a
    // negative dimension reaches the range checks as a negative number.
    int i16(int at) const
    {
        const unsigned v = swap ? (p[at] << 8 | p[at + 1]) : (p[at + 1] << 8 | p[at]);
        return static_cast<int16_t>(static_cast<uint16_t>(v));
    }
    // memcpy carries the bits over without breaking the aliasing rules, and widening a float to
    // double is exact.
    double f32(int at) const
    {
        const uint32_t u = u32(at);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
};

// Writes t only on success. The second switch merely finds a name for the error text, so a code
// moved to the first one needs a sample_type to go with it.
bool nifti_type(int code, sample_type& t, std::string& error)
{
    switch (code) {
    case 2: t = sample_type::uint8; return true;
    case 4: t = sample_type::int16; return true;
    case 8: t = sample_type::int32; return true;
    case 16: t = sample_type::float32; return true;
    case 64: t = sample_type::float64; return true;
    case 256: t = sample_type::int8; return true;
    case 512: t = sample_type::uint16; return true;
    case 768: t = sample_type::uint32; return true;
    case 1024: t = sample_type::int64; return true;
    case 1280: t = sample_type::uint64; return true;
    }
    const char* what = "unknown";
    switch (code) {
    case 1: what = "binary"; break;
    case 32: what = "complex64"; break;
    case 128: what = "rgb24"; break;
    case 1536: what = "float128"; break;
    case 1792: what = "complex128"; break;
    case 2048: what = "complex256"; break;
    case 2304: what = "rgba32"; break;
    }
    error = "unsupported NIfTI datatype " + std::to_string(code) + " (" + what + ")";
    return false;
}

} // namespace

// Fills m so that columns 0 to 2 are the world steps along the voxel axes and column 3 is the
// position of voxel (0, 0, 0). The sform wins over the qform; with neither code above 0, m holds
// the voxel sizes on its diagonal and a zero offset.
void nifti_to_world(const nifti_geometry& g, double m[3][4])
{
    // A voxel size of zero or NaN is unset: 1.
    double d[3];
    for (int a = 0; a < 3; ++a) {
        const double p = std::fabs(g.pixdim[a + 1]);
        d[a] = p > 0 ? p : 1.0;
    }
    // The srow entries are taken as they are, without the voxel sizes in d, because an sform
    // already includes its scaling.
    if (g.sform_code > 0) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                m[r][c] = g.srow[r][c];
        return;
    }
    double rot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double t[3] = {0, 0, 0};
    double qfac = 1;
    if (g.qform_code > 0) {
        double b = g.quatern[0], c = g.quatern[1], q = g.quatern[2];
        const double n = b * b + c * c + q * q;
        double a = 0;
        if (n > 1) {   // rounding past a unit quaternion: a rotation by pi
            const double len = std::sqrt(n);
            b /= len, c /= len, q /= len;
        } else {
            // Only three quaternion components are stored; the fourth follows from unit length.
            // (0, 0, 0) gives a = 1 and the identity, while (0, 0, 1) gives a = 0 and the diagonal
            // -1, -1, 1, a half turn about the third axis.
            a = std::sqrt(1 - n);
        }
        const double r[3][3] = {
            {a * a + b * b - c * c - q * q, 2 * (b * c - a * q), 2 * (b * q + a * c)},
            {2 * (b * c + a * q), a * a + c * c - b * b - q * q, 2 * (c * q - a * b)},
            {2 * (b * q - a * c), 2 * (c * q + a * b), a * a + q * q - c * c - b * b},
        };
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                rot[i][j] = r[i][j];
            t[i] = g.qoffset[i];
        }
        // A negative pixdim[0] flips the third column below, which a rotation alone cannot
        // express. It counts only together with a qform.
        qfac = g.pixdim[0] < 0 ? -1 : 1;
    }
    const double scale[3] = {d[0], d[1], qfac * d[2]};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m[r][c] = rot[r][c] * scale[c];
        m[r][3] = t[r];
    }
}

// Takes the header once and decodes all fields from that piece, with no further read from src that
// could invalidate p. Each check returns at once, so after a failure v may be partly filled and
// must not be used.
bool parse_nifti_header(byte_source& src, long long frame, volume_layout& v, std::string& error)
{
    std::string why;
    const unsigned char* p = src.take(nifti_header_size, why);
    if (p == nullptr) {
        error = "cannot read the 348-byte NIfTI-1 header: " + why;
        return false;
    }
    header_bytes h{p, false};
    if (h.u32(0) != nifti_header_size) {
        h.swap = true;
        if (h.u32(0) != nifti_header_size) {
            h.swap = false;
            // swap is back to false here, so 540 stored little-endian reads as 540 and stored
            // big-endian (00 00 02 1C) as 0x1c020000.
            error = h.u32(0) == 540 || h.u32(0) == 0x1c020000 ? std::string("NIfTI-2 files are not supported")
                                                             : std::string("not a NIfTI-1 file (sizeof_hdr is not 348)");
            return false;
        }
    }
    // Comparing 4 bytes includes the terminating zero of the magic.
    if (std::memcmp(p + 344, "n+1", 4) != 0) {
        error = std::memcmp(p + 344, "ni1", 4) == 0
                    ? std::string("a NIfTI header/image pair (.hdr/.img) is not supported; use a single .nii file")
                    : std::string("not a NIfTI-1 file (no \"n+1\" magic)");
        return false;
    }

    const int ndim = h.i16(40);
    if (ndim < 1 || ndim > 7) {
        error = "NIfTI dim[0] is " + std::to_string(ndim) + " (1 to 7)";
        return false;
    }
    if (ndim < 3) {
        error = "a " + std::to_string(ndim) + "-D image; a volume needs 3 axes";
        return false;
    }
    long long dims[3];
    long long frames = 1;
    // Since ndim is at least 3 here, this loop fills all of dims. Further axes multiply into
    // frames: dim[4] = 10 and dim[5] = 3 make 30 volumes.
    for (int a = 1; a <= ndim; ++a) {
        const int d = h.i16(40 + 2 * a);
        if (d < 1) {
            error = "NIfTI dim[" + std::to_string(a) + "] is " + std::to_string(d);
            return false;
        }
        if (a <= 3)
            dims[a - 1] = d;
        else if (__builtin_mul_overflow(frames, static_cast<long long>(d), &frames)) {
            error = "NIfTI frame count overflows 64 bits";
            return false;
        }
    }
    if (!nifti_type(h.i16(70), v.type, error))
        return false;
    if (!set_volume_dims(v, dims, false, error))
        return false;
    v.info.big_endian = h.swap && sample_type_size(v.type) > 1;   // the accessors read little-endian unless swapped
    if (frame < 0 || frame >= frames) {
        error = "frame " + std::to_string(frame) + " requested; the file has " + std::to_string(frames) +
                (frames == 1 ? " volume" : " volumes");
        return false;
    }
    const long long frame_bytes = volume_sample_count(v.info) * sample_type_size(v.type);
    long long data_bytes = 0, frame_offset = 0;
    if (__builtin_mul_overflow(frame_bytes, frames, &data_bytes)) {
        error = "NIfTI data size overflows 64 bits";
        return false;
    }
    // This product needs no overflow check: frame is below frames, so it stays below data_bytes,
    // which was checked above.
    frame_offset = frame_bytes * frame;

    const double vox_offset = h.f32(108);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // upper bound keeps the cast to long long in range.
    if (!(vox_offset >= nifti_header_size && vox_offset <= 9.0e15) || vox_offset != std::floor(vox_offset)) {
        error = "NIfTI vox_offset " + std::to_string(vox_offset) + " is not a whole byte offset of at least 348";
        return false;
    }
    long long end = 0;
    // The header has already been consumed, so data_start counts from its end: a vox_offset of 352
    // gives 4.
    v.data_start = static_cast<long long>(vox_offset) - nifti_header_size;
    if (__builtin_add_overflow(v.data_start, data_bytes, &end)) {
        error = "NIfTI data size overflows 64 bits";
        return false;
    }
    v.data_bytes = data_bytes;
    v.frame_offset = frame_offset;

    nifti_geometry g;
    g.qform_code = h.i16(252);
    g.sform_code = h.i16(254);
    for (int a = 0; a < 4; ++a)
        g.pixdim[a] = h.f32(76 + 4 * a);
    for (int a = 0; a < 3; ++a) {
        g.quatern[a] = h.f32(256 + 4 * a);
        g.qoffset[a] = h.f32(268 + 4 * a);
        for (int c = 0; c < 4; ++c)
            g.srow[a][c] = h.f32(280 + 16 * a + 4 * c);
    }
    double m[3][4];
    nifti_to_world(g, m);
    set_volume_world(v.info, m);
    v.info.space = "RAS";

    const double slope = h.f32(112), inter = h.f32(116);
    // A slope of 0 means that no scaling is stored, and inter is then ignored, even if it is not
    // finite. A NaN slope compares unequal to 0 and so reaches the check below.
    if (slope != 0) {
        if (!std::isfinite(slope) || !std::isfinite(inter)) {
            error = "NIfTI scl_slope or scl_inter is not finite";
            return false;
        }
        // A slope of 1 with an inter of 0 changes no sample, so such a volume is not marked as
        // scaled.
        if (slope != 1 || inter != 0) {
            v.scaled = true;
            v.slope = slope;
            v.inter = inter;
        }
    }
    v.info.scaled = v.scaled;
    return true;
}

} // namespace io
} // namespace qelcuda
