/*
 * Opens a volume from a file or memory, parses its header, and then hands out its samples as
 * floats in file order. Both ways of opening meet in open_source, which fills the layout, settles
 * where the data starts, and moves the byte source to the first sample of the chosen frame.
 * read_next then consumes that source piece by piece, keeping its place in read_, and checks the
 * tail of the data once the last sample is out. A read that fails on the data marks the reader as
 * failed, and later reads are refused.
 */
#include "volume_reader.hpp"

#include "byte_source.hpp"
#include "volume_layout.hpp"

#include "../printable.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace qelcuda {
namespace io {

namespace {

// Only s is lowered, so suffix must be given in lower case: "SCAN.NII.GZ" matches ".nii.gz".
bool ends_with(const std::string& s, const char* suffix)
{
    const size_t n = std::char_traits<char>::length(suffix);
    if (s.size() < n)
        return false;
    for (size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + k])) != suffix[k])
            return false;
    return true;
}

constexpr bool host_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Drops n text lines from src (NRRD "line skip").
bool skip_lines(byte_source& src, long long n, std::string& error)
{
    for (long long k = 0; k < n; ++k)
        for (;;) {
            // Taking a single byte at a time leaves src exactly after the last newline dropped. A
            // last line without a newline therefore counts as running out of data.
            const unsigned char* p = src.take(1, error);
            if (p == nullptr)
                return false;
            if (*p == '\n')
                break;
        }
    return true;
}

// A relative data file name is taken from the header's directory, not the working directory:
// "/a/b/h.nhdr" naming "x.raw" gives "/a/b/x.raw". A header path without a slash leaves the name
// as it is.
std::string data_file_path(const std::string& header_path, const std::string& file)
{
    if (!file.empty() && file[0] == '/')
        return file;
    const size_t slash = header_path.rfind('/');
    return slash == std::string::npos ? file : header_path.substr(0, slash + 1) + file;
}

// The path with every link resolved (the path itself when it cannot be resolved).
std::string resolved_path(const std::string& path)
{
    // With a null buffer realpath allocates the result itself, so it has to be released with free.
    char* r = realpath(path.c_str(), nullptr);
    if (r == nullptr)
        return path;
    std::string out(r);
    std::free(r);
    return out;
}

std::string shape_text(const volume_info& in)
{
    return std::to_string(in.dims[0]) + "x" + std::to_string(in.dims[1]) + "x" + std::to_string(in.dims[2]);
}

// Tells damaged data from data that merely ends early by searching the error text. The callers put
// "truncated" before any message without one of these words, so rewording the byte sources' errors
// can change what the user reads.
bool is_corruption(const std::string& why)
{
    return why.find("corrupt") != std::string::npos || why.find("read failed") != std::string::npos ||
           why.find("zlib") != std::string::npos;
}

} // namespace

volume_format volume_format_from_path(const std::string& path)
{
    if (ends_with(path, ".npy"))
        return volume_format::npy;
    if (ends_with(path, ".nii") || ends_with(path, ".nii.gz"))
        return volume_format::nifti;
    if (ends_with(path, ".nrrd") || ends_with(path, ".nhdr"))
        return volume_format::nrrd;
    return volume_format::raw;
}

const char* volume_format_name(volume_format f)
{
    switch (f) {
    case volume_format::npy: return "npy";
    case volume_format::nifti: return "nifti";
    case volume_format::nrrd: return "nrrd";
    case volume_format::raw: return "raw";
    case volume_format::by_extension: break;
    }
    return "by extension";
}

volume_reader::volume_reader() = default;
// Defined here rather than in the header, where volume_layout and byte_source are only declared:
// the unique_ptr members need the complete types to delete them.
volume_reader::~volume_reader() = default;

const volume_info& volume_reader::info() const
{
    return layout_->info;
}

long long volume_reader::sample_count() const
{
    return count_;
}

std::unique_ptr<volume_reader> volume_reader::open(const std::string& path, const volume_open_options& opt,
                                                   std::string& error)
{
    std::string why;
    std::unique_ptr<byte_source> src = file_source(path, false, why);
    if (src == nullptr) {
        error = printable(path) + ": " + why;
        return nullptr;
    }
    return open_source(std::move(src), path, path, false, opt, error);
}

std::unique_ptr<volume_reader> volume_reader::open_memory(const void* data, size_t size, const std::string& name,
                                                          const volume_open_options& opt, std::string& error)
{
    // The name stands in for the path too, so with by_extension its ending would choose the
    // format.
    return open_source(memory_source(data, size), name, name, true, opt, error);
}

