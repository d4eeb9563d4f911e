// The samples of a volume in device memory, loaded from a file in pieces (never a second full
// copy on the host) or taken from an array in memory, and the field over them.
#pragma once

#include "volume_field.hpp"
#include "../io/readers/volume_reader.hpp"

#include <functional>
#include <string>
#include <vector>

namespace qelcuda {
namespace fields {

class volume_data {
public:
    volume_data() = default;
    ~volume_data();
    volume_data(const volume_data&) = delete;
    volume_data& operator=(const volume_data&) = delete;

    // Reads the file into device memory. progress, when given, is called with the samples read
    // so far and the total. False with a one-line error on any failure (nothing is kept).
    bool load(const std::string& path, const io::volume_open_options& opt, std::string& error,
              const std::function<void(long long, long long)>& progress = nullptr);
    // Copies nx*ny*nz float samples (element (i,j,k) at i*strides[0] + j*strides[1] + k*strides[2])
    // from host memory into device memory. Refuses NaN and infinite samples, and a spacing and
    // origin whose extent a box could not have (io::check_volume_extent).
    bool load_array(const float* data, const long long dims[3], const long long strides[3], const double spacing[3],
                    const double origin[3], std::string& error);
    // As load_array, but where the device reads host memory directly (the host backend) the
    // samples are used in place, without a copy: the caller keeps them alive and unchanged for as
    // long as this object or a field of it is in use. Elsewhere they are copied.
    bool borrow_array(const float* data, const long long dims[3], const long long strides[3], const double spacing[3],
                      const double origin[3], std::string& error);
    // True when the samples are the caller's memory, not a copy.
    bool borrowed() const { return device_ != nullptr && !owned_; }
    // True when the last load failed for want of memory or a device copy, not for the file.
    bool failed_for_resources() const { return resource_failure_; }

    const io::volume_info& info() const { return info_; }
    // The files the last load read (header and data file, links resolved); none for an array.
    const std::vector<std::string>& input_paths() const { return inputs_; }
    // Smallest and largest sample.
    float min_value() const { return min_; }
    float max_value() const { return max_; }
    // The box the samples span: origin to origin + (n - 1) * spacing on each axis.
    void box(float lo[3], float hi[3]) const;
    // The field value - level over the samples.
    volume_field field(float level) const;

private:
    bool allocate(long long count, std::string& error);
    bool check_array(const float* data, const long long dims[3], const long long strides[3], long long& span,
                     std::string& error);
    static io::volume_info array_info(const long long dims[3], const long long strides[3], const double spacing[3],
                                      const double origin[3]);
    void release();

    io::volume_info info_;
    std::vector<std::string> inputs_;
    float* device_ = nullptr;
    bool resource_failure_ = false;
    long long count_ = 0;
    bool owned_ = true; // false: device_ is the caller's memory
    float min_ = 0.0f;
    float max_ = 0.0f;
};

} // namespace fields
} // namespace qelcuda
