// Volume file readers: fixtures written here in every format, element type and byte order read
// back to the same floats; layouts, frames, scaling, streams; every refusal with its message.
#include "test_support.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "fields/volume_data.hpp"
#include "io/output_file.hpp"
#include "io/printable.hpp"
#include "io/readers/volume_reader.hpp"

namespace {

using qelcuda::io::volume_format;
using qelcuda::io::volume_info;
using qelcuda::io::volume_open_options;
using qelcuda::io::volume_reader;

// Taken from the compiler's predefined byte-order macros, so the fixtures come out with the same
// bytes on either kind of host.
constexpr bool host_big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Appends the object bytes of v to s in the requested byte order. The uint16_t 0x0102 becomes 01
// 02 when big is true and 02 01 when it is false. T must be trivially copyable, since its bytes
// are taken with memcpy.
template <typename T>
void put(std::string& s, T v, bool big)
{
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    // Bytes start in host order, so they are reversed just when the requested order differs from
    // it. For one-byte types the reversal changes nothing.
    if (big != host_big)
        std::reverse(b, b + sizeof(T));
    s.append(reinterpret_cast<const char*>(b), sizeof(T));
}

// Compresses data into one complete gzip member with a single deflate call. The result has no
// slack at its end, which matters to the tests that cut or corrupt bytes counted back from the
// end, and members can be joined by plain concatenation.
std::string gzip(const std::string& data)
{
    z_stream z;
    // Zeroed zalloc, zfree and opaque make zlib use its default allocator; deflateInit2 reads
    // them, so the clearing has to come first.
    std::memset(&z, 0, sizeof z);
    // Window bits of 15 ask for the full 32 KiB window, and adding 16 selects the gzip wrapper
    // (header, CRC-32 and length) in place of the zlib one.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound depends on the parameters set by deflateInit2, so it is asked after it. It
    // gives room enough for the whole output in one call; the 64 bytes are extra.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    // zlib's next_in is a non-const pointer by default, hence the const_cast; deflate only reads
    // from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // avail_in is a uInt, so the input has to fit that type; the largest fixture here is under 2
    // MB.
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    // With all the input present and enough output space, Z_FINISH must end the stream in this one
    // call. Another return value would mean that the member lacks its trailer.
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Drops the unused tail of the buffer. Left in place, its zero bytes would follow the gzip
    // trailer and shift the offsets that tests count from the end.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Creates or truncates path and writes the bytes unchanged. The stream closes when the function
// returns, so a reader opened afterwards sees the whole file. On a FIFO the open waits for a
// reader, so those callers run this on a thread of its own.
void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- element types: names in each format, and encoders ----

// Bit patterns that fill every byte, the type's extremes first.
template <typename T>
T wide_value(int i)
{
    // A plain if, so both branches compile for every T. The decimal exponent cycles through -3 to
    // 3: i = 0 gives -0.5 * 10^-3 = -0.0005, i = 5 gives 0, and i = 6 gives 0.1 * 10^3 = 100. All
    // of these lie well inside the range of float.
    if (std::is_floating_point<T>::value)
        return static_cast<T>((i - 5) * 0.1 * std::pow(10.0, i % 7 - 3));
    // For unsigned types the minimum is 0, so their first element is all zero bits; for int16_t it
    // is -32768, where just the top bit is set.
    if (i == 0)
        return std::numeric_limits<T>::min();
    if (i == 1)
        return std::numeric_limits<T>::max();
    // Unsigned multiplication wraps modulo 2^64, so the pattern depends on i alone and repeats
    // from run to run without a random generator.
    uint64_t r = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
    // Folds high bits into the low ones, because the narrow types keep only part of r.
    r ^= r >> 29;
    T v;
    // Takes the first sizeof(T) bytes of r in memory, so T may be at most 8 bytes wide. Which
    // bytes those are depends on the host, but the file bytes and the expected float both derive
    // from this same v.
    std::memcpy(&v, &r, sizeof(T));
    return v;
}

// One element type: its spelling in each format, and the two encoders instantiated for its C++
// type. The tests loop over rows of this struct, so the type has to be hidden behind plain
// function pointers.
struct dtype_case {
    // Also the spelling that volume_info::dtype is expected to report and that the raw format
    // takes as raw_dtype.
    const char* name;
    // Without the byte-order character, which npy_descr puts in front.
    const char* npy;
    // The code stored in the NIfTI header's datatype field.
    int nifti;
    // The rows mix short names, C type names and joined ones ("uchar", "long long", "ulonglong"),
    // so that several NRRD spellings are exercised.
    const char* nrrd;
    int size;
    // Casts values, already in file order, to the element type and returns their bytes.
    std::string (*encode)(const std::vector<double>& values, bool big);
    // Appends n wide_value elements to bytes and their float values to expect. Both are appended
    // to, so callers pass them in empty.
    void (*wide)(int n, bool big, std::string& bytes, std::vector<float>& expect);
};

// The cast must be in range for T, because converting an out-of-range double to an integer type is
// undefined. The shared shapes keep to whole numbers from 0 to 100, which even int8 holds exactly.
template <typename T>
std::string encode_as(const std::vector<double>& values, bool big)
{
    std::string s;
    for (double v : values)
        put(s, static_cast<T>(v), big);
    return s;
}

// Builds the file bytes and the expected floats from the same values in one pass, so the two stay
// index for index in step.
template <typename T>
void wide_as(int n, bool big, std::string& bytes, std::vector<float>& expect)
{
    for (int i = 0; i < n; ++i) {
        const T v = wide_value<T>(i);
        put(bytes, v, big);
        // One direct conversion from T, rounded once, is the result demanded of the reader. The
        // largest uint32, 4294967295, becomes 4294967296.0f, for example.
        expect.push_back(static_cast<float>(v));
    }
}

// Derives the size and both encoders from the one T, so the columns of a row cannot disagree with
// each other.
#define QELCU_DTYPE(T, name, npy, nifti, nrrd) {name, npy, nifti, nrrd, sizeof(T), encode_as<T>, wide_as<T>}
// The order matters: tests name rows by index, namely 0 int8, 1 uint8, 2 int16, 4 int32, 5 uint32
// and 9 float64. Add new types at the end, or those tests silently change their element type.
const dtype_case dtypes[] = {
    QELCU_DTYPE(int8_t, "int8", "i1", 256, "int8"),          QELCU_DTYPE(uint8_t, "uint8", "u1", 2, "uchar"),
    QELCU_DTYPE(int16_t, "int16", "i2", 4, "short"),         QELCU_DTYPE(uint16_t, "uint16", "u2", 512, "ushort"),
    QELCU_DTYPE(int32_t, "int32", "i4", 8, "int"),           QELCU_DTYPE(uint32_t, "uint32", "u4", 768, "uint"),
    QELCU_DTYPE(int64_t, "int64", "i8", 1024, "long long"),  QELCU_DTYPE(uint64_t, "uint64", "u8", 1280, "ulonglong"),
    QELCU_DTYPE(float, "float32", "f4", 16, "float"),        QELCU_DTYPE(double, "float64", "f8", 64, "double"),
};
#undef QELCU_DTYPE

// ---- format writers ----

std::string npy_file(int version, const std::string& descr, bool fortran, const std::string& shape,
                     const std::string& data)
{
    // descr and shape are pasted in unescaped, which the refusal tests use. A descr of "|u1',
    // 'extra': 'x" closes its quote early and adds a second key, and a shape of "[2, 3, 4]" makes
    // a dict that is not valid.
    std::string dict = "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
                       ", 'shape': " + shape + ", }";
    // The bytes before the dict: 6 of magic, 2 of version, then a length field of 2 bytes in
    // version 1 and of 4 bytes from version 2 on.
    const size_t pre = version == 1 ? 10 : 12;
    // Pads with spaces until prefix, dict and closing newline fill a multiple of 64 bytes. For
    // "|u1" in C order with shape (2, 3, 4) the dict has 62 characters; 10 + 62 + 1 = 73, so 55
    // spaces bring the samples to byte 128.
    while ((pre + dict.size() + 1) % 64 != 0)
        dict.push_back(' ');
    // The newline belongs to the header and is counted in the length written below, so it must be
    // added before that length is taken.
    dict.push_back('\n');
    std::string s = "\x93NUMPY";
    // The major version, followed by a minor version of 0. It lands at byte 6, which is the byte
    // the version refusal test overwrites.
    s.push_back(static_cast<char>(version));
    s.push_back(0);
    // The length is little-endian whatever the byte order of the samples, hence the fixed false;
    // only its width changes with the version.
    if (version == 1)
        put(s, static_cast<uint16_t>(dict.size()), false);
    else
        put(s, static_cast<uint32_t>(dict.size()), false);
    return s + dict + data;
}

// One-byte types get '|', so the big flag leaves no trace in their files; int16 gives ">i2" or
// "<i2". This is why the reader is expected to report big_endian as false for them.
std::string npy_descr(const dtype_case& t, bool big)
{
    return std::string(t.size == 1 ? "|" : big ? ">" : "<") + t.npy;
}

// Writes {7, 6, 5} as "(7, 6, 5)". The axis order is x, y, z for C and Fortran files alike; only
// fortran_order tells which axis runs fastest.
std::string shape_tuple(const long long dims[3])
{
    return "(" + std::to_string(dims[0]) + ", " + std::to_string(dims[1]) + ", " + std::to_string(dims[2]) + ")";
}

// The header values the tests vary. The defaults make a well-formed float32 header with no scaling
// and no orientation, but with axes of length 1, which are too thin for a volume, so each user
// sets dim before expecting a file to open.
struct nifti_fields {
    int sizeof_hdr = 348;
    // dim[0] is the number of axes and dim[1] to dim[7] are their lengths, the first running
    // fastest.
    int dim[8] = {3, 1, 1, 1, 1, 1, 1, 1};
    int datatype = 16;
    // Stored in the header's pixdim[0] slot; the pixdim array below therefore begins at the
    // header's pixdim[1].
    float qfac = 1;
    float pixdim[3] = {1, 1, 1};
    // The 348 header bytes plus the 4 bytes of the extension flag. It is a float in the NIfTI-1
    // layout.
    float vox_offset = 352;
    // A slope of 0 means that the samples are not scaled, whatever inter holds.
    float slope = 0, inter = 0;
    // A code of 0 switches its transform off; with both at 0, pixdim alone gives the geometry.
    int qform_code = 0, sform_code = 0;
    // The b, c and d parts of a unit quaternion. The a part is not stored and follows as sqrt(1 -
    // b*b - c*c - d*d).
    float quatern[3] = {0, 0, 0};
    float qoffset[3] = {0, 0, 0};
    float srow[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    // Must have three characters, because the terminating zero is copied as the fourth byte of the
    // field.
    const char* magic = "n+1";
};

// The 348-byte header and the extension bytes up to vox_offset.
std::string nifti_header(const nifti_fields& f, bool big)
{
    // Fields that are not set below stay zero.
    std::string h(348, '\0');
    // Overwrites bytes in place at a header offset. The width is that of the argument's type, so
    // the casts at the calls choose it: an int passed where int16_t belongs would run over the
    // next field.
    auto at = [&](size_t pos, auto v) {
        std::string b;
        put(b, v, big);
        h.replace(pos, b.size(), b);
    };
    at(0, static_cast<int32_t>(f.sizeof_hdr));
    for (int k = 0; k < 8; ++k)
        at(40 + 2 * k, static_cast<int16_t>(f.dim[k]));
    at(70, static_cast<int16_t>(f.datatype));
    at(76, f.qfac);
    for (int a = 0; a < 3; ++a)
        at(80 + 4 * a, f.pixdim[a]);
    at(108, f.vox_offset);
    at(112, f.slope);
    at(116, f.inter);
    at(252, static_cast<int16_t>(f.qform_code));
    at(254, static_cast<int16_t>(f.sform_code));
    for (int a = 0; a < 3; ++a) {
        at(256 + 4 * a, f.quatern[a]);
        at(268 + 4 * a, f.qoffset[a]);
        // Each srow row takes 16 bytes: x starts at 280, y at 296 and z at 312.
        for (int c = 0; c < 4; ++c)
            at(280 + 16 * a + 4 * c, f.srow[a][c]);
    }
    std::memcpy(&h[344], f.magic, 4);
    // Adds the bytes between the header and the samples: 4 for an offset of 352, 20 for 368. The
    // absurd offsets of the refusal tests (100 and 1e6) add nothing, so those files are 348 + 24 =
    // 372 bytes long, the figure one of the expected messages quotes.
    if (f.vox_offset > 348 && f.vox_offset < 4096)
        h.append(static_cast<size_t>(f.vox_offset) - 348, '\0');
    return h;
}

// The base of most NIfTI cases: 2 x 3 x 4 samples of uint8, so 24 bytes of data.
nifti_fields nifti_u8_234()
{
    nifti_fields f;
    f.dim[1] = 2, f.dim[2] = 3, f.dim[3] = 4;
    f.datatype = 2;
    return f;
}

// The lengths are stored as int16_t, so an axis may have at most 32767 samples.
std::string nifti_file(const dtype_case& t, bool big, const long long dims[3], const std::string& data)
{
    nifti_fields f;
    for (int a = 0; a < 3; ++a)
        f.dim[1 + a] = static_cast<int>(dims[a]);
    f.datatype = t.nifti;
    return nifti_header(f, big) + data;
}

// Returns the header without the blank line that ends it. Callers can thus append more fields,
// then add "\n" and the samples for an attached file, or leave the blank line out for a detached
// one. The endian field is written even for one-byte types.
std::string nrrd_header(const dtype_case& t, bool big, const long long dims[3], const std::string& encoding,
                        const std::string& extra = "")
{
    return "NRRD0004\n# written by the test\ntype: " + std::string(t.nrrd) + "\ndimension: 3\nsizes: " +
           std::to_string(dims[0]) + " " + std::to_string(dims[1]) + " " + std::to_string(dims[2]) +
           "\nendian: " + (big ? "big" : "little") + "\nencoding: " + encoding + "\n" + extra;
}

// Writes the samples (already in the writer's order) and returns the path to open.
struct format_writer {
    const char* name;
    // Whether x is the slowest axis in the file. It has to match what write declares, since it
    // picks both the order the samples are generated in and the strides expected from the reader.
    bool c_order;
    // Only write_raw fills opt, because a raw file has no header to state its own layout. The
    // options must therefore be passed to open after write has run.
    std::string (*write)(const std::string& dir, const dtype_case& t, bool big, const long long dims[3],
                         const std::string& data, volume_open_options& opt);
};

// Version and order are template parameters, so that each combination is a function of its own
// that fits the plain pointer in format_writer.
template <int version, bool fortran>
std::string write_npy(const std::string& dir, const dtype_case& t, bool big, const long long dims[3],
                      const std::string& data, volume_open_options&)
{
    const std::string path = dir + "/v.npy";
    write_file(path, npy_file(version, npy_descr(t, big), fortran, shape_tuple(dims), data));
    return path;
}

std::string write_nii(const std::string& dir, const dtype_case& t, bool big, const long long dims[3],
                      const std::string& data, volume_open_options&)
{
    const std::string path = dir + "/v.nii";
    write_file(path, nifti_file(t, big, dims, data));
    return path;
}

// The header and the samples are compressed together as one stream, so even the header can be read
// only by inflating.
std::string write_nii_gz(const std::string& dir, const dtype_case& t, bool big, const long long dims[3],
                         const std::string& data, volume_open_options&)
{
    const std::string path = dir + "/v.nii.gz";
    write_file(path, gzip(nifti_file(t, big, dims, data)));
    return path;
}

// The added newline is the blank line that ends the header; the samples start right after it.
std::string write_nrrd(const std::string& dir, const dtype_case& t, bool big, const long long dims[3],
                       const std::string& data, volume_open_options&)
{
    const std::string path = dir + "/v.nrrd";
    write_file(path, nrrd_header(t, big, dims, "raw") + "\n" + data);
    return path;
}

// Here the header stays plain text and the gzip stream begins after the blank line, unlike in
// .nii.gz.
std::string write_nrrd_gz(const std::string& dir, const dtype_case& t, bool big, const long long dims[3],
                          const std::string& data, volume_open_options&)
{
    const std::string path = dir + "/v.nrrd";
    write_file(path, nrrd_header(t, big, dims, "gzip") + "\n" + gzip(data));
    return path;
}

// The header names v.raw without a directory, so the reader has to look for it beside the header
// and not in the working directory.
std::string write_nhdr(const std::string& dir, const dtype_case& t, bool big, const long long dims[3],
                       const std::string& data, volume_open_options&)
{
    const std::string path = dir + "/v.nhdr";
    write_file(path, nrrd_header(t, big, dims, "raw", "data file: v.raw\n"));
    write_file(dir + "/v.raw", data);
    return path;
}

// Uses the other spellings, "gz" and "datafile", and gives the data file with its directory in
// front, so this path form is covered as well.
std::string write_nhdr_gz(const std::string& dir, const dtype_case& t, bool big, const long long dims[3],
                          const std::string& data, volume_open_options&)
{
    const std::string path = dir + "/v.nhdr";
    write_file(path, nrrd_header(t, big, dims, "gz", "datafile: " + dir + "/v.raw.gz\n"));
    write_file(dir + "/v.raw.gz", gzip(data));
    return path;
}

// The layout travels in opt alone. Nothing in the file could contradict a wrong value except its
// size.
std::string write_raw(const std::string& dir, const dtype_case& t, bool big, const long long dims[3],
                      const std::string& data, volume_open_options& opt)
{
    const std::string path = dir + "/v.dat";
    write_file(path, data);
    for (int a = 0; a < 3; ++a)
        opt.raw_dims[a] = dims[a];
    opt.raw_dtype = t.name;
    opt.raw_big_endian = big;
    return path;
}

// The versions and orders of .npy are spread over four rows instead of all six combinations. For
// the .npy rows c_order is the opposite of the fortran argument, and the other formats store x
// fastest.
const format_writer writers[] = {
    {"npy v1 C", true, write_npy<1, false>},   {"npy v1 Fortran", false, write_npy<1, true>},
    {"npy v2 C", true, write_npy<2, false>},   {"npy v3 Fortran", false, write_npy<3, true>},
    {"nii", false, write_nii},                 {"nii.gz", false, write_nii_gz},
    {"nrrd raw", false, write_nrrd},           {"nrrd gzip", false, write_nrrd_gz},
    {"nhdr raw", false, write_nhdr},           {"nhdr gzip", false, write_nhdr_gz},
    {"raw", false, write_raw},
};

// ---- analytic fixtures ----

// A sampled sphere and a box-shaped step, as integers 0..100 that every element type holds.
double sphere(long long i, long long j, long long k)
{
    // The centre (3, 2.5, 2) is the middle of the 7 x 6 x 5 grid that the tests use. It lies
    // between two samples in y, so the highest value is at distance 0.5.
    const double d = std::sqrt((i - 3.0) * (i - 3.0) + (j - 2.5) * (j - 2.5) + (k - 2.0) * (k - 2.0));
    // Rounding and clamping give whole numbers that need no sign. The sample (3, 2, 2) is 100 - 15
    // = 85, and the corner (0, 0, 0) at distance 4.39 would be negative and becomes 0.
    return std::max(0.0, std::round(100.0 - 30.0 * d));
}

// The bounds differ from axis to axis, so a reader that swaps axes puts the step in the wrong
// place.
double box_step(long long i, long long j, long long k)
{
    return (i >= 2 && i <= 4 && j >= 1 && j <= 3 && k >= 1 && k <= 2) ? 100.0 : 0.0;
}

// The function's values in file order: x slowest (C order) or x fastest.
std::vector<double> file_order(double (*f)(long long, long long, long long), const long long d[3], bool c_order)
{
    std::vector<double> v;
    // For dims 7, 6, 5 the sample (1, 0, 0) is element 30 in C order, after 6 * 5 samples of the x
    // = 0 plane, and element 1 in the other order.
    if (c_order) {
        for (long long i = 0; i < d[0]; ++i)
            for (long long j = 0; j < d[1]; ++j)
                for (long long k = 0; k < d[2]; ++k)
                    v.push_back(f(i, j, k));
    } else {
        for (long long k = 0; k < d[2]; ++k)
            for (long long j = 0; j < d[1]; ++j)
                for (long long i = 0; i < d[0]; ++i)
                    v.push_back(f(i, j, k));
    }
    return v;
}

// Reads every sample in pieces of the given size.
bool read_all(volume_reader& r, long long piece, std::vector<float>& out, std::string& error)
{
    // The -1 fill marks samples that a read reported as done but did not write; the sphere and the
    // box never hold -1.
    out.assign(static_cast<size_t>(r.sample_count()), -1.0f);
    // The last request is cut to what is left: 210 samples in pieces of 11 are 19 full pieces and
    // then one sample. piece must be positive, or the loop would not advance.
    for (long long at = 0; at < r.sample_count(); at += piece)
        if (!r.read_next(out.data() + at, std::min(piece, r.sample_count() - at), error))
            return false;
    return true;
}

class VolumeReaders : public qelcu_test::TempDirTest {};

// Writes every shape with every writer, element type and byte order, and checks both the reported
// layout and each sample. The file names repeat from one combination to the next, so each write
// replaces the file before it.
TEST_F(VolumeReaders, EveryFormatTypeAndByteOrderReadsTheSameSamples)
{
    const long long dims[3] = {7, 6, 5};
    const struct {
        const char* name;
        double (*f)(long long, long long, long long);
    } shapes[] = {{"sphere", sphere}, {"box step", box_step}};
    for (const auto& shape : shapes)
        for (const format_writer& w : writers)
            for (const dtype_case& t : dtypes)
                for (bool big : {false, true}) {
                    // Without the trace a failure in these nested loops would not tell which
                    // combination it came from.
                    SCOPED_TRACE(std::string(shape.name) + ", " + w.name + ", " + t.name + (big ? ", big" : ", little"));
                    volume_open_options opt;
                    const std::string path =
                        w.write(dir_, t, big, dims, t.encode(file_order(shape.f, dims, w.c_order), big), opt);
                    std::string error;
                    auto r = volume_reader::open(path, opt, error);
                    ASSERT_NE(r, nullptr) << error;
                    const volume_info& in = r->info();
                    EXPECT_EQ(in.dtype, t.name);
                    // Byte order has no meaning for one-byte elements, so false is expected for
                    // them even when big was asked for.
                    EXPECT_EQ(in.big_endian, big && t.size > 1);
                    // Indexed by c_order. The first row has x fastest, with y stepping over 7 and
                    // z over 7 * 6 = 42; the second has z fastest, with y stepping over 5 and x
                    // over 6 * 5 = 30.
                    const long long want_strides[2][3] = {{1, 7, 42}, {30, 5, 1}};
                    for (int a = 0; a < 3; ++a) {
                        EXPECT_EQ(in.dims[a], dims[a]);
                        EXPECT_EQ(in.strides[a], want_strides[w.c_order][a]);
                    }
                    std::vector<float> out;
                    // Pieces of 11 do not line up with rows of 7 or 5, so the requests start and
                    // stop in the middle of rows.
                    ASSERT_TRUE(read_all(*r, 11, out, error)) << error;
                    // Mismatches are counted and checked once, which keeps a broken combination to
                    // one failure instead of up to 210.
                    long long bad = 0;
                    // Looks each sample up through the reported strides, so this also proves that
                    // the strides fit the data order.
                    for (long long i = 0; i < dims[0]; ++i)
                        for (long long j = 0; j < dims[1]; ++j)
                            for (long long k = 0; k < dims[2]; ++k)
                                bad += out[i * in.strides[0] + j * in.strides[1] + k * in.strides[2]] !=
                                       static_cast<float>(shape.f(i, j, k));
                    EXPECT_EQ(bad, 0);
                }
}

TEST_F(VolumeReaders, FullWidthValuesKeepEveryByteInEveryFormat)
{
    // Values that fill every byte of the element catch swapped or misplaced high bytes.
    const long long dims[3] = {3, 2, 2};
    for (const format_writer& w : writers)
        for (const dtype_case& t : dtypes)
            for (bool big : {false, true}) {
                SCOPED_TRACE(std::string(w.name) + ", " + t.name + (big ? ", big" : ", little"));
                std::string bytes;
                std::vector<float> expect;
                // Twelve elements fill the 3 x 2 x 2 volume. The comparison is in file order, so
                // the values need no arranging for C or Fortran layouts.
                t.wide(12, big, bytes, expect);
                volume_open_options opt;
                const std::string path = w.write(dir_, t, big, dims, bytes, opt);
                std::string error;
                auto r = volume_reader::open(path, opt, error);
                ASSERT_NE(r, nullptr) << error;
                std::vector<float> out;
                // Requests of 5, 5 and 2 samples, so a wide element is also read at the start of a
                // later request.
                ASSERT_TRUE(read_all(*r, 5, out, error)) << error;
                EXPECT_EQ(qelcu_test::count_mismatches(out, expect), 0);
            }
}

// The index-to-world transform of each format, and the far corner (the last sample) where the
// format's formula puts it: NIfTI's sform over its qform over pixdim alone, NRRD's space
// directions over its spacings.
TEST_F(VolumeReaders, WorldTransformOfEachFormat)
{
    // The far corner of this volume is the sample (1, 2, 3), the index that the expected corners
    // below are computed from.
    const long long dims[3] = {2, 3, 4};
    const std::string data = dtypes[1].encode(std::vector<double>(24, 7.0), false);
    nifti_fields pixdim_only = nifti_u8_234(), qform_z = nifti_u8_234(), qform_diagonal = nifti_u8_234(),
                 sform = nifti_u8_234();
    pixdim_only.pixdim[0] = 2.5f, pixdim_only.pixdim[1] = -0.5f, pixdim_only.pixdim[2] = 0.0f;   // negative: its size; zero: unset
    pixdim_only.qoffset[0] = 99, pixdim_only.srow[0][3] = 99;                                    // not used without a code
    // 90 degrees about z (x to y, y to -x), qfac -1 mirrors k.
    qform_z.qform_code = 1;
    // The k column is multiplied by -1, so the expected matrix has -4 in z and the far corner lies
    // at 30 - 3 * 4 = 18.
    qform_z.qfac = -1;
    // With d = sqrt(0.5), a is also sqrt(0.5), the half-angle values of a 90 degree turn. With the
    // pixdims below, i steps by 2 along y and j by -3 along x, which puts the far corner at x = 10
    // - 2 * 3 = 4 and y = 20 + 2 = 22.
    qform_z.quatern[2] = static_cast<float>(std::sqrt(0.5));
    qform_z.pixdim[0] = 2, qform_z.pixdim[1] = 3, qform_z.pixdim[2] = 4;
    qform_z.qoffset[0] = 10, qform_z.qoffset[1] = 20, qform_z.qoffset[2] = 30;
    // 120 degrees about (1,1,1): i to y, j to z, k to x.
    qform_diagonal.qform_code = 2;
    // The stored parts leave a = sqrt(1 - 0.75) = 0.5, whose half angle is 60 degrees, and so a
    // turn of 120.
    qform_diagonal.quatern[0] = qform_diagonal.quatern[1] = qform_diagonal.quatern[2] = 0.5f;
    qform_diagonal.pixdim[0] = 1, qform_diagonal.pixdim[1] = 2, qform_diagonal.pixdim[2] = 3;
    // An oblique sform with x flipped; the qform beside it is ignored.
    sform = qform_z;
    // The qform fields copied from qform_z stay set, so the case fails if the reader prefers them.
    // The rows below put the far corner at x = -2 + 64 = 62, y = 1 + 0.75 - 10 = -8.25 and z =
    // -0.5 + 1.5 + 5 = 6.
    sform.sform_code = 1;
    const float rows[3][4] = {{-2, 0, 0, 64}, {0, 0.5f, 0.25f, -10}, {0, -0.25f, 0.5f, 5}};
    std::memcpy(sform.srow, rows, sizeof rows);
    const std::string nrrd_base = nrrd_header(dtypes[1], false, dims, "raw");
    struct world_case {
        const char* name;
        std::string file, bytes;
        // Rows are world axes and columns are index axes; the fourth column is the world position
        // of sample (0, 0, 0).
        double m[3][4];
        double far_corner[3];   // sample (1, 2, 3)
        // True for the cases with a positive diagonal matrix. A mirrored axis, such as the spacing
        // of -2, counts as not aligned.
        bool aligned;
        const char* space;
    } cases[] = {
        {"npy", "w.npy", npy_file(1, "|u1", false, "(2, 3, 4)", data), {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
         {1, 2, 3}, true, ""},
        {"nifti pixdim alone", "w.nii", nifti_header(pixdim_only, false) + data,
         {{2.5, 0, 0, 0}, {0, 0.5, 0, 0}, {0, 0, 1, 0}}, {2.5, 1, 3}, true, "RAS"},
        {"nifti qform about z, qfac -1", "w.nii", nifti_header(qform_z, true) + data,
         {{0, -3, 0, 10}, {2, 0, 0, 20}, {0, 0, -4, 30}}, {4, 22, 18}, false, "RAS"},
        {"nifti qform about the diagonal", "w.nii", nifti_header(qform_diagonal, false) + data,
         {{0, 0, 3, 0}, {1, 0, 0, 0}, {0, 2, 0, 0}}, {9, 1, 4}, false, "RAS"},
        {"nifti sform over qform", "w.nii", nifti_header(sform, false) + data,
         {{-2, 0, 0, 64}, {0, 0.5, 0.25, -10}, {0, -0.25, 0.5, 5}}, {62, -8.25, 6}, false, "RAS"},
        {"nrrd spacings", "w.nrrd", nrrd_base + "spacings: 0.25 -2 nan\n\n" + data,
         {{0.25, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, 1, 0}}, {0.25, -4, 3}, false, ""},
        {"nrrd spacings and origin", "w.nrrd", nrrd_base + "spacings: 0.5 2 4\nspace origin: (1,2,3)\n\n" + data,
         {{0.5, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 4, 3}}, {1.5, 6, 15}, true, ""},
        {"nrrd space directions", "w.nrrd",
         nrrd_base + "space: RAS\nspace directions: (0,3,4) ( 0.5 , 0 , 0 ) none\nspace origin: (1.5,-2,3e1)\n\n" + data,
         {{0, 0.5, 0, 1.5}, {3, 0, 0, -2}, {4, 0, 1, 30}}, {2.5, 1, 37}, false, "RAS"},
        {"raw", "w.dat", data, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {1, 2, 3}, true, ""},
    };
    for (const world_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir_ + "/" + c.file, c.bytes);
        volume_open_options opt;
        // Set for each case, although only the raw file depends on it; the others state dims and
        // type in their own headers.
        opt.raw_dims[0] = 2, opt.raw_dims[1] = 3, opt.raw_dims[2] = 4;
        opt.raw_dtype = "uint8";
        std::string error;
        auto r = volume_reader::open(dir_ + "/" + c.file, opt, error);
        ASSERT_NE(r, nullptr) << error;
        const volume_info& in = r->info();
        // A tolerance is needed because the quaternion and pixdim values passed through float on
        // their way into the header.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                EXPECT_NEAR(in.to_world[row][col], c.m[row][col], 1e-6) << "row " << row << ", column " << col;
        const double far[3] = {1, 2, 3};
        double w[3];
        qelcuda::io::volume_index_to_world(in, far, w);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(w[a], c.far_corner[a], 1e-5) << "axis " << a;
            // The spacing of an axis is the length of its column, so it is positive even when the
            // axis is mirrored. The direction (0,3,4) has a spacing of 5.
            EXPECT_NEAR(in.spacing[a], std::sqrt(c.m[0][a] * c.m[0][a] + c.m[1][a] * c.m[1][a] + c.m[2][a] * c.m[2][a]), 1e-6);
            // Compared exactly, since the offsets in the cases are values that float holds without
            // rounding.
            EXPECT_EQ(in.origin[a], c.m[a][3]);
        }
        EXPECT_EQ(in.axis_aligned, c.aligned);
        EXPECT_EQ(in.space, c.space);
    }
}

// Extents that no box could have are refused from the header, as --box refuses them; with
// index coordinates the same files open with the identity.
TEST_F(VolumeReaders, ExtentsABoxCouldNotHaveAreRefused)
{
    const long long d434[3] = {4, 3, 4};
    const std::string data(48, '\x01');
    const std::string nrrd_base = nrrd_header(dtypes[1], false, d434, "raw");
    // Makes a 4 x 3 x 4 file, applies one change to its header and appends the 48 samples. The
    // callers' lambdas capture nothing, so they convert to the plain function pointer.
    auto nifti = [&](void (*change)(nifti_fields&)) {
        nifti_fields f = nifti_u8_234();
        f.dim[1] = 4;
        change(f);
        return nifti_header(f, false) + data;
    };
    // An extent runs from the first to the last sample, so 4 samples make 3 steps: 3 * 3e38 = 9e38
    // is beyond float although the spacing itself fits. At 1e30 a few units vanish in rounding, so
    // both ends are the same float. In the planar case the third direction (1,2,1) is the sum of
    // the other two.
    const struct {
        const char* name;
        const char* file;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"nrrd spacing 1e300", "a.nrrd", nrrd_base + "spacings: 1e300 1 1\n\n" + data,
         "the sample spacing along x (1e+300) is outside the range of float"},
        {"nrrd spacing 1e-300", "b.nrrd", nrrd_base + "spacings: 1 1e-300 1\n\n" + data,
         "the sample spacing along y (1e-300) is outside the range of float"},
        {"nrrd spacing 0", "c.nrrd", nrrd_base + "spacings: 1 1 0\n\n" + data, "the sample spacing along z (0) is zero"},
        {"nrrd origin 1e300", "d.nrrd", nrrd_base + "spacings: 1 1 1\nspace origin: (1e300,0,0)\n\n" + data,
         "the volume's x extent (1e+300 to 1e+300) overflows a float"},
        {"nrrd origin beyond float precision", "e.nrrd", nrrd_base + "space origin: (0,1e30,0)\n\n" + data,
         "the volume's y extent (1e+30 to 1e+30) is flat in float"},
        {"nrrd directions in a plane", "f.nrrd",
         nrrd_base + "space directions: (1,1,0) (0,1,1) (1,2,1)\n\n" + data,
         "the index-to-world transform is degenerate: its three axes do not span a volume"},
        {"nrrd infinite direction", "g.nrrd", nrrd_base + "space directions: (1,0,0) (0,inf,0) (0,0,1)\n\n" + data,
         "the index-to-world transform holds inf"},
        {"nifti pixdim 3e38", "a.nii", nifti([](nifti_fields& f) { f.pixdim[0] = 3e38f; }),
         "the volume's x extent (0 to 9e+38) overflows a float"},
        {"nifti sform with NaN", "b.nii",
         nifti([](nifti_fields& f) { f.sform_code = 1, f.srow[1][2] = std::nanf(""); }), "the index-to-world transform holds nan"},
        {"nifti flat sform", "c.nii", nifti([](nifti_fields& f) { f.sform_code = 1, f.srow[2][2] = 0; }),
         "the sample spacing along z (0) is zero"},
        {"nifti qoffset beyond float precision", "d.nii", nifti([](nifti_fields& f) { f.qform_code = 1, f.qoffset[2] = 1e30f; }),
         "the volume's z extent (1e+30 to 1e+30) is flat in float"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/" + c.file;
        write_file(path, c.bytes);
        std::string error;
        EXPECT_EQ(volume_reader::open(path, {}, error), nullptr);
        // The whole message is compared, so it must hold the path and the reason and nothing else.
        EXPECT_EQ(error, path + ": " + c.error);
        volume_open_options index;
        // The same file is opened again with index coordinates, which shows that the refusal came
        // from the geometry and not from the samples or the rest of the header.
        index.coords = qelcuda::io::volume_coords::index;
        auto r = volume_reader::open(path, index, error);
        ASSERT_NE(r, nullptr) << error;
        EXPECT_TRUE(r->info().axis_aligned);
        // Index coordinates belong to no world space, so the name is empty even for the NIfTI
        // files.
        EXPECT_EQ(r->info().space, "");
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(r->info().spacing[a], 1.0);
            EXPECT_EQ(r->info().origin[a], 0.0);
        }
    }

    // An array's spacing and origin are held to the same rule.
    qelcuda::fields::volume_data v;
    const std::vector<float> samples(48, 1.0f);
    // x fastest for dims 4, 3, 4: y steps over 4 samples and z over 4 * 3 = 12.
    const long long strides[3] = {1, 4, 12};
    const double huge[3] = {2e38, 1, 1}, fine[3] = {0.5, 1, 2}, origin[3] = {0, 0, 0};
    std::string error;
    // 2e38 fits a float, but the three steps between the four x samples add up to 6e38, which does
    // not.
    EXPECT_FALSE(v.load_array(samples.data(), d434, strides, huge, origin, error));
    EXPECT_EQ(error, "the volume's x extent (0 to 6e+38) overflows a float");
    ASSERT_TRUE(v.borrow_array(samples.data(), d434, strides, fine, origin, error)) << error;
    // The third spacing arrives on the diagonal of the transform, so array input gets the same
    // kind of geometry as a file.
    EXPECT_EQ(v.info().to_world[2][2], 2.0);
    EXPECT_TRUE(v.info().axis_aligned);
}

// A 4-D NIfTI file of three frames, frame f holding 100*f + its element index.
std::string four_d_nifti(const nifti_fields& base, bool big, std::vector<std::vector<float>>& frames)
{
    std::string s = nifti_header(base, big);
    // Drops whatever the caller's vector held and leaves three empty frames to append to.
    frames.assign(3, {});
    for (int f = 0; f < 3; ++f)
        for (int e = 0; e < 24; ++e) {
            // Element 5 of frame 2 is 205. Frames are 100 apart and have 24 elements, so no value
            // occurs in two frames and a wrong frame offset always shows. base has to declare
            // int16 data of this size.
            put(s, static_cast<int16_t>(100 * f + e), big);
            frames[f].push_back(static_cast<float>(100 * f + e));
        }
    return s;
}

TEST_F(VolumeReaders, NiftiFramesOfAFourDimensionalFile)
{
    nifti_fields f;
    f.dim[0] = 4, f.dim[1] = 2, f.dim[2] = 3, f.dim[3] = 4, f.dim[4] = 3;
    f.datatype = 4;
    // The samples start at 368 and a frame has 24 * 2 = 48 bytes, so frame k begins at 368 + 48 *
    // k.
    f.vox_offset = 368;   // with 16 bytes of extension
    std::vector<std::vector<float>> frames;
    const std::string file = four_d_nifti(f, true, frames);
    write_file(dir_ + "/f.nii", file);
    write_file(dir_ + "/f.nii.gz", gzip(file));
    for (const char* name : {"/f.nii", "/f.nii.gz"})
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(std::string(name) + " frame " + std::to_string(k));
            volume_open_options opt;
            // Frames count from 0, and the reader is expected to deliver just the 24 samples of
            // the chosen one.
            opt.frame = k;
            std::string error;
            auto r = volume_reader::open(dir_ + name, opt, error);
            ASSERT_NE(r, nullptr) << error;
            std::vector<float> out;
            ASSERT_TRUE(read_all(*r, 24, out, error)) << error;
            EXPECT_EQ(qelcu_test::count_mismatches(out, frames[k]), 0);
        }
}

