// NRRD (.nrrd with the data after a blank line, .nhdr with a detached data file): a text header
// "NRRD000N", then "field: value" lines, "key:=value" pairs and "#" comments.
#include "volume_layout.hpp"

#include "../printable.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qelcuda {
namespace io {

namespace {

// Counts bytes consumed since the header began, 1048576 at most. Without it, a long file with no
// line break would be collected into one string.
constexpr long long max_nrrd_header = 1 << 20;

// The next line without its end ("\n" or "\r\n"); false at the end of the data. The header is
// read a byte at a time so that the data behind it stays in place.
bool next_line(byte_source& src, long long start, std::string& line, bool& too_long, std::string& error)
{
    line.clear();
    // Tells an empty line from the end of the data. Both leave line empty, but the first means
    // that samples follow.
    bool any = false;
    for (;;) {
        if (src.position() - start >= max_nrrd_header) {
            too_long = true;
            return false;
        }
        size_t avail = 0;
        // A false return has three causes that the caller tells apart: too_long is set, error is
        // set, or neither is, which is the plain end of the data.
        const unsigned char* p = src.peek(1, avail, error);
        if (p == nullptr)
            return false;
        // A last line without a line break still counts as a line; the call after it reports the
        // end.
        if (avail == 0) {
            if (!any)
                return false;
            break;
        }
        const char c = static_cast<char>(*p);
        src.consume(1);
        any = true;
        if (c == '\n')
            break;
        line.push_back(c);
    }
    // Dropping the '\r' makes a "\r\n" blank line come out empty, so it ends the header as "\n"
    // does.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return s.substr(a, b - a);
}

// Splits at runs of spaces and tabs and yields no empty items, so the size of the result is the
// number of values given.
std::vector<std::string> words(const std::string& s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t')
            ++j;
        if (j > i)
            out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// The whole text must be a number: "12x" stops strtoll early and fails the end test. errno has to
// be cleared first because strtoll sets it only on a range error, as for 9223372036854775808, and
// an old value would otherwise be taken for a failure.
bool parse_int(const std::string& s, long long& v)
{
    if (s.empty() || s.size() > 20)
        return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(s.c_str(), &end, 10);
    return errno == 0 && end == s.c_str() + s.size();
}

// The whole text must be consumed, as in parse_int. strtod also reads "nan", which the spacings
// rely on for an axis without a value.
bool parse_double(const std::string& s, double& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size();
}

// "(a,b,c)" with optional spaces: three numbers.
bool parse_vector3(const std::string& text, double out[3])
{
    std::string s;
    for (char c : text)
        if (c != ' ' && c != '\t')
            s.push_back(c);
    if (s.size() < 2 || s.front() != '(' || s.back() != ')')
        return false;
    s = s.substr(1, s.size() - 2);
    int n = 0;
    size_t i = 0;
    for (;;) {
        const size_t j = s.find(',', i);
        const std::string item = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
        // The n == 3 test comes first so that a fourth number is refused before out[3] would be
        // written. An empty item, as in "(1,,0)" or "()", fails in parse_double.
        if (n == 3 || !parse_double(item, out[n]))
            return false;
        ++n;
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    return n == 3;
}

// Splits "space directions" into its per-axis items: "(a,b,c)" or "none".
std::vector<std::string> direction_items(const std::string& s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i >= s.size())
            break;
        size_t j = i;
        // A bracketed item runs to its ')', so spaces inside it do not split it: "(1, 0, 0) none
        // (0,0,2)" gives three items. An unclosed bracket takes the rest of the text and is later
        // refused by parse_vector3.
        if (s[i] == '(') {
            j = s.find(')', i);
            j = j == std::string::npos ? s.size() : j + 1;
        } else {
            while (j < s.size() && s[j] != ' ' && s[j] != '\t')
                ++j;
        }
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// The match is exact and case-sensitive, on the value after trimming. t stays unchanged when no
// name fits.
bool nrrd_type(const std::string& name, sample_type& t)
{
    static const struct {
        const char* name;
        sample_type type;
    } names[] = {
        {"signed char", sample_type::int8},         {"int8", sample_type::int8},
        {"int8_t", sample_type::int8},              {"uchar", sample_type::uint8},
        {"unsigned char", sample_type::uint8},      {"uint8", sample_type::uint8},
        {"uint8_t", sample_type::uint8},            {"short", sample_type::int16},
        {"short int", sample_type::int16},          {"signed short", sample_type::int16},
        {"signed short int", sample_type::int16},   {"int16", sample_type::int16},
        {"int16_t", sample_type::int16},            {"ushort", sample_type::uint16},
        {"unsigned short", sample_type::uint16},    {"unsigned short int", sample_type::uint16},
        {"uint16", sample_type::uint16},            {"uint16_t", sample_type::uint16},
        {"int", sample_type::int32},                {"signed int", sample_type::int32},
        {"int32", sample_type::int32},              {"int32_t", sample_type::int32},
        {"uint", sample_type::uint32},              {"unsigned int", sample_type::uint32},
        {"uint32", sample_type::uint32},            {"uint32_t", sample_type::uint32},
        {"longlong", sample_type::int64},           {"long long", sample_type::int64},
        {"long long int", sample_type::int64},      {"signed long long", sample_type::int64},
        {"signed long long int", sample_type::int64}, {"int64", sample_type::int64},
        {"int64_t", sample_type::int64},            {"ulonglong", sample_type::uint64},
        {"unsigned long long", sample_type::uint64}, {"unsigned long long int", sample_type::uint64},
        {"uint64", sample_type::uint64},            {"uint64_t", sample_type::uint64},
        {"float", sample_type::float32},            {"double", sample_type::float64},
    };
    for (const auto& n : names)
        if (name == n.name) {
            t = n.type;
            return true;
        }
    return false;
}

} // namespace

// Reads lines up to a blank one or the end of the data, storing each known field, and only then
// checks the fields against each other and builds the geometry. src is left just behind the blank
// line, where attached data begins. A failure can leave v partly filled.
bool parse_nrrd_header(byte_source& src, volume_layout& v, std::string& error)
{
    const long long start = src.position();
    std::string line, why;
    bool too_long = false;
    // The line must be exactly 8 characters, so "NRRD0005" passes and a longer first line does
    // not. Read failures get the same message here.
    if (!next_line(src, start, line, too_long, why) || line.size() != 8 || line.compare(0, 7, "NRRD000") != 0 ||
        line[7] < '1' || line[7] > '9') {
        error = "not a NRRD file (no NRRD000N magic line)";
        return false;
    }

    std::vector<std::string> seen;
    // Fields may come in any order, so checks that involve two of them, such as type with endian
    // or encoding with byte skip, have to wait until the loop is over.
    bool have_type = false, have_dimension = false, have_sizes = false, have_encoding = false, have_endian = false;
    bool big = false, have_spacings = false, have_origin = false;
    long long sizes[3] = {0, 0, 0};
    double spacings[3] = {0, 0, 0}, directions[3][3] = {}, origin[3] = {0, 0, 0};
    bool direction_given[3] = {false, false, false};
    std::string space;
    long long line_number = 1;
    bool data_follows = false;
    for (;;) {
        if (!next_line(src, start, line, too_long, why)) {
            if (too_long) {
                error = "NRRD header is over " + std::to_string(max_nrrd_header) + " bytes";
                return false;
            }
            if (!why.empty()) {
                error = "NRRD header: " + why;
                return false;
            }
            break;   // the end of a detached header
        }
        ++line_number;
        if (line.empty()) {
            data_follows = true;
            break;
        }
        if (line[0] == '#' || line.find(":=") != std::string::npos)
            continue;
        // The first ": " separates the field, so the value may contain further colons. A colon
        // with no space behind it does not count.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) {
            error = "NRRD header line " + std::to_string(line_number) + " is not 'field: value'";
            return false;
        }
        std::string field;
        // Spaces are dropped from the name, so "space directions" is compared as
        // "spacedirections", and "data file" and "datafile" are the same field, also when looking
        // for repeats.
        for (size_t k = 0; k < colon; ++k)
            if (line[k] != ' ')
                field.push_back(line[k]);
        const std::string value = trim(line.substr(colon + 2));
        for (const std::string& s : seen)
            if (s == field) {
                error = "NRRD field '" + printable(line.substr(0, colon)) + "' is given twice";
                return false;
            }
        // Unknown fields are recorded as well, so repeating one is an error even though its value
        // is not used.
        seen.push_back(field);
        const std::vector<std::string> items = words(value);
        const std::string bad =
            "NRRD field '" + printable(line.substr(0, colon)) + "': cannot read '" + printable(value) + "'";

        if (field == "type") {
            if (!nrrd_type(value, v.type)) {
                error = "unsupported NRRD type '" + printable(value) + "'";
                return false;
            }
            have_type = true;
        } else if (field == "dimension") {
            long long d = 0;
            if (!parse_int(value, d)) {
                error = bad;
                return false;
            }
            if (d != 3) {
                error = "the NRRD array has " + printable(value) + " axes; a volume needs 3";
                return false;
            }
            have_dimension = true;
        } else if (field == "sizes") {
            if (items.size() != 3) {
                error = "NRRD sizes: " + std::to_string(items.size()) + " values; a volume needs 3 axes";
                return false;
            }
            // Only the syntax is checked here; the numbers go to set_volume_dims once the loop is
            // over.
            for (int a = 0; a < 3; ++a)
                if (!parse_int(items[a], sizes[a])) {
                    error = bad;
                    return false;
                }
            have_sizes = true;
        } else if (field == "endian") {
            if (value != "little" && value != "big") {
                error = bad;
                return false;
            }
            // Kept aside instead of being written to v, because whether byte order matters depends
            // on the type, which may come on a later line.
            big = value == "big";
            have_endian = true;
        } else if (field == "encoding") {
            if (value == "gzip" || value == "gz")
                v.gzip = true;
            else if (value != "raw") {
                error = "unsupported NRRD encoding '" + printable(value) + "' (raw and gzip)";
                return false;
            }
            have_encoding = true;
        } else if (field == "spacings") {
            if (items.size() != 3) {
                error = bad;
                return false;
            }
            for (int a = 0; a < 3; ++a)
                if (!parse_double(items[a], spacings[a])) {
                    error = bad;
                    return false;
                }
            have_spacings = true;
        } else if (field == "spacedirections") {
            const std::vector<std::string> dirs = direction_items(value);
            if (dirs.size() != 3) {
                error = bad;
                return false;
            }
            for (int a = 0; a < 3; ++a) {
                double d[3];
                // "none" leaves direction_given false, so this axis falls back to its spacing or
                // to 1 when the matrix is built.
                if (dirs[a] == "none")
                    continue;
                if (!parse_vector3(dirs[a], d)) {
                    error = bad;
                    return false;
                }
                // The first index is the voxel axis and the second the world axis, the reverse of
                // m, where each direction becomes a column.
                for (int r = 0; r < 3; ++r)
                    directions[a][r] = d[r];
                direction_given[a] = true;
            }
        } else if (field == "space") {
            space = value;
        } else if (field == "spaceorigin") {
            if (!parse_vector3(value, origin)) {
                error = bad;
                return false;
            }
            have_origin = true;
        } else if (field == "datafile") {
            // A numbered series is a pattern followed by at least three numbers, as in
            // "slice%03d.raw 1 30 1", which makes 4 items. A single name that merely contains '%'
            // is still taken as a file.
            if (value == "LIST" || (value.find('%') != std::string::npos && items.size() >= 4)) {
                error = "NRRD data split over several files is not supported";
                return false;
            }
            if (value.empty()) {
                error = bad;
                return false;
            }
            v.data_file = value;
        } else if (field == "lineskip") {
            if (!parse_int(value, v.line_skip) || v.line_skip < 0) {
                error = bad;
                return false;
            }
        } else if (field == "byteskip") {
            // -1 is let through here because the encoding may not be known yet; the check after
            // the loop refuses it for gzip.
            if (!parse_int(value, v.byte_skip) || v.byte_skip < -1) {
                error = bad;
                return false;
            }
        }
        // Other fields (kinds, units, content, space, ...) do not change where samples sit.
    }

    if (!have_type || !have_dimension || !have_sizes || !have_encoding) {
        // Names only the first field that is missing, in the order type, dimension, sizes,
        // encoding.
        error = std::string("NRRD header lacks the '") +
                (!have_type ? "type" : !have_dimension ? "dimension" : !have_sizes ? "sizes" : "encoding") + "' field";
        return false;
    }
    // One-byte samples have no byte order, so only wider types need the field. Assuming an order
    // instead could give wrong samples without any error.
    if (!have_endian && sample_type_size(v.type) > 1) {
        error = "NRRD header lacks the 'endian' field that a " + std::string(sample_type_name(v.type)) + " volume needs";
        return false;
    }
    // A header that stops without a blank line is complete only if it names its data file.
    if (!data_follows && v.data_file.empty()) {
        error = "NRRD header names no data file, and no blank line with data after it follows";
        return false;
    }
    if (v.gzip && v.byte_skip < 0) {
        error = "NRRD byte skip -1 is only allowed with raw encoding";
        return false;
    }
    if (!set_volume_dims(v, sizes, false, error))
        return false;
    v.info.big_endian = big && sample_type_size(v.type) > 1;
    // An axis steps by its space direction, else by its spacing along its own world axis (NaN,
    // NRRD's "no value", and no spacing at all: 1).
    double m[3][4] = {};
    for (int a = 0; a < 3; ++a) {
        // Each axis is decided on its own: spacings of "0.5 0.5 nan" give steps of 0.5, 0.5 and 1.
        const double step = have_spacings && !std::isnan(spacings[a]) ? spacings[a] : 1.0;
        // Column a is the step of voxel axis a. With no direction given, only the diagonal entry
        // is set, so spacings of 0.5, 0.5 and 2 put these values on the diagonal.
        for (int r = 0; r < 3; ++r)
            m[r][a] = direction_given[a] ? directions[a][r] : r == a ? step : 0.0;
        m[a][3] = have_origin ? origin[a] : 0.0;
    }
    set_volume_world(v.info, m);
    // Passed on as written in the header, without a check against known names; it stays empty when
    // there is no space field.
    v.info.space = space;
    // Has to come after set_volume_dims, since the sample count is taken from v.info. For a gzip
    // volume this is the size after inflating, as it follows from sizes and type alone.
    v.data_bytes = volume_sample_count(v.info) * sample_type_size(v.type);
    return true;
}

} // namespace io
} // namespace qelcuda
