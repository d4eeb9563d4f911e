// Reads a sampled volume from a NumPy (.npy), NIfTI-1 (.nii, .nii.gz), NRRD (.nrrd, .nhdr) or raw
// file. The reader knows no fields: it hands out the file's samples as float, in file order and in
// pieces, with the layout that places them on the grid.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qelcuda {
namespace io {

class byte_source;

enum class volume_format { by_extension, npy, nifti, nrrd, raw };

// Where a volume's samples sit: by the file's own index-to-world transform, or at their indices
// (sample (i, j, k) at (i, j, k); the file's transform is then neither used nor checked).
enum class volume_coords { world, index };

// The format a path names by its extension: .npy, .nii, .nii.gz, .nrrd and .nhdr (any letter
// case); anything else is raw.
volume_format volume_format_from_path(const std::string& path);
const char* volume_format_name(volume_format f);

struct volume_open_options {
    volume_format format = volume_format::by_extension;
    // Raw files only: samples along x, y, z (x fastest), the element type name (sample_type.hpp)
    // and the byte order.
    long long raw_dims[3] = {0, 0, 0};
    std::string raw_dtype;
    bool raw_big_endian = false;
    // NIfTI: which 3-D volume of a file with more than three axes (counted over all of them).
    long long frame = 0;
    volume_coords coords = volume_coords::world;
    // The most samples (of the chosen frame) a volume may hold: a larger one is refused from its
    // header, before any sample is read or inflated. 0: no limit.
    long long sample_budget = 0;
};

struct volume_info {
    long long dims[3] = {0, 0, 0};     // samples along x, y, z (the file's first three axes)
    long long strides[3] = {0, 0, 0};  // sample (i,j,k) is element i*strides[0] + j*strides[1] + k*strides[2]
    // Index to world: sample (i, j, k) sits at to_world * (i, j, k, 1), i along axis 0 (the
    // file's fastest axis, except in a C-order .npy file: its first). NIfTI: the sform when
    // sform_code > 0, else the qform (quaternion, qfac, pixdim) when qform_code > 0, else pixdim
    // alone. NRRD: space directions (or spacings) and space origin. npy and raw: the identity.
    double to_world[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    // True when to_world only scales each axis by a positive step: then sample (i, j, k) sits
    // exactly at origin + spacing * (i, j, k), and the samples' box is the volume.
    bool axis_aligned = true;
    double spacing[3] = {1, 1, 1};     // length of one step along each axis (to_world's columns)
    double origin[3] = {0, 0, 0};      // position of sample (0,0,0) (to_world's last column)
    std::string space;                 // the world's axes: "RAS" (NIfTI), NRRD's space field, or ""
    std::string dtype;                 // element type in the file, e.g. "uint16"
    std::string format;                // "npy", "nifti", "nrrd" or "raw"
    bool big_endian = false;           // byte order of the file's elements
    bool scaled = false;               // NIfTI scl_slope/scl_inter applied
};

// Sets to_world and what follows from it (axis_aligned, spacing, origin).
void set_volume_world(volume_info& info, const double to_world[3][4]);
// The world position of index (i, j, k).
void volume_index_to_world(const volume_info& info, const double ijk[3], double world[3]);
// Checks what a box must satisfy: the transform is finite, each step a normal float, the
// samples' world corners finite floats whose extent along every world axis is a finite float
// above zero, and the three axes span a volume. False with one line.
bool check_volume_extent(const volume_info& info, std::string& error);

// The layout a header parser finds; the reader's own record of how to decode.
struct volume_layout;

class volume_reader {
public:
    // Opens a file and reads its header; null with a one-line error (starting with the path) when
    // the file is missing, unreadable or not a valid volume, its extent is not one a box may
    // have, or it holds more samples than opt.sample_budget. The file may be a FIFO or device
    // (read only as far as its header declares; a raw one must end there); a detached data file
    // that a header names must be a regular file.
    static std::unique_ptr<volume_reader> open(const std::string& path, const volume_open_options& opt,
                                               std::string& error);
    // The same for a file held in memory (opt.format must name the format); the memory must
    // outlive the reader. A NRRD header that names a detached data file is refused.
    static std::unique_ptr<volume_reader> open_memory(const void* data, size_t size, const std::string& name,
                                                      const volume_open_options& opt, std::string& error);
    ~volume_reader();
    volume_reader(const volume_reader&) = delete;
    volume_reader& operator=(const volume_reader&) = delete;

    const volume_info& info() const;
    long long sample_count() const;
    // The files this volume reads (the header, and a detached data file), links resolved.
    const std::vector<std::string>& input_paths() const { return inputs_; }
    long long samples_read() const { return read_; }

    // Converts the next count samples (file order) to float into out. False with a one-line
    // error on truncated or corrupt data, on a NaN or infinite sample, or when count runs past
    // the last sample. After the last sample, the rest of the declared data (later NIfTI frames)
    // must be present and a gzip stream intact to its end.
    bool read_next(float* out, long long count, std::string& error);

private:
    volume_reader();
    static std::unique_ptr<volume_reader> open_source(std::unique_ptr<byte_source> src, const std::string& name,
                                                      const std::string& path, bool from_memory,
                                                      const volume_open_options& opt, std::string& error);
    std::string sample_position(long long index) const;

    std::unique_ptr<volume_layout> layout_;
    std::unique_ptr<byte_source> data_;
    std::string name_;
    std::vector<std::string> inputs_;
    long long count_ = 0;
    long long read_ = 0;
    bool swap_ = false;
    bool exact_end_ = false;   // the data must end with the last sample (a raw stream)
    bool failed_ = false;
    bool finished_ = false;
};

} // namespace io
} // namespace qelcuda