std::unique_ptr<volume_reader> volume_reader::open_source(std::unique_ptr<byte_source> src, const std::string& name,
                                                          const std::string& path, bool from_memory,
                                                          const volume_open_options& opt, std::string& error)
{
    // After this line fmt is never by_extension, since volume_format_from_path always returns a
    // concrete format.
    const volume_format fmt = opt.format == volume_format::by_extension ? volume_format_from_path(path) : opt.format;
    std::unique_ptr<volume_reader> r(new volume_reader());
    r->name_ = printable(name);
    r->layout_ = std::make_unique<volume_layout>();
    if (!from_memory)
        r->inputs_.push_back(resolved_path(path));
    volume_layout& v = *r->layout_;
    std::string why;
    auto fail = [&](const std::string& what) {
        error = r->name_ + ": " + what;
        return nullptr;
    };

    // What the header declares, checked before any sample is read or inflated: the extent in
    // the world (unless index coordinates are asked for) and the sample budget.
    auto header_holds = [&]() {
        // The identity replaces whatever transform the parser stored, so the extent check is
        // skipped and cannot refuse a file over a transform that goes unused.
        if (opt.coords == volume_coords::index) {
            const double identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
            set_volume_world(v.info, identity);
            v.info.space.clear();
        } else if (!check_volume_extent(v.info, why)) {
            return false;
        }
        const long long n = volume_sample_count(v.info);
        if (opt.sample_budget > 0 && n > opt.sample_budget) {
            why = "the volume holds " + shape_text(v.info) + " = " + std::to_string(n) +
                  " samples, over the budget of " + std::to_string(opt.sample_budget) + " samples";
            return false;
        }
        return true;
    };

    if (opt.frame != 0 && fmt != volume_format::nifti)
        return fail("frame " + std::to_string(opt.frame) + " requested; a " + volume_format_name(fmt) +
                    " file holds one volume");
    switch (fmt) {
    case volume_format::npy:
        if (!parse_npy_header(*src, v, why) || !header_holds())
            return fail(why);
        break;
    case volume_format::nifti: {
        size_t avail = 0;
        // Peeking leaves the two gzip magic bytes in place, so gzip_source still sees the whole
        // stream. The contents decide, not the name: a .nii file that is really compressed is
        // inflated too. Fewer than two bytes fall through to the header parser.
        const unsigned char* p = src->peek(2, avail, why);
        if (p == nullptr)
            return fail(why);
        if (avail == 2 && p[0] == 0x1f && p[1] == 0x8b)
            src = gzip_source(std::move(src));
        if (!parse_nifti_header(*src, opt.frame, v, why) || !header_holds())
            return fail(why);
        break;
    }
    case volume_format::nrrd:
        if (!parse_nrrd_header(*src, v, why) || !header_holds())
            return fail(why);
        if (!v.data_file.empty()) {
            if (from_memory)
                return fail("a detached NRRD data file ('" + printable(v.data_file) + "') cannot be read from memory");
            const std::string data_path = data_file_path(path, v.data_file);
            // The header's content names this file: only a regular one is read, never a device
            // or FIFO that could block or never end.
            src = file_source(data_path, true, why);
            if (src == nullptr)
                return fail("data file '" + printable(data_path) + "': " + why);
            r->inputs_.push_back(resolved_path(data_path));
        }
        // Lines are dropped from the stored bytes, before any inflation, while a byte skip on gzip
        // data counts inflated bytes. Swapping these steps would change where the samples start.
        if (!skip_lines(*src, v.line_skip, why))
            return fail("line skip " + std::to_string(v.line_skip) + " runs past the end of the data (" + why + ")");
        if (v.byte_skip == -1) {
            const long long left = src->known_remaining();
            if (left < 0)
                return fail("byte skip -1 needs a data file whose size is known");
            // With 1100 bytes left and 1000 declared, the data starts 100 bytes on. When too few
            // are left, data_start is not moved and the size check below reports the truncation.
            if (left >= v.data_bytes)
                v.data_start = left - v.data_bytes;
        } else if (v.gzip) {
            src = gzip_source(std::move(src));
            v.data_start = v.byte_skip;
        } else {
            v.data_start = v.byte_skip;
        }
        break;
    case volume_format::raw:
    case volume_format::by_extension:
        if (!raw_layout(opt, v, why) || !header_holds())
            return fail(why);
        // A raw file has no header to contradict a wrong shape or type, so its size must match
        // exactly. If the size is unknown, as with a pipe, exact_end_ defers the test to the end
        // of read_next.
        if (src->known_remaining() >= 0 && src->known_remaining() != v.data_bytes)
            return fail("the raw file holds " + std::to_string(src->known_remaining()) + " bytes; " +
                        shape_text(v.info) + " " + v.info.dtype + " samples need " + std::to_string(v.data_bytes));
        r->exact_end_ = src->known_remaining() < 0;
        break;
    }
    v.info.format = volume_format_name(fmt);

    // A file whose size is known must hold all the data its header declares.
    const long long left = src->known_remaining();
    // Both left and data_start count from the current position, just past the header or any
    // dropped lines; adding at turns them into file offsets for the message. The second test
    // relies on the first, which ensures that left - data_start is not negative. Sources of
    // unknown size skip this, and a shortage shows up in the skip below or in read_next.
    if (left >= 0) {
        const long long at = src->position();
        if (left < v.data_start)
            return fail("the header puts the sample data at byte " + std::to_string(at + v.data_start) +
                        ", past the end of the file at byte " + std::to_string(at + left));
        if (left - v.data_start < v.data_bytes)
            return fail("truncated: the file holds " + std::to_string(left - v.data_start) + " of the " +
                        std::to_string(v.data_bytes) + " bytes of sample data its header declares");
    }
    if (!src->skip(v.data_start + v.frame_offset, why))
        return fail(is_corruption(why) ? why : "truncated: the data ends before the samples begin (" + why + ")");

    r->data_ = std::move(src);
    r->count_ = volume_sample_count(v.info);
    // Swapping is needed only when file and host disagree on byte order and an element has more
    // than one byte.
    r->swap_ = v.info.big_endian != host_big_endian && sample_type_size(v.type) > 1;
    return r;
}

