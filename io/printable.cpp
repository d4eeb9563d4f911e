/*
 * Rewrites a string byte by byte so that control characters and broken UTF-8 show up as escapes.
 * The first byte at each position picks the branch, and from 0x80 up utf8_length decides between
 * copying a whole sequence and escaping one byte. Every branch advances by at least one byte, so
 * the pass ends on any input. A backslash is copied as it is, so the result is meant for reading
 * and cannot be decoded back.
 */
#include "printable.hpp"

namespace qelcuda {
namespace io {

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when it is not one.
size_t utf8_length(const std::string& s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    unsigned lo = 0x80, hi = 0xbf;   // the range of the second byte
    if (c >= 0xc2 && c <= 0xdf)
        n = 2;
    else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        lo = c == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
        hi = c == 0xed ? 0x9f : 0xbf;   // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        lo = c == 0xf0 ? 0x90 : 0x80;
        hi = c == 0xf4 ? 0x8f : 0xbf;
    } else
        return 0;
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf))
            return 0;
    }
    return n;
}

void put_hex(std::string& out, const char* prefix, unsigned v)
{
    static const char digits[] = "0123456789abcdef";
    out += prefix;
    out.push_back(digits[(v >> 4) & 15]);
    out.push_back(digits[v & 15]);
}

} // namespace

std::string printable(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
            ++i;
        } else if (c < 0x80) {
            put_hex(out, "\\x", c);
            ++i;
        } else if (const size_t n = utf8_length(s, i)) {
            if (c == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0)
                put_hex(out, "\\u00", static_cast<unsigned char>(s[i + 1]));
            else
                out.append(s, i, n);
            i += n;
        } else {
            // Only this byte is consumed, so text after a broken sequence survives: e2 41 gives
            // \xe2 and then A.
            put_hex(out, "\\x", c);
            ++i;
        }
    }
    return out;
}

} // namespace io
} // namespace qelcuda