TEST_F(VolumeReaders, NiftiScalingAppliesSlopeAndIntercept)
{
    // The second case has a slope of 0, which turns scaling off even with an intercept of 5; the
    // third is the identity, which is also reported as not scaled.
    const struct {
        float slope, inter;
        bool scaled;
    } cases[] = {{0.5f, -3.0f, true}, {0.0f, 5.0f, false}, {1.0f, 0.0f, false}, {-1e-3f, 0.25f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.slope) + " " + std::to_string(c.inter));
        nifti_fields f;
        f.dim[1] = 3, f.dim[2] = 2, f.dim[3] = 2;
        f.datatype = 8;
        f.slope = c.slope, f.inter = c.inter;
        std::string bytes;
        std::vector<float> expect;
        for (int e = 0; e < 12; ++e) {
            // Beyond 2^24, where scaling in float would round the value first.
            const int32_t v = (e % 2 ? -1 : 1) * (16777217 + e * 1000003);
            // 16777217 is 2^24 + 1, the first whole number float cannot hold. The largest
            // magnitude, at e = 11, is 27777250, well inside int32.
            put(bytes, v, false);
            // The float slope and intercept are widened to double, the arithmetic is done there,
            // and the result is rounded to float once at the end. The samples must match this
            // order of operations to the bit.
            expect.push_back(c.scaled ? static_cast<float>(static_cast<double>(v) * c.slope + c.inter)
                                      : static_cast<float>(v));
        }
        write_file(dir_ + "/s.nii", nifti_header(f, false) + bytes);
        std::string error;
        auto r = volume_reader::open(dir_ + "/s.nii", {}, error);
        ASSERT_NE(r, nullptr) << error;
        EXPECT_EQ(r->info().scaled, c.scaled);
        std::vector<float> out;
        ASSERT_TRUE(read_all(*r, 12, out, error)) << error;
        EXPECT_EQ(qelcu_test::count_mismatches(out, expect), 0);
    }
}

