// What a volume header parser finds: the public layout plus how the sample bytes are stored.
// Internal to the readers.
#pragma once

#include "byte_source.hpp"
#include "sample_type.hpp"
#include "volume_reader.hpp"

#include <string>

namespace qelcuda {
namespace io {

struct volume_layout {
    volume_info info;
    sample_type type = sample_type::uint8;
    bool scaled = false;
    double slope = 1, inter = 0;
    // Bytes of the (inflated) data stream before the first sample, the sample bytes the header
    // declares from there (all frames), and the offset of the chosen frame within them.
    long long data_start = 0;
    long long data_bytes = 0;
    long long frame_offset = 0;
    // The sample bytes are gzip-compressed (NRRD; a gzipped NIfTI file is inflated as a whole).
    bool gzip = false;
    // NRRD: detached data file as the header names it ("" when the data follows the header),
    // lines and bytes to drop from it first (byte skip -1: the data is the file's last bytes).
    std::string data_file;
    long long line_skip = 0;
    long long byte_skip = 0;
};

// Sets dims and strides (x fastest unless c_order: then z fastest) after checking that each
// axis has at least 2 samples and that the element and byte counts fit in 64 bits.
bool set_volume_dims(volume_layout& v, const long long dims[3], bool c_order, std::string& error);
long long volume_sample_count(const volume_info& info);

// The fields of a NIfTI header (either version) that place its samples in the world.
struct nifti_geometry {
    int qform_code = 0, sform_code = 0;
    double pixdim[4] = {1, 1, 1, 1};   // qfac, then the voxel size along i, j, k
    double quatern[3] = {0, 0, 0};     // b, c, d
    double qoffset[3] = {0, 0, 0};
    double srow[3][4] = {};
};
// NIfTI's index-to-world transform: the sform when sform_code > 0, else the qform (rotation
// from the quaternion, qfac from pixdim[0]'s sign, the voxel sizes) when qform_code > 0, else
// the voxel sizes alone. A voxel size of zero or NaN counts as 1, a negative one as its size.
void nifti_to_world(const nifti_geometry& g, double m[3][4]);

// Header parsers: each reads its header from src, leaving src at the first byte after it.
bool parse_npy_header(byte_source& src, volume_layout& v, std::string& error);
bool parse_nifti_header(byte_source& src, long long frame, volume_layout& v, std::string& error);
bool parse_nrrd_header(byte_source& src, volume_layout& v, std::string& error);
bool raw_layout(const volume_open_options& opt, volume_layout& v, std::string& error);

} // namespace io
} // namespace qelcuda
