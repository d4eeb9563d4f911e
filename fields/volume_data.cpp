/*
 * Brings a volume's samples into device memory and hands out the small field value that kernels
 * read them through. Samples come from a file, streamed in pieces and put in x-fastest order, or
 * from a caller's array, which is copied with its strides kept or used in place through a device
 * alias. All three routes share one pointer, and the owned flag beside it decides whether
 * releasing frees the memory. Loading also records the value range and the geometry, from which
 * the box and the field are derived. A field holds the bare device pointer, so it must not be used
 * after this object is released, reloaded or destroyed.
 */
#include "volume_data.hpp"
#include "volume_reorder.hpp"

#include "../hostrt/device_alias.hpp"
#include "../qelcu_constants.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qelcuda {
namespace fields {

namespace {

// Samples converted and copied to the device per piece.
constexpr long long piece = 1 << 20;

// Widens lo and hi, so a caller starts them at plus and minus infinity and can feed the samples
// piece by piece. A NaN compares false and leaves the range as it was.
void track_range(const float* v, long long n, float& lo, float& hi)
{
    for (long long i = 0; i < n; ++i) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
    }
}

} // namespace

volume_data::~volume_data()
{
    release();
}

void volume_data::release()
{
    // Borrowed memory belongs to the caller and is only forgotten here. The flag goes back to true
    // afterwards, so that a later allocation is freed.
    if (device_ != nullptr && owned_)
        cudaFree(device_);
    device_ = nullptr;
    owned_ = true;
    count_ = 0;
}

bool volume_data::allocate(long long count, std::string& error)
{
    // The old samples go first, so that two volumes need not fit in device memory at once.
    release();
    // The division keeps count * sizeof(float) from wrapping round to a small size that would
    // allocate successfully.
    if (count <= 0 || (unsigned long long)count > ~0ULL / sizeof(float)) {
        error = "volume too large";
        return false;
    }
    if (cudaMalloc((void**)&device_, (size_t)count * sizeof(float)) != cudaSuccess || device_ == nullptr) {
        // Reading the error also resets it, so that a later check of the last CUDA error does not
        // pick up this failure.
        cudaGetLastError();
        device_ = nullptr;
        error = "cannot allocate device memory for " + std::to_string(count) + " samples";
        resource_failure_ = true;
        return false;
    }
    count_ = count;
    return true;
}

bool volume_data::load(const std::string& path, const io::volume_open_options& opt, std::string& error,
                       const std::function<void(long long, long long)>& progress)
{
    // Stays false when the reader refuses the file, and is set below where an allocation or a copy
    // fails, so a caller can tell the two apart.
    resource_failure_ = false;
    inputs_.clear();
    std::unique_ptr<io::volume_reader> reader = io::volume_reader::open(path, opt, error);
    if (!reader)
        return false;
    const long long total = reader->sample_count();
    if (!allocate(total, error))
        return false;
    // One piece is at most 2^20 floats, or 4 MiB, however large the volume is. A small volume gets
    // a buffer of just its own size.
    std::unique_ptr<float[]> staging(new (std::nothrow) float[(size_t)std::min(total, piece)]);
    if (!staging) {
        release();
        error = "cannot allocate a staging buffer";
        resource_failure_ = true;
        return false;
    }
    // Files in another order than x fastest (C-order NumPy arrays) are rearranged piece by piece
    // through a device staging buffer, so that the passes' rows along x read neighbouring samples.
    io::volume_info info = reader->info();
    // Strides count samples, not bytes. With dims 4, 3, 2 the x-fastest strides are 1, 4, 12; any
    // others take the reordering path.
    const bool x_fastest = info.strides[0] == 1 && info.strides[1] == info.dims[0] &&
                           info.strides[2] == info.dims[0] * info.dims[1];
    float* dev_piece = nullptr;
    if (!x_fastest && (cudaMalloc((void**)&dev_piece, (size_t)std::min(total, piece) * sizeof(float)) != cudaSuccess ||
                       dev_piece == nullptr)) {
        cudaGetLastError();
        release();
        error = "cannot allocate a device staging buffer";
        resource_failure_ = true;
        return false;
    }
    float lo = INFINITY, hi = -INFINITY;
    bool ok = true;
    for (long long done = 0; done < total && ok;) {
        // The last piece is shorter: 2,500,000 samples go as 1,048,576 twice and then 402,848.
        const long long n = std::min(piece, total - done);
        if (!reader->read_next(staging.get(), n, error)) {
            ok = false;
            break;
        }
        track_range(staging.get(), n, lo, hi);
        // In x-fastest order a piece lands directly at its final place. Otherwise it goes to the
        // staging buffer, which is overwritten by each piece, so it must be reordered into device_
        // before the next one is read.
        float* target = x_fastest ? device_ + done : dev_piece;
        if (cudaMemcpy(target, staging.get(), (size_t)n * sizeof(float), cudaMemcpyHostToDevice) != cudaSuccess) {
            cudaGetLastError();
            error = "cannot copy the samples to device memory";
        resource_failure_ = true;
            ok = false;
            break;
        }
        // done is the piece's offset in file order. Together with the file's own strides it tells
        // where these samples belong, so info.strides must not be rewritten until the loop has
        // ended.
        if (!x_fastest && !volume_reorder_piece(dev_piece, done, n, info.dims, info.strides, device_, error)) {
            ok = false;
            break;
        }
        done += n;
        if (progress)
            progress(done, total);
    }
    // Failures inside the loop break instead of returning, so this one place frees the staging
    // buffer on both outcomes.
    if (dev_piece != nullptr)
        cudaFree(dev_piece);
    if (!ok) {
        release();
        return false;
    }
    // The device copy is now x-fastest whatever the file's order was, so the strides must describe
    // the copy for field() to index it correctly.
    info.strides[0] = 1;
    info.strides[1] = info.dims[0];
    info.strides[2] = info.dims[0] * info.dims[1];
    info_ = info;
    inputs_ = reader->input_paths();
    min_ = lo;
    max_ = hi;
    return true;
}