std::string volume_reader::sample_position(long long index) const
{
    const volume_info& in = layout_->info;
    int order[3] = {0, 1, 2};
    // Peeling off the largest stride first works for either storage order. With strides 1, 4, 12,
    // index 17 gives z 1 with 5 left, then y 1 with 1 left, then x 1. Axes of at least two samples
    // keep the strides distinct.
    std::sort(order, order + 3, [&](int a, int b) { return in.strides[a] > in.strides[b]; });
    long long ijk[3];
    for (int a : order) {
        ijk[a] = index / in.strides[a];
        index %= in.strides[a];
    }
    return "(x " + std::to_string(ijk[0]) + ", y " + std::to_string(ijk[1]) + ", z " + std::to_string(ijk[2]) + ")";
}

bool volume_reader::read_next(float* out, long long count, std::string& error)
{
    if (failed_) {
        error = name_ + ": an earlier read failed";
        return false;
    }
    // Asking for too many samples is refused before anything is consumed and does not set failed_,
    // so the caller may retry with a smaller count.
    if (count < 0 || count > count_ - read_) {
        error = name_ + ": asked for " + std::to_string(count) + " samples, " + std::to_string(count_ - read_) +
                " are left";
        return false;
    }
    const volume_layout& v = *layout_;
    const long long esize = sample_type_size(v.type);
    // Unscaled integers need no check, as even the largest uint64 is well within float's range.
    // Floating-point input can carry NaN or infinity, and a float64 or a scaled value can also
    // grow too large for a float.
    const bool check = sample_type_is_float(v.type) || v.scaled;
    std::string why;
    while (count > 0) {
        // The integer division keeps each piece within max_piece bytes and made of whole elements.
        const long long piece = std::min(count, static_cast<long long>(byte_source::max_piece) / esize);
        const unsigned char* p = data_->take(static_cast<size_t>(piece * esize), why);
        if (p == nullptr) {
            failed_ = true;
            error = name_ + ": " + (is_corruption(why) ? why : "truncated sample data (" + why + ")");
            return false;
        }
        convert_samples(p, piece, v.type, swap_, v.scaled, v.slope, v.inter, out);
        if (check)
            for (long long i = 0; i < piece; ++i)
                if (!std::isfinite(out[i])) {
                    failed_ = true;
                    // read_ still counts only the pieces before this one, so adding i gives the
                    // sample's index in the whole volume. The piece has already been written to
                    // out by now, so out holds unusable values after a failure.
                    const long long index = read_ + i;
                    error = name_ + ": sample " + std::to_string(index) + " " + sample_position(index) + " is " +
                            (std::isnan(out[i]) ? "NaN" : "infinite") + "; a volume must hold finite values";
                    return false;
                }
        out += piece;
        count -= piece;
        read_ += piece;
    }
    // The frames after the chosen one must be there too, and a gzip stream intact to its end.
    if (read_ == count_ && !finished_) {
        // Set before the checks so that they run once; a failure among them is remembered by
        // failed_ instead. The call that delivers the last samples can thus return false although
        // out has been filled.
        finished_ = true;
        // What remains is the frames after the chosen one. With three frames of 48 bytes and the
        // second chosen, 144 - 48 - 48 leaves 48 bytes to skip.
        if (!data_->skip(v.data_bytes - v.frame_offset - count_ * esize, why)) {
            failed_ = true;
            error = name_ + ": " + (is_corruption(why) ? why : "truncated: the data ends before the last frame (" + why + ")");
            return false;
        }
        if (!data_->finish(why)) {
            failed_ = true;
            error = name_ + ": " + why;
            return false;
        }
        // A raw stream must end with its samples, as a raw file must have their size.
        size_t more = 0;
        // A null peek is a read error, explained by why, while a non-null one with more at 0 is
        // the clean end that a raw stream must reach.
        if (exact_end_ && (data_->peek(1, more, why) == nullptr || more != 0)) {
            failed_ = true;
            error = name_ + ": " + (more != 0 ? "the raw data runs on past the " + std::to_string(v.data_bytes) + " bytes " +
                                                    shape_text(v.info) + " " + v.info.dtype + " samples need"
                                              : why);
            return false;
        }
    }
    return true;
}

} // namespace io
} // namespace qelcuda
