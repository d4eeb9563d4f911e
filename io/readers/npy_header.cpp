// NumPy .npy: magic "\x93NUMPY", version, header length (2 bytes in version 1, 4 in 2 and 3),
// then a Python dict literal {'descr': '<f4', 'fortran_order': False, 'shape': (a, b, c), }.
#include "volume_layout.hpp"

#include "../printable.hpp"

#include <cstring>
#include <vector>

namespace qelcuda {
namespace io {

namespace {

// A longer header is not something numpy writes for a plain array.
constexpr size_t max_npy_header = 65536;

// A cursor over the small part of Python literal syntax that an .npy header uses. It borrows the
// text, so the bytes must outlive the parser. at_ never passes n_, which keeps the subtraction in
// word from wrapping. A failed string or int_tuple may leave the cursor in the middle of the item,
// so the caller has to stop parsing then.
class dict_parser {
public:
    dict_parser(const char* s, size_t n) : s_(s), n_(n) {}

    void spaces()
    {
        while (at_ < n_ && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    // Moves past c only on a match, though leading spaces are skipped either way. Callers can
    // therefore try one character after another, as int_tuple does with ')' and ','.
    bool eat(char c)
    {
        spaces();
        if (at_ < n_ && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool at_end()
    {
        spaces();
        return at_ == n_;
    }
    // Accepts either quote character, and the closing one must be the same. A backslash is refused
    // rather than decoded, and so is a string that runs to the end of the text.
    bool string(std::string& out)
    {
        spaces();
        if (at_ >= n_ || (s_[at_] != '\'' && s_[at_] != '"'))
            return false;
        const char q = s_[at_++];
        out.clear();
        while (at_ < n_ && s_[at_] != q) {
            if (s_[at_] == '\\')
                return false;
            out.push_back(s_[at_++]);
        }
        if (at_ >= n_)
            return false;
        ++at_;
        return true;
    }
    bool boolean(bool& out)
    {
        spaces();
        if (word("True"))
            out = true;
        else if (word("False"))
            out = false;
        else
            return false;
        return true;
    }
    // A tuple of non-negative integers: (), (a,), (a, b, c) and so on.
    bool int_tuple(std::vector<long long>& out, bool& overflow)
    {
        out.clear();
        if (!eat('('))
            return false;
        if (eat(')'))
            return true;
        for (;;) {
            spaces();
            if (at_ >= n_ || s_[at_] < '0' || s_[at_] > '9')
                return false;
            long long v = 0;
            while (at_ < n_ && s_[at_] >= '0' && s_[at_] <= '9') {
                // On overflow the digits are still consumed and only the flag is raised, so the
                // syntax check goes on and the caller can report the size instead of a malformed
                // dict. The value in v is then meaningless. The flag is not cleared here; the
                // caller starts it at false.
                if (__builtin_mul_overflow(v, 10LL, &v) || __builtin_add_overflow(v, static_cast<long long>(s_[at_] - '0'), &v))
                    overflow = true;
                ++at_;
            }
            if (at_ < n_ && s_[at_] == 'L')   // written by Python 2
                ++at_;
            out.push_back(v);
            if (eat(')'))
                return true;
            if (!eat(','))
                return false;
            // Allows a comma before the closing bracket, as in (64,), which is how Python writes a
            // tuple of one.
            if (eat(')'))
                return true;
        }
    }

private:
    // Matches a prefix only. Letters left over, as in "Truex", fail at the comma or brace that the
    // caller expects next.
    bool word(const char* w)
    {
        const size_t len = std::strlen(w);
        if (n_ - at_ >= len && std::memcmp(s_ + at_, w, len) == 0) {
            at_ += len;
            return true;
        }
        return false;
    }
    const char* s_;
    size_t n_;
    size_t at_ = 0;
};

// Needs exactly three characters: byte order, kind and size. ">i2" gives int16 with big_endian
// set. '|' means that no byte order applies, so it passes for the one-byte types alone: "|u1" is
// accepted and "|i2" is not.
bool parse_descr(const std::string& d, volume_layout& v, std::string& error)
{
    static const struct {
        const char* code;
        sample_type type;
    } codes[] = {{"i1", sample_type::int8},   {"u1", sample_type::uint8},   {"i2", sample_type::int16},
                 {"u2", sample_type::uint16}, {"i4", sample_type::int32},   {"u4", sample_type::uint32},
                 {"i8", sample_type::int64},  {"u8", sample_type::uint64},  {"f4", sample_type::float32},
                 {"f8", sample_type::float64}};
    if (d.size() == 3 && (d[0] == '<' || d[0] == '>' || d[0] == '|'))
        for (const auto& c : codes)
            if (d.compare(1, 2, c.code) == 0 && (d[0] != '|' || sample_type_size(c.type) == 1)) {
                v.type = c.type;
                v.info.big_endian = d[0] == '>' && sample_type_size(c.type) > 1;
                return true;
            }
    error = "unsupported NumPy dtype '" + printable(d) +
            "' (int8 to int64, uint8 to uint64, float32 and float64 with '<' or '>' byte order)";
    return false;
}

} // namespace

// Takes the fixed prefix, the length field and the dict text in turn, and finishes with each piece
// before taking the next. The dict is parsed completely before its values are judged, so the keys
// may come in any order. On success the whole header has been consumed.
bool parse_npy_header(byte_source& src, volume_layout& v, std::string& error)
{
    std::string why;
    const unsigned char* pre = src.take(8, why);
    if (pre == nullptr || std::memcmp(pre, "\x93NUMPY", 6) != 0) {
        error = "not a NumPy .npy file (no \\x93NUMPY magic)";
        return false;
    }
    const int major = pre[6];
    if (major < 1 || major > 3) {
        error = "unsupported .npy version " + std::to_string(major) + "." + std::to_string(pre[7]) + " (1 to 3)";
        return false;
    }
    const size_t len_bytes = major == 1 ? 2 : 4;
    const unsigned char* l = src.take(len_bytes, why);
    if (l == nullptr) {
        error = "truncated .npy header";
        return false;
    }
    unsigned long long header_len = 0;
    // The length is little-endian, so the loop runs from the last byte down: 76 00 gives 0, then 0
    // << 8 | 0x76 = 118.
    for (size_t k = len_bytes; k-- > 0;)
        header_len = header_len << 8 | l[k];
    // Checked before the take below, because a four-byte length can ask for far more than the
    // max_piece that take hands out at once.
    if (header_len > max_npy_header) {
        error = ".npy header length " + std::to_string(header_len) + " is over the " +
                std::to_string(max_npy_header) + "-byte limit";
        return false;
    }
    const unsigned char* h = src.take(static_cast<size_t>(header_len), why);
    if (h == nullptr) {
        error = ".npy header length " + std::to_string(header_len) + " runs past the end of the file";
        return false;
    }

    dict_parser p(reinterpret_cast<const char*>(h), static_cast<size_t>(header_len));
    std::string descr;
    bool fortran = false, have_descr = false, have_order = false, have_shape = false, overflow = false;
    std::vector<long long> shape;
    bool ok = p.eat('{');
    while (ok && !p.eat('}')) {
        std::string key;
        ok = p.string(key) && p.eat(':');
        if (!ok)
            break;
        // A repeated key fails the have_ test of its branch and falls through to the final else,
        // so the message there covers both repeated and unknown keys.
        if (key == "descr" && !have_descr) {
            ok = have_descr = p.string(descr);
        } else if (key == "fortran_order" && !have_order) {
            ok = have_order = p.boolean(fortran);
        } else if (key == "shape" && !have_shape) {
            ok = have_shape = p.int_tuple(shape, overflow);
        } else {
            error = ".npy header: unexpected or repeated key '" + printable(key) + "'";
            return false;
        }
        // Without a comma the dict must close here. With one, the loop condition looks for '}'
        // again, which is how the trailing comma that numpy writes gets through.
        if (ok && !p.eat(',')) {
            ok = p.eat('}');
            break;
        }
    }
    // at_end skips the spaces and the newline that pad the header; other text behind the dict is
    // an error.
    if (!ok || !p.at_end()) {
        error = ".npy header is not a valid dict literal";
        return false;
    }
    if (!have_descr || !have_order || !have_shape) {
        error = ".npy header lacks one of 'descr', 'fortran_order' and 'shape'";
        return false;
    }
    if (!parse_descr(descr, v, error))
        return false;
    if (shape.size() != 3) {
        error = "the array has " + std::to_string(shape.size()) + " axes; a volume needs 3";
        return false;
    }
    if (overflow) {
        error = ".npy shape entry overflows 64 bits";
        return false;
    }
    const long long dims[3] = {shape[0], shape[1], shape[2]};
    // In NumPy's default C order the last axis runs fastest, so the flag is the opposite of
    // fortran_order. The NIfTI reader passes false for its first-axis-fastest samples.
    if (!set_volume_dims(v, dims, !fortran, error))
        return false;
    v.data_bytes = volume_sample_count(v.info) * sample_type_size(v.type);
    return true;
}

} // namespace io
} // namespace qelcuda