// Checks the shape and every sample of an array (finite values), takes its range and the span of
// elements it covers. Nothing is allocated.
bool volume_data::check_array(const float* data, const long long dims[3], const long long strides[3],
                              long long& span, std::string& error)
{
    span = 1; // elements from the first to one past the last
    for (int a = 0; a < 3; ++a) {
        // A single sample would give the box no extent along this axis, since box() spans dims - 1
        // intervals.
        if (dims[a] < 2) {
            error = "a volume needs at least 2 samples on each axis";
            return false;
        }
        if (strides[a] < 0) {
            error = "negative strides are not supported";
            return false;
        }
        // Adds the offset of the last sample on each axis. Dims 4, 3, 2 with strides 1, 4, 12 give
        // 1 + 3 + 8 + 12 = 24, the sample count; rows padded to 5 with strides 1, 5, 15 give 29,
        // gaps included.
        span += (dims[a] - 1) * strides[a];
    }
    float lo = INFINITY, hi = -INFINITY;
    for (long long k = 0; k < dims[2]; ++k)
        for (long long j = 0; j < dims[1]; ++j)
            for (long long i = 0; i < dims[0]; ++i) {
                const float v = data[i * strides[0] + j * strides[1] + k * strides[2]];
                if (!std::isfinite(v)) {
                    error = "sample (" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) +
                            ") is not a finite number";
                    return false;
                }
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    min_ = lo;
    max_ = hi;
    return true;
}

io::volume_info volume_data::array_info(const long long dims[3], const long long strides[3], const double spacing[3],
                                        const double origin[3])
{
    io::volume_info info;
    // Each row holds the axis spacing on the diagonal and the origin in the last column, so the
    // array is axis-aligned: sample i lies at origin + i * spacing.
    double m[3][4] = {};
    for (int a = 0; a < 3; ++a) {
        info.dims[a] = dims[a];
        info.strides[a] = strides[a];
        m[a][a] = spacing[a];
        m[a][3] = origin[a];
    }
    io::set_volume_world(info, m);
    info.dtype = "float32";
    info.format = "array";
    return info;
}

bool volume_data::load_array(const float* data, const long long dims[3], const long long strides[3],
                             const double spacing[3], const double origin[3], std::string& error)
{
    release();
    inputs_.clear();
    long long span = 0;
    if (!check_array(data, dims, strides, span, error))
        return false;
    const io::volume_info info = array_info(dims, strides, spacing, origin);
    if (!io::check_volume_extent(info, error))
        return false;
    if (!allocate(span, error))
        return false;
    // Copies the whole span in one go, padding between rows included. The caller's strides
    // therefore stay valid on the device and no reordering is needed.
    if (cudaMemcpy(device_, data, (size_t)span * sizeof(float), cudaMemcpyHostToDevice) != cudaSuccess) {
        cudaGetLastError();
        release();
        error = "cannot copy the samples to device memory";
        resource_failure_ = true;
        return false;
    }
    info_ = info;
    return true;
}

bool volume_data::borrow_array(const float* data, const long long dims[3], const long long strides[3],
                               const double spacing[3], const double origin[3], std::string& error)
{
    release();
    inputs_.clear();
    long long span = 0;
    if (!check_array(data, dims, strides, span, error))
        return false;
    const io::volume_info info = array_info(dims, strides, spacing, origin);
    if (!io::check_volume_extent(info, error))
        return false;
    // Asks for a device address for the caller's whole span. Without one, load_array starts over
    // and makes an owned copy, so the call can still succeed.
    const void* alias = qelcu_device_alias(data, (size_t)span * sizeof(float));
    if (alias == nullptr)
        return load_array(data, dims, strides, spacing, origin, error);
    // The const is dropped only to fit the member's type. load() and load_array() write through
    // device_ only after allocate() has replaced it, so the caller's samples are not modified. The
    // caller must keep the array alive while it is borrowed.
    device_ = const_cast<float*>(static_cast<const float*>(alias));
    owned_ = false;
    count_ = span;
    info_ = info;
    return true;
}

void volume_data::box(float lo[3], float hi[3]) const
{
    for (int a = 0; a < 3; ++a) {
        lo[a] = (float)info_.origin[a];
        // The far corner is the last sample, dims - 1 steps from the origin: 25 samples of spacing
        // 0.1 from -1.2 end at 1.2. The sum is done in double and rounded to float once.
        hi[a] = (float)(info_.origin[a] + (double)(info_.dims[a] - 1) * info_.spacing[a]);
    }
}

volume_field volume_data::field(float level) const
{
    volume_field f;
    f.samples = device_;
    for (int a = 0; a < 3; ++a) {
        f.n[a] = info_.dims[a];
        f.stride[a] = info_.strides[a];
        f.origin[a] = (float)info_.origin[a];
        // Inverted in double and then rounded, so that kernels can multiply instead of dividing
        // for each point.
        f.inv_spacing[a] = (float)(1.0 / info_.spacing[a]);
    }
    f.level = level;
    return f;
}

} // namespace fields
} // namespace qelcuda