TEST_F(VolumeReaders, NrrdSkipsLinesAndBytesBeforeTheData)
{
    const long long dims[3] = {2, 2, 2};
    std::string data;
    std::vector<float> expect;
    // Eight big-endian uint32 values, 32 bytes. A skip that is off by even one byte changes the
    // values read.
    dtypes[5].wide(8, true, data, expect);
    const std::string hdr = nrrd_header(dtypes[5], true, dims, "raw");
    const std::string hdr_gz = nrrd_header(dtypes[5], true, dims, "gzip");
    // Line skips come before byte skips: the second case drops "x\n" and then "abc". In the first,
    // the empty line counts as one of the three. A byte skip of -1 takes the samples from the end
    // of the file, here its last 32 bytes. For gzip the skip counts inflated bytes, as the 5 bytes
    // of "12345" are inside the compressed stream.
    const struct {
        const char* name;
        std::string header, data_file;
    } cases[] = {
        {"line skip", hdr + "data file: d1\nline skip: 3\n", "first line\n\nsecond was empty\n" + data},
        {"line and byte skip", hdr + "data file: d2\nlineskip: 1\nbyte skip: 3\n", "x\nabc" + data},
        {"byte skip -1", hdr + "data file: d3\nbyte skip: -1\n", "some preamble of any length" + data},
        {"gzip byte skip", hdr_gz + "data file: d4\nbyte skip: 5\n", gzip("12345" + data)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The running number has to give the name that the case's header holds, d1 to d4, so the
        // cases cannot be reordered without renaming.
        write_file(dir_ + "/d" + std::to_string(++n), c.data_file);
        write_file(dir_ + "/s.nhdr", c.header);
        std::string error;
        auto r = volume_reader::open(dir_ + "/s.nhdr", {}, error);
        ASSERT_NE(r, nullptr) << error;
        std::vector<float> out;
        ASSERT_TRUE(read_all(*r, 3, out, error)) << error;
        EXPECT_EQ(qelcu_test::count_mismatches(out, expect), 0);
    }
}

// A volume larger than the readers' internal pieces, in fractional float64 values.
struct big_volume {
    // 210000 samples of 8 bytes, 1680000 bytes in all.
    long long dims[3] = {70, 60, 50};
    std::string data;
    std::vector<float> expect;
    big_volume()
    {
        for (long long e = 0; e < 70 * 60 * 50; ++e) {
            // The small ramp, at most about 0.0002, puts digits into the low end of the doubles
            // that the float conversion has to round correctly.
            const double v = std::sin(0.001 * static_cast<double>(e)) * 1000.0 + 1e-9 * static_cast<double>(e);
            put(data, v, false);
            expect.push_back(static_cast<float>(v));
        }
    }
};

TEST_F(VolumeReaders, LargeVolumesStreamInAnyPieceSizeAndFromConcatenatedGzipMembers)
{
    const big_volume b;
    // The values depend on the element index alone, so the comparison is in file order and dims
    // serve only for the header.
    const std::string file = nifti_file(dtypes[9], false, b.dims, b.data);
    write_file(dir_ + "/b.nii", file);
    write_file(dir_ + "/b.nii.gz", gzip(file));
    // gzip members split inside the header and inside the samples read as one stream.
    write_file(dir_ + "/m.nii.gz", gzip(file.substr(0, 100)) + gzip(file.substr(100, 1 << 20)) +
                                       gzip(file.substr(100 + (1 << 20))));
    // In m.nii.gz the first member ends at byte 100, inside the header. The second ends at 100 +
    // 2^20 = 1048676, which is 1048324 bytes into the samples; that is not a multiple of 8, so one
    // double is split between two members and has to be joined again.
    for (const char* name : {"/b.nii", "/b.nii.gz", "/m.nii.gz"})
        for (long long piece : {1000LL, 131073LL, 210000LL}) {
            SCOPED_TRACE(std::string(name) + " in pieces of " + std::to_string(piece));
            std::string error;
            auto r = volume_reader::open(dir_ + name, {}, error);
            ASSERT_NE(r, nullptr) << error;
            std::vector<float> out;
            ASSERT_TRUE(read_all(*r, piece, out, error)) << error;
            EXPECT_EQ(qelcu_test::count_mismatches(out, b.expect), 0);
        }
}

TEST_F(VolumeReaders, PipesAreReadWithoutMapping)
{
    const long long dims[3] = {7, 6, 5};
    // The case uses a 4-byte big-endian type in C order, so the piped path also has to swap bytes.
    const std::string good = npy_file(2, ">i4", false, shape_tuple(dims),
                                      dtypes[4].encode(file_order(sphere, dims, true), true));
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {{"whole", good, nullptr}, {"truncated", good.substr(0, good.size() - 3), "truncated sample data"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = dir_ + "/p.npy";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Opening a FIFO for writing waits until someone opens it for reading, so writing from the
        // test's own thread would block before the reader is ever opened.
        std::thread writer([&] { write_file(fifo, c.bytes); });
        std::string error;
        auto r = volume_reader::open(fifo, {}, error);
        std::vector<float> out;
        // The cut-off end may be reported by open or by a later read, and either counts as a
        // failure with its text in error.
        const bool ok = r != nullptr && read_all(*r, 64, out, error);
        // The reader is destroyed before the join, so the join does not wait on a writer that is
        // itself waiting for the reader.
        r.reset();
        writer.join();
        // The next case makes a FIFO of the same name, and mkfifo fails when the name exists.
        unlink(fifo.c_str());
        if (c.error == nullptr) {
            ASSERT_TRUE(ok) << error;
            // Recovers the indices from the C-order element number: e = 67 gives i = 67 / 30 = 2,
            // j = 13 % 6 = 1 and k = 67 % 5 = 2, and 2 * 30 + 1 * 5 + 2 is 67 again.
            for (long long e = 0; e < 210; ++e)
                EXPECT_EQ(out[e], static_cast<float>(sphere(e / 30, e / 5 % 6, e % 5))) << e;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST_F(VolumeReaders, MemoryOpenReadsLikeAFileAndRefusesDetachedData)
{
    const long long dims[3] = {7, 6, 5};
    const std::string file = gzip(nifti_file(dtypes[2], true, dims, dtypes[2].encode(file_order(box_step, dims, false), true)));
    volume_open_options opt;
    // A buffer has no file name to tell the format by, so it is set here; the gzip layer is still
    // left for the reader to notice.
    opt.format = volume_format::nifti;
    std::string error;
    auto r = volume_reader::open_memory(file.data(), file.size(), "buffer", opt, error);
    ASSERT_NE(r, nullptr) << error;
    std::vector<float> out;
    ASSERT_TRUE(read_all(*r, 1000, out, error)) << error;
    // Sample (2, 1, 1) is the first one inside the box, at 2 + 7 + 42 = 51, and (1, 1, 1) is its
    // neighbour just outside. An offset wrong by one would show in one of the two.
    EXPECT_EQ(out[2 + 1 * 7 + 1 * 42], 100.0f);
    EXPECT_EQ(out[1 + 1 * 7 + 1 * 42], 0.0f);

    // The refusal depends on the header naming a file at all, so it makes no difference whether
    // this path exists.
    const std::string nhdr = nrrd_header(dtypes[0], false, dims, "raw", "data file: /etc/hostname\n");
    opt.format = volume_format::nrrd;
    EXPECT_EQ(volume_reader::open_memory(nhdr.data(), nhdr.size(), "buffer", opt, error), nullptr);
    EXPECT_EQ(error, "buffer: a detached NRRD data file ('/etc/hostname') cannot be read from memory");
}

TEST_F(VolumeReaders, ReadsPastTheLastSampleAreRefused)
{
    write_file(dir_ + "/r.npy", npy_file(1, "|u1", false, "(2, 2, 2)", std::string(8, '\x05')));
    std::string error;
    auto r = volume_reader::open(dir_ + "/r.npy", {}, error);
    ASSERT_NE(r, nullptr) << error;
    float out[9];
    ASSERT_TRUE(r->read_next(out, 5, error)) << error;
    // Five of the eight samples are gone, so asking for 4 is one too many. The request is refused
    // as a whole instead of giving the 3 that remain.
    EXPECT_FALSE(r->read_next(out, 4, error));
    EXPECT_EQ(error, dir_ + "/r.npy: asked for 4 samples, 3 are left");
    EXPECT_FALSE(r->read_next(out, -1, error));
    // Succeeds only if the two refused requests consumed nothing; samples_read then ends at 5 + 3
    // = 8.
    ASSERT_TRUE(r->read_next(out, 3, error)) << error;
    EXPECT_EQ(out[2], 5.0f);
    EXPECT_EQ(r->samples_read(), 8);
}

// ---- refusals ----

std::string npy_u8(const std::string& shape, size_t data_bytes)
{
    // The number of data bytes is separate from the shape, so callers can make a file shorter than
    // its header declares.
    return npy_file(1, "|u1", false, shape, std::string(data_bytes, '\x01'));
}

// f is taken by value, so a change stays within its one case. The data keeps its 24 bytes even
// when the change makes the header declare more or fewer.
std::string with(nifti_fields f, void (*change)(nifti_fields&), size_t data_bytes = 24)
{
    change(f);
    return nifti_header(f, false) + std::string(data_bytes, '\x01');
}

std::string float_npy_with(double bad_value, bool f64)
{
    // C order (3, 4, 2); the bad value at x 1, y 2, z 0, element 1*8 + 2*2 = 12.
    std::vector<double> v(24, 1.5);
    // Set before encoding, so the same position holds NaN, an infinity or a double that is finite
    // but too large for float.
    v[12] = bad_value;
    // 1e300 is useful only with f64, where the file holds a finite double and the infinity arises
    // in the reader's conversion to float.
    return npy_file(1, f64 ? "<f8" : "<f4", false, "(3, 4, 2)", f64 ? encode_as<double>(v, false) : encode_as<float>(v, false));
}

// Works on a copy, so one good file can serve several cases. at must lie inside the string.
std::string corrupt_at(std::string s, size_t at, unsigned char value)
{
    s[at] = static_cast<char>(value);
    return s;
}

TEST_F(VolumeReaders, BadFilesGiveOneClearLine)
{
    const long long d234[3] = {2, 3, 4};
    // 352 + 24 = 376 bytes. Cutting the last one leaves 23 of the 24 sample bytes.
    const std::string nii = nifti_header(nifti_u8_234(), false) + std::string(24, '\x01');
    const std::string nii_gz = gzip(nii);
    const std::string nrrd_u8 = nrrd_header(dtypes[1], false, d234, "raw");
    // Ends with the blank line already in place, so the cases append just their damaged gzip
    // stream.
    const std::string nrrd_gz = nrrd_header(dtypes[1], false, d234, "gzip") + "\n";
    const std::string gz_data = gzip(std::string(24, '\x02'));
    // Each temporary big_volume lives until the end of the whole expression, so the dims pointer
    // and the data are still valid while nifti_file uses them.
    const std::string big_gz = gzip(nifti_file(dtypes[9], false, big_volume().dims, big_volume().data));

    volume_open_options raw_opt;
    raw_opt.raw_dims[0] = 2, raw_opt.raw_dims[1] = 3, raw_opt.raw_dims[2] = 4;
    raw_opt.raw_dtype = "int16";
    // raw_zero and raw_badtype start as copies of the valid raw options and differ in one field
    // each; frame1 starts from the defaults.
    volume_open_options raw_zero = raw_opt, raw_badtype = raw_opt, frame1;
    raw_zero.raw_dims[1] = 0;
    raw_badtype.raw_dtype = "float16";
    frame1.frame = 1;

    // One refusal. error needs to be only a part of the message, because the path in front of it
    // differs from run to run.
    struct bad_case {
        const char* name;
        const char* file;   // null: the file is not written
        std::string bytes;
        volume_open_options opt;
        std::string error;
    };
    // A gzip member starts with a 10-byte header and ends with a 4-byte CRC and a 4-byte length.
    // Byte 10 is therefore the first of the compressed data, where 0xff gives a reserved block
    // type; size - 6 and size - 8 fall inside the CRC, and cutting 8 bytes removes the trailer
    // whole. For the NRRD byte skip, the header is 114 bytes, so the samples would start at 214
    // while the file ends at 114 + 24 = 138.
    const bad_case cases[] = {
        {"missing file", nullptr, "", {}, "cannot open: No such file or directory"},
        {"directory", ".", "", {}, "cannot open: it is a directory"},
        {"empty nifti", "e.nii", "", {}, "cannot read the 348-byte NIfTI-1 header: the data ends after 0 bytes"},
        // NumPy
        {"npy magic", "m.npy", "\x93NUMPZ\x01\x00\x10\x00{}", {}, "not a NumPy .npy file (no \\x93NUMPY magic)"},
        {"npy version", "v.npy", corrupt_at(npy_u8("(2, 3, 4)", 24), 6, 4), {}, "unsupported .npy version 4.0 (1 to 3)"},
        {"npy header length lies", "h.npy", npy_u8("(2, 3, 4)", 24).substr(0, 8) + std::string("\xf0\x00", 2) + "{'descr'",
         {}, ".npy header length 240 runs past the end of the file"},
        {"npy truncated", "t.npy", npy_u8("(2, 3, 4)", 23), {}, "truncated: the file holds 23 of the 24 bytes of sample data its header declares"},
        {"npy unknown dtype", "c.npy", npy_file(1, "<c8", false, "(2, 3, 4)", std::string(192, '\0')), {},
         "unsupported NumPy dtype '<c8' (int8 to int64, uint8 to uint64, float32 and float64 with '<' or '>' byte order)"},
        {"npy 2-D", "2.npy", npy_u8("(4, 6)", 24), {}, "the array has 2 axes; a volume needs 3"},
        {"npy thin axis", "1.npy", npy_u8("(4, 1, 6)", 24), {}, "dims 4x1x6: a volume needs at least 2 samples on each of its 3 axes"},
        {"npy zero axis", "0.npy", npy_u8("(0, 4, 6)", 0), {}, "dims 0x4x6: a volume needs at least 2 samples on each of its 3 axes"},
        {"npy overflow", "o.npy", npy_u8("(4294967296, 4294967296, 2)", 0), {},
         "dims 4294967296x4294967296x2: the sample count overflows 64 bits"},
        {"npy shape entry overflow", "o2.npy", npy_u8("(2, 99999999999999999999, 2)", 0), {}, ".npy shape entry overflows 64 bits"},
        {"npy bad dict", "d.npy", npy_file(1, "|u1", false, "[2, 3, 4]", std::string(24, '\0')), {}, ".npy header is not a valid dict literal"},
        {"npy extra key", "k.npy", npy_file(1, "|u1', 'extra': 'x", false, "(2, 3, 4)", std::string(24, '\0')), {},
         ".npy header: unexpected or repeated key 'extra'"},
        {"npy frame", "f.npy", npy_u8("(2, 3, 4)", 24), frame1, "frame 1 requested; a npy file holds one volume"},
        {"npy NaN", "n.npy", float_npy_with(std::nan(""), false), {},
         "sample 12 (x 1, y 2, z 0) is NaN; a volume must hold finite values"},
        {"npy infinity", "i.npy", float_npy_with(-HUGE_VAL, true), {}, "sample 12 (x 1, y 2, z 0) is infinite; a volume must hold finite values"},
        {"npy beyond float range", "r.npy", float_npy_with(1e300, true), {}, "sample 12 (x 1, y 2, z 0) is infinite"},
        // NIfTI
        {"nifti sizeof_hdr", "s.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.sizeof_hdr = 347; }), {},
         "not a NIfTI-1 file (sizeof_hdr is not 348)"},
        {"nifti-2", "s2.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.sizeof_hdr = 540; }), {}, "NIfTI-2 files are not supported"},
        {"nifti magic", "m.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.magic = "n+2"; }), {},
         "not a NIfTI-1 file (no \"n+1\" magic)"},
        {"nifti pair", "p.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.magic = "ni1"; }), {},
         "a NIfTI header/image pair (.hdr/.img) is not supported; use a single .nii file"},
        {"nifti truncated", "t.nii", nii.substr(0, nii.size() - 1), {}, "truncated: the file holds 23 of the 24 bytes"},
        {"nifti vox_offset past the end", "o.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.vox_offset = 1e6f; }), {},
         "the header puts the sample data at byte 1000000, past the end of the file at byte 372"},
        {"nifti vox_offset inside the header", "o2.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.vox_offset = 100; }), {},
         "NIfTI vox_offset 100.000000 is not a whole byte offset of at least 348"},
        {"nifti datatype", "c.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.datatype = 32; }), {},
         "unsupported NIfTI datatype 32 (complex64)"},
        {"nifti zero dim", "z.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.dim[2] = 0; }), {}, "NIfTI dim[2] is 0"},
        {"nifti thin", "th.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.dim[3] = 1; }), {},
         "dims 2x3x1: a volume needs at least 2 samples on each of its 3 axes"},
        {"nifti 2-D", "2.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.dim[0] = 2; }), {}, "a 2-D image; a volume needs 3 axes"},
        {"nifti dim[0]", "8.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.dim[0] = 8; }), {}, "NIfTI dim[0] is 8 (1 to 7)"},
        {"nifti overflow", "of.nii",
         with(nifti_u8_234(), [](nifti_fields& f) { f.dim[0] = 7; for (int k = 1; k < 8; ++k) f.dim[k] = 32767; f.datatype = 64; }), {},
         "NIfTI data size overflows 64 bits"},
        {"nifti frame", "fr.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.dim[0] = 4, f.dim[4] = 1; }), frame1,
         "frame 1 requested; the file has 1 volume"},
        {"nifti slope", "sl.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.slope = std::nanf(""); }), {},
         "NIfTI scl_slope or scl_inter is not finite"},
        {"nifti scaled past float range", "sr.nii", with(nifti_u8_234(), [](nifti_fields& f) { f.slope = 3e38f, f.inter = 3e38f; }), {},
         "sample 0 (x 0, y 0, z 0) is infinite"},
        {"nii.gz without its last frame", "f.nii.gz",
         gzip(with(nifti_u8_234(), [](nifti_fields& f) { f.dim[0] = 4, f.dim[4] = 2; })), {},
         "truncated: the data ends before the last frame (the data ends after 376 bytes)"},
        {"nii.gz truncated", "t.nii.gz", nii_gz.substr(0, nii_gz.size() / 2), {}, "the gzip stream is truncated"},
        {"nii.gz bad block", "b.nii.gz", corrupt_at(nii_gz, 10, 0xff), {}, "the gzip stream is corrupt (invalid block type)"},
        {"nii.gz bad checksum", "k.nii.gz", corrupt_at(nii_gz, nii_gz.size() - 6, 0x5a), {},
         "the gzip stream is corrupt (incorrect data check)"},
        {"nii.gz bad checksum after many pieces", "k2.nii.gz", corrupt_at(big_gz, big_gz.size() - 8, 0x5a), {},
         "the gzip stream is corrupt (incorrect data check)"},
        // NRRD
        {"nrrd magic", "m.nrrd", "NRRD1\ntype: uchar\n", {}, "not a NRRD file (no NRRD000N magic line)"},
        {"nrrd type", "t.nrrd", "NRRD0004\ntype: block\n", {}, "unsupported NRRD type 'block'"},
        {"nrrd no sizes", "s.nrrd", "NRRD0004\ntype: uchar\ndimension: 3\nencoding: raw\n\n", {}, "NRRD header lacks the 'sizes' field"},
        {"nrrd no endian", "e.nrrd", "NRRD0004\ntype: short\ndimension: 3\nsizes: 2 3 4\nencoding: raw\n\n", {},
         "NRRD header lacks the 'endian' field that a int16 volume needs"},
        {"nrrd encoding", "b.nrrd", "NRRD0004\nencoding: bzip2\n", {}, "unsupported NRRD encoding 'bzip2' (raw and gzip)"},
        {"nrrd 2-D", "2.nrrd", "NRRD0004\ndimension: 2\n", {}, "the NRRD array has 2 axes; a volume needs 3"},
        {"nrrd sizes", "z.nrrd", "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 2 0 4\nencoding: raw\n\n", {},
         "dims 2x0x4: a volume needs at least 2 samples on each of its 3 axes"},
        {"nrrd twice", "w.nrrd", "NRRD0004\ntype: uchar\ntype: uchar\n", {}, "NRRD field 'type' is given twice"},
        {"nrrd bad line", "l.nrrd", "NRRD0004\ntype uchar\n", {}, "NRRD header line 2 is not 'field: value'"},
        {"nrrd truncated", "tr.nrrd", nrrd_u8 + "\n" + std::string(20, '\x01'), {}, "truncated: the file holds 20 of the 24 bytes"},
        {"nrrd byte skip past the end", "bs.nrrd", nrrd_u8 + "byte skip: 100\n\n" + std::string(24, '\x01'), {},
         "the header puts the sample data at byte 214, past the end of the file at byte 138"},
        {"nrrd gzip corrupt", "g.nrrd", nrrd_gz + corrupt_at(gz_data, gz_data.size() - 6, 0x11), {}, "the gzip stream is corrupt"},
        {"nrrd gzip cut before its checksum", "gk.nrrd", nrrd_gz + gz_data.substr(0, gz_data.size() - 8), {},
         "the gzip stream is truncated"},
        {"nrrd gzip short", "gs.nrrd", nrrd_header(dtypes[1], false, d234, "gzip") + "\n" + gzip(std::string(20, '\x02')), {},
         "truncated sample data (the data ends after 20 bytes)"},
        {"nhdr data file missing", "x.nhdr", nrrd_u8 + "data file: nowhere.raw\n", {}, "/nowhere.raw': cannot open: No such file or directory"},
        {"nhdr without a data file", "x3.nhdr", nrrd_u8, {}, "NRRD header names no data file, and no blank line with data after it follows"},
        {"nhdr several files", "x2.nhdr", nrrd_u8 + "data file: s%03d.raw 1 4 1\n", {}, "NRRD data split over several files is not supported"},
        // raw
        {"raw size", "r.dat", std::string(47, '\0'), raw_opt, "the raw file holds 47 bytes; 2x3x4 int16 samples need 48"},
        {"raw dims zero", "r0.dat", std::string(48, '\0'), raw_zero, "dims 2x0x4: a volume needs at least 2 samples on each of its 3 axes"},
        {"raw dtype", "rt.dat", std::string(48, '\0'), raw_badtype,
         "unknown dtype 'float16' (int8, uint8, int16, uint16, int32, uint32, int64, uint64, float32, float64)"},
        {"raw without dims", "rn.dat", std::string(48, '\0'), {}, "a raw volume needs dims and a dtype"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null file name stands for a path that does not exist, "." for the temporary directory
        // itself; the rest are files inside it.
        const std::string path = c.file == nullptr ? dir_ + "/absent.nii" : c.file == std::string(".") ? dir_ : dir_ + "/" + c.file;
        // Neither the absent file nor the directory may be written to.
        if (c.file != nullptr && path != dir_)
            write_file(path, c.bytes);
        std::string error;
        auto r = volume_reader::open(path, c.opt, error);
        std::vector<float> out;
        // Some faults, such as a NaN or a bad checksum, can come to light only while samples are
        // read. A case passes with a refusal from open or from a read, but not when all of the
        // volume is delivered.
        if (r != nullptr) {
            EXPECT_FALSE(read_all(*r, 7, out, error)) << "read without error";
        }
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the path.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// ---- hostile and changing files ----

// Runs fn in a child process that is killed after a few seconds; returns what fn returned, or
// how the child ended when it hung or crashed (a fault in the reader must not end the suite).
std::string in_child(const std::function<std::string()>& fn)
{
    // out[0] is the read end and out[1] the write end. The child's result comes back through the
    // pipe because after fork the two processes no longer share memory.
    int out[2];
    if (pipe(out) != 0)
        return "(no pipe)";
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        // A signal disposition survives fork, so a handler or an ignored SIGALRM in the parent
        // would keep the alarm from ending a hung child.
        signal(SIGALRM, SIG_DFL);
        // Set in the child because pending alarms are not inherited across fork.
        alarm(5);
        const std::string r = fn();
        (void)!write(out[1], r.data(), r.size());
        // Leaves without running exit handlers or flushing the stdio buffers copied from the
        // parent, which would otherwise print the test output twice.
        _exit(0);
    }
    // The parent has to close its own write end, or the read below would never see the end of the
    // data.
    close(out[1]);
    std::string got;
    char buf[512];
    // Reads to the end before waiting for the child: a child with more output than the pipe holds
    // would block in write while the parent blocked in waitpid. When a hung child is killed its
    // end closes, and the loop stops too.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal replaces whatever was read, so a crash or a timeout cannot match an
    // expected message.
    if (WIFSIGNALED(status))
        return std::string("(killed by ") + strsignal(WTERMSIG(status)) + ")";
    return got;
}

// Opens path and reads every sample; the error, or "read" when everything was read.
std::string open_and_read(const std::string& path, const volume_open_options& opt)
{
    std::string error;
    auto r = volume_reader::open(path, opt, error);
    std::vector<float> out;
    // When open fails, error already holds its message and read_all is not called on the null
    // reader.
    if (r == nullptr || !read_all(*r, 1000, out, error))
        return error;
    return "read";
}

// A data file named by a header is read only when it is a regular file (a device or FIFO there
// could block or never end); a volume named on the command line may be a FIFO or device, read
// only as far as its header declares, and a raw one must end with its samples.
TEST_F(VolumeReaders, SpecialFilesAreReadBoundedOrRefused)
{
    const long long d234[3] = {2, 3, 4};
    const std::string hdr = nrrd_header(dtypes[1], false, d234, "raw");
    const std::string fifo = dir_ + "/fifo";
    // One FIFO serves all the cases, since each run opens it anew and nothing removes it in
    // between.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // 24 samples of int16 need 48 bytes, hence the writers of 47, 48 and 49; as uint8 they need
    // 24.
    volume_open_options raw;
    raw.raw_dims[0] = 2, raw.raw_dims[1] = 3, raw.raw_dims[2] = 4;
    raw.raw_dtype = "int16";
    volume_open_options raw8 = raw;
    raw8.raw_dtype = "uint8";
    const struct {
        const char* name;
        // The value "/dev/zero" is an exception: it is not header text but is itself the path to
        // open.
        std::string header;       // written to dir/h.nhdr and opened; empty: open the FIFO
        // With no writer, a reader that opened the FIFO anyway would wait until the alarm kills
        // the child, and the case would fail.
        std::string fifo_bytes;   // what a writer puts into the FIFO (none when empty)
        volume_open_options opt;
        std::string expect;
    } cases[] = {
        {"data file /dev/zero with a line skip", hdr + "data file: /dev/zero\nline skip: 1\n", "", {},
         "data file '/dev/zero': not a regular file (a device)"},
        {"data file /dev/zero with a huge byte skip", hdr + "data file: /dev/zero\nbyte skip: 1000000000000000\n", "", {},
         "data file '/dev/zero': not a regular file (a device)"},
        {"data file a FIFO no one writes", hdr + "data file: fifo\n", "", {},
         "data file '" + fifo + "': not a regular file (a FIFO)"},
        {"raw FIFO with a byte more", "", std::string(49, '\x01'), raw,
         "the raw data runs on past the 48 bytes 2x3x4 int16 samples need"},
        {"raw FIFO with its bytes", "", std::string(48, '\x01'), raw, "read"},
        {"raw FIFO a byte short", "", std::string(47, '\x01'), raw, "truncated sample data"},
        {"raw /dev/zero", "/dev/zero", "", raw8, "the raw data runs on past the 24 bytes 2x3x4 uint8 samples need"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = fifo;
        if (c.header == "/dev/zero")
            path = c.header;
        else if (!c.header.empty()) {
            path = dir_ + "/h.nhdr";
            write_file(path, c.header);
        }
        // The writer thread is started inside the child, because fork carries over only the thread
        // that calls it.
        const std::string got = in_child([&] {
            std::thread writer;
            if (!c.fifo_bytes.empty())
                writer = std::thread([&] { write_file(fifo, c.fifo_bytes); });
            const std::string r = open_and_read(path, c.opt);
            // Destroying a thread that is still joinable ends the process with std::terminate, so
            // the writer is joined before the child returns.
            if (writer.joinable())
                writer.join();
            return r;
        });
        EXPECT_NE(got.find(c.expect), std::string::npos) << got;
    }
}

// A file cut short while it is read gives one line, not a bus error.
TEST_F(VolumeReaders, FileTruncatedWhileReadGivesAnError)
{
    const std::string path = dir_ + "/big.npy";
    // One byte for each of the 2097152 samples, far more than the first request takes.
    write_file(path, npy_u8("(128, 128, 128)", 128 * 128 * 128));
    const std::string got = in_child([&] {
        // The failures before the truncation are returned with a prefix of their own. They then
        // cannot begin with the path, and the check at the end tells them from the error it wants.
        std::string error;
        auto r = volume_reader::open(path, {}, error);
        if (r == nullptr)
            return "open: " + error;
        std::vector<float> out(1 << 16);
        if (!r->read_next(out.data(), 1 << 16, error))
            return "first read: " + error;
        // The first read got 65536 samples and the header takes 128 bytes, so the cut at 200000
        // lies beyond what has been delivered but well before the end the header promised.
        if (truncate(path.c_str(), 200000) != 0)
            return std::string("truncate failed");
        // Keeps asking until the declared end, so some request must cross the cut. Reaching the
        // return below would mean that missing samples were handed out as if they were there.
        for (long long left = r->sample_count() - (1 << 16); left > 0; left -= 1 << 16)
            if (!r->read_next(out.data(), std::min<long long>(left, 1 << 16), error))
                return error;
        return std::string("read everything");
    });
    EXPECT_EQ(got.rfind(path + ": truncated sample data (the data ends after ", 0), 0u) << got;
}

// Headers that declare more samples than the budget are refused before any sample is read or
// inflated: a small .nii.gz claiming 1100^3 samples opens and fails at once.
TEST_F(VolumeReaders, SampleBudgetRefusesLargerVolumesFromTheirHeader)
{
    nifti_fields huge = nifti_u8_234();
    huge.dim[1] = huge.dim[2] = huge.dim[3] = 1100;
    // 4096 bytes follow the header in place of the 1331000000 it declares, so only the header can
    // be the ground for the expected message.
    write_file(dir_ + "/huge.nii.gz", gzip(nifti_header(huge, false) + std::string(4096, '\0')));
    nifti_fields frames = nifti_u8_234();
    frames.dim[0] = 4, frames.dim[4] = 3;
    // Three frames of 24 bytes. A budget of 24 would refuse this file if the frames were added up
    // to 72.
    write_file(dir_ + "/frames.nii", nifti_header(frames, false) + std::string(72, '\x01'));
    const struct {
        const char* file;
        long long budget;
        std::string expect;
    } cases[] = {
        {"huge.nii.gz", 1 << 20, "the volume holds 1100x1100x1100 = 1331000000 samples, over the budget of 1048576 samples"},
        {"frames.nii", 23, "the volume holds 2x3x4 = 24 samples, over the budget of 23 samples"},
        {"frames.nii", 24, "read"},   // one frame counts
        {"frames.nii", 0, "read"},    // no budget
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.budget));
        volume_open_options opt;
        opt.sample_budget = c.budget;
        const std::string got = open_and_read(dir_ + "/" + c.file, opt);
        // Compares the whole text. The word "read" comes back without a path, while a refusal has
        // the path in front.
        EXPECT_EQ(got, c.expect == "read" ? c.expect : dir_ + "/" + c.file + ": " + c.expect);
    }
}

// Text from a file reaches a message with its control characters escaped.
TEST_F(VolumeReaders, MessagesEscapeControlCharactersFromTheFile)
{
    const struct {
        const char* file;
        std::string bytes, expect;
    } cases[] = {
        {"t.nrrd", "NRRD0004\ntype: \033]0;PWNED\007\n", "unsupported NRRD type '\\x1b]0;PWNED\\x07'"},
        {"e.nrrd", "NRRD0004\nencoding: \xc2\x9b" "31m\x7f\n", "unsupported NRRD encoding '\\u009b31m\\x7f' (raw and gzip)"},
        {"f.nrrd", "NRRD0004\nsp\x1b" "ce: x\nsp\x1b" "ce: y\n", "NRRD field 'sp\\x1bce' is given twice"},
        {"k.npy", npy_file(1, "|u1', '\x1b[2J': 'x", false, "(2, 3, 4)", std::string(24, '\0')),
         ".npy header: unexpected or repeated key '\\x1b[2J'"},
        {"d.nhdr", nrrd_header(dtypes[1], false, std::vector<long long>{2, 3, 4}.data(), "raw", "data file: \x1b[31mred\n"),
         "/\\x1b[31mred': cannot open: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(dir_ + "/" + c.file, c.bytes);
        const std::string got = open_and_read(dir_ + "/" + c.file, {});
        EXPECT_NE(got.find(c.expect), std::string::npos) << got;
        // The cast is needed where char is signed: the bytes of UTF-8 text would be negative there
        // and would count as below 0x20.
        EXPECT_TRUE(std::none_of(got.begin(), got.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; }))
            << got;
    }
}

TEST(Printable, EscapesControlsAndBrokenUtf8AndKeepsText)
{
    // The string with a zero byte is given its length of 18, since the constructor from a literal
    // would stop at the zero. Valid multi-byte characters stay as they are, and so does the
    // no-break space U+00A0, the first code after the C1 controls. Stray, cut, overlong and
    // surrogate sequences are escaped byte by byte.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text, 1.5 (ok)", "plain text, 1.5 (ok)"},
        {"tab\tnew\nline\rend", "tab\\tnew\\nline\\rend"},
        {std::string("nul\0bel\a esc\x1b del\x7f", 18), "nul\\x00bel\\x07 esc\\x1b del\\x7f"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        {"c1 \xc2\x9b and \xc2\x85, nbsp \xc2\xa0", "c1 \\u009b and \\u0085, nbsp \xc2\xa0"},
        {"stray \x9b lone \xc3 end", "stray \\x9b lone \\xc3 end"},
        {"overlong \xc0\xaf \xe0\x80\xaf surrogate \xed\xa0\x80", "overlong \\xc0\\xaf \\xe0\\x80\\xaf surrogate \\xed\\xa0\\x80"},
        {"cut \xe6\x97", "cut \\xe6\\x97"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qelcuda::io::printable(c.in), c.out);
}

// The files a volume reads, links resolved, so that an output naming one of them can be refused.
TEST_F(VolumeReaders, InputPathsNameTheHeaderAndItsDataFile)
{
    const long long d234[3] = {2, 3, 4};
    ASSERT_EQ(mkdir((dir_ + "/data").c_str(), 0755), 0);
    write_file(dir_ + "/data/v.raw", std::string(24, '\x01'));
    // The detour through ".." checks that the reported path is resolved and not just joined from
    // the header's text.
    write_file(dir_ + "/h.nhdr", nrrd_header(dtypes[1], false, d234, "raw", "data file: data/../data/v.raw\n"));
    ASSERT_EQ(symlink("h.nhdr", (dir_ + "/link.nhdr").c_str()), 0);
    ASSERT_EQ(symlink("data/v.raw", (dir_ + "/alias.raw").c_str()), 0);
    write_file(dir_ + "/v.npy", npy_u8("(2, 3, 4)", 24));
    // The temporary directory may itself be reached through a link, so the expected paths start
    // from its resolved form. realpath allocates the result when given a null buffer, and the
    // caller has to free it.
    char* real = realpath(dir_.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string root = real;
    std::free(real);

    std::string error;
    auto r = volume_reader::open(dir_ + "/link.nhdr", {}, error);
    ASSERT_NE(r, nullptr) << error;
    // The header comes first and its data file second. Opening link.nhdr reports h.nhdr, the file
    // behind the link.
    EXPECT_EQ(r->input_paths(), (std::vector<std::string>{root + "/h.nhdr", root + "/data/v.raw"}));
    // The alias has another name and directory entry, so comparing the two path strings would miss
    // that both lead to the same file.
    EXPECT_TRUE(qelcuda::io::same_file(r->input_paths()[1], dir_ + "/alias.raw"));
    EXPECT_FALSE(qelcuda::io::same_file(r->input_paths()[0], dir_ + "/v.npy"));

    qelcuda::fields::volume_data v;
    ASSERT_TRUE(v.load(dir_ + "/v.npy", {}, error)) << error;
    EXPECT_EQ(v.input_paths(), std::vector<std::string>{root + "/v.npy"});
    const std::string bytes = npy_u8("(2, 3, 4)", 24);
    volume_open_options npy;
    npy.format = volume_format::npy;
    auto m = volume_reader::open_memory(bytes.data(), bytes.size(), "buffer", npy, error);
    ASSERT_NE(m, nullptr) << error;
    // A buffer has no file behind it that an output could overwrite.
    EXPECT_TRUE(m->input_paths().empty());
}

// A mesh of a NIfTI volume lies in the file's world coordinates: the mesh in index units mapped
// through the sform, point for point, and outward even where the sform mirrors (det < 0).
TEST_F(VolumeReaders, MeshOfAnObliqueNiftiIsInWorldCoordinates)
{
    struct obj_mesh {
        std::vector<std::array<double, 3>> v;
        std::vector<std::array<long, 3>> f;
    };
    // Reads word by word and acts on v and f; words of other lines match neither tag and are
    // passed over. Faces must be triangles of plain vertex numbers.
    const auto read_obj = [](const std::string& text) {
        obj_mesh m;
        std::istringstream in(text);
        for (std::string tag; in >> tag;) {
            if (tag == "v") {
                std::array<double, 3> p{};
                in >> p[0] >> p[1] >> p[2];
                m.v.push_back(p);
            } else if (tag == "f") {
                std::array<long, 3> f{};
                in >> f[0] >> f[1] >> f[2];
                // OBJ counts vertices from 1, the vector from 0.
                m.f.push_back({f[0] - 1, f[1] - 1, f[2] - 1});
            }
        }
        return m;
    };
    // Sums a . (b x c) / 6, the signed volume of the tetrahedron between each triangle and the
    // origin. For a closed mesh the sum does not depend on where the origin lies; it is positive
    // when the triangles face outward and negative when they face inward.
    const auto volume = [](const obj_mesh& m) {
        double vol = 0.0;
        for (const auto& f : m.f) {
            const auto &a = m.v[f[0]], &b = m.v[f[1]], &c = m.v[f[2]];
            vol += (a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
                    a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
        }
        return vol;
    };
    const int n = 12;
    // x runs fastest, as NIfTI stores it. The value is 1 - r^2 / 16, so level 0 is a sphere of
    // radius 4 around (5.5, 5.2, 5.7). It reaches from 1.2 to 9.7 at most, inside the index range
    // 0 to 11, so the mesh is closed and its volume has a meaning.
    std::vector<float> samples;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                samples.push_back(1.0f - ((i - 5.5f) * (i - 5.5f) + (j - 5.2f) * (j - 5.2f) + (k - 5.7f) * (k - 5.7f)) / 16.0f);
    nifti_fields f;
    f.dim[1] = f.dim[2] = f.dim[3] = n;
    f.sform_code = 1;
    // The determinant is -2 * (0.5 * 0.5 + 0.25 * 0.25) = -0.625: the transform mirrors, and it
    // shrinks volumes to 0.625 of their size.
    const float rows[3][4] = {{-2, 0, 0, 64}, {0, 0.5f, 0.25f, -10}, {0, -0.25f, 0.5f, 5}};
    std::memcpy(f.srow, rows, sizeof rows);
    std::string data(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    write_file(dir_ + "/s.nii", nifti_header(f, false) + data);
    // The directory is quoted for the shell, and the command changes into it so that the file
    // names can stay relative. Both runs share these options and differ only in their coordinates.
    const std::string run = "cd '" + dir_ + "' && '" QELCU_MESH_EXE "' --volume s.nii --level 0 --format obj --orient outward --quiet ";
    ASSERT_EQ(qelcu_test::run_command(run + "--out world.obj").status, 0);
    ASSERT_EQ(qelcu_test::run_command(run + "--coords index --out index.obj").status, 0);
    const obj_mesh world = read_obj(qelcu_test::read_file(dir_ + "/world.obj"));
    const obj_mesh index = read_obj(qelcu_test::read_file(dir_ + "/index.obj"));
    // Rules out a pass on two empty or nearly empty meshes.
    ASSERT_GT(index.f.size(), 100u);
    // The vertices are compared pairwise below, so the two meshes must have the same number of
    // them, and the two runs must write them in the same order.
    ASSERT_EQ(world.v.size(), index.v.size());
    ASSERT_EQ(world.f.size(), index.f.size());
    for (size_t i = 0; i < index.v.size(); ++i)
        for (int a = 0; a < 3; ++a) {
            // The index vertex put through the sform rows. The tolerance used on it grows with the
            // coordinate, which allows for float rounding at values near 64.
            const double expect = rows[a][0] * index.v[i][0] + rows[a][1] * index.v[i][1] + rows[a][2] * index.v[i][2] + rows[a][3];
            ASSERT_NEAR(world.v[i][a], expect, 1e-4 * (1 + std::fabs(expect))) << "vertex " << i << " axis " << a;
        }
    // Both outward, the world's volume |det| = 0.625 times the index mesh's.
    EXPECT_GT(volume(index), 0.0);
    // The sign matters here: a world mesh that kept the index mesh's triangle order would be
    // turned inside out by the mirror and give -0.625 times the volume.
    EXPECT_NEAR(volume(world), 0.625 * volume(index), 1e-4 * volume(index));
}

} // namespace
