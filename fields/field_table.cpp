/*
 * Turns the compile-time list of field types into a constant table, and turns user text such as
 * "torus:R=0.5" into a checked field choice against it. A choice starts from the field's defaults;
 * the text's key=value items are applied next and the caller's named numbers last, both through
 * the same key lookup, range check and store. One array of seen flags runs through both stages, so
 * a key can be set once in total. Work happens on a local choice that is copied out only on full
 * success, and each failure leaves its message in error. Listings and help are generated from the
 * same table, so they follow the fields' declarations.
 */
#include "field_table.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qelcuda {
namespace fields {

namespace {

constexpr float any = field_unbounded;

// Expands the type list into one entry per field, in list order. That order must hold, because
// builtin_field_index counts positions in the same list and its result is used to index this
// table. An entry only points at the field's static params array, which lives as long as the
// program.
template <class... Fs>
constexpr auto make_table(field_types<Fs...>)
{
    return std::array<field_info, sizeof...(Fs)>{
        {{Fs::name, Fs::description, (int)std::size(Fs::params), Fs::params}...}};
}

constexpr auto table = make_table(builtin_field_types{});
constexpr int table_size = (int)table.size();

// Shortest text that reads back as the same float.
std::string float_text(float v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the string is built from the end pointer it returns.
    return std::string(buf, r.ptr);
}

std::string range_text(const field_param& p)
{
    if (p.integer)
        return "a whole number from " + float_text(p.lo) + " to " + float_text(p.hi);
    // A bound equal to the largest float stands for no bound, so it is worded away instead of
    // being printed as a huge number. For example, above(0) reads "> 0" and from_to(2, 100) reads
    // "from 2 to 100".
    if (p.lo == -any && p.hi == any)
        return "any number";
    const std::string lo = float_text(p.lo);
    if (p.hi == any)
        return (p.lo_open ? "> " : ">= ") + lo;
    return (p.lo_open ? "> " + lo + " and <= " : "from " + lo + " to ") + float_text(p.hi);
}

bool in_range(const field_param& p, double v)
{
    // The upper bound is always inclusive. A NaN fails both comparisons and so counts as out of
    // range.
    return (p.lo_open ? v > p.lo : v >= p.lo) && v <= p.hi;
}

enum class number_read { ok, not_a_number, not_finite, beyond_type };

// Reads the whole of text as a number of type T (an optional leading '+' allowed).
template <class T>
number_read read_number(const std::string& text, T& value)
{
    const char* first = text.c_str();
    const char* last = first + text.size();
    // from_chars takes a leading minus but no plus, so the plus is skipped by hand. A second sign
    // after it is refused here, since otherwise "+-5" would be read as -5.
    const bool plus = first != last && *first == '+';
    if (plus)
        ++first;
    if (first == last || (plus && (*first == '+' || *first == '-')))
        return number_read::not_a_number;
    const auto r = std::from_chars(first, last, value, std::chars_format::general);
    // Parsing must end exactly at the end of the text, so "0.5x" and "1 " are refused. A number
    // that is well formed but out of range also has its end pointer past the digits, which lets it
    // be told apart from malformed text.
    if (r.ptr != last || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        return number_read::not_a_number;
    if (r.ec == std::errc::result_out_of_range)
        return number_read::beyond_type;
    // from_chars accepts "inf" and "nan" as numbers, so they are caught here and get a message of
    // their own.
    return std::isfinite(value) ? number_read::ok : number_read::not_finite;
}

// The index of parameter key of field f, or -1 with error set; the seen flags catch a key given
// twice.
int find_param(const field_info& f, const std::string& key, bool* seen, std::string& error)
{
    const std::string prefix = std::string(f.name) + ": ";
    int k = 0;
    while (k < f.nparams && key != f.params[k].name)
        ++k;
    if (k == f.nparams) {
        std::string names;
        for (int j = 0; j < f.nparams; ++j)
            names += (j > 0 ? ", " : "") + std::string(f.params[j].name);
        error = prefix + "unknown parameter '" + key + "' (parameters: " + names + ")";
        return -1;
    }
    if (seen[k]) {
        error = prefix + "parameter '" + key + "' given twice";
        return -1;
    }
    // Marked as soon as the key is recognised, before its value is checked. That is enough because
    // a bad value ends the whole parse.
    seen[k] = true;
    return k;
}

// Stores the finite value of parameter k once it is whole where it must be and in range: v as
// read in double, fv as read in float (a parameter that need not be whole takes fv). text is the
// value as the messages show it.
bool set_param(const field_info& f, int k, const std::string& text, double v, float fv, float* values,
               std::string& error)
{
    const field_param& p = f.params[k];
    const std::string prefix = std::string(f.name) + ": " + p.name;
    // A real parameter is checked as the float that will be stored, so rounding cannot carry it
    // past a bound after the check. A whole-number parameter is checked in double: 10000.0001
    // would round to 10000 as a float and pass as whole, while in double its fraction is still
    // seen.
    if (!p.integer)
        v = fv;
    else if (v != std::floor(v)) {
        error = prefix + " must be a whole number, not '" + text + "'";
        return false;
    }
    if (!in_range(p, v)) {
        error = prefix + " = " + text + " is out of range: it must be " + range_text(p);
        return false;
    }
    values[k] = p.integer ? (float)v : fv;
    return true;
}

// Parses one "key=value" of field f into values.
bool parse_param(const field_info& f, const std::string& item, float* values, bool* seen, std::string& error)
{
    const std::string prefix = std::string(f.name) + ": ";
    // The split is at the first '=', so "R=1=2" gives the key R and the text "1=2", which is then
    // refused as not a number.
    const size_t eq = item.find('=');
    if (item.empty()) {
        error = prefix + "empty parameter (two commas in a row, or a comma at the end)";
        return false;
    }
    if (eq == std::string::npos) {
        error = prefix + "parameter '" + item + "' has no value (write " + item + "=VALUE)";
        return false;
    }
    const std::string key = item.substr(0, eq);
    const std::string text = item.substr(eq + 1);
    const int k = find_param(f, key, seen, error);
    if (k < 0)
        return false;
    const field_param& p = f.params[k];
    double v = 0.0;
    float fv = 0.0f;
    // Real parameters are read straight into float rather than through double, which avoids
    // rounding twice. Only one of v and fv is filled, and set_param uses the one that matches
    // p.integer.
    const number_read read = p.integer ? read_number(text, v) : read_number(text, fv);
    if (read == number_read::not_a_number) {
        error = prefix + key + ": '" + text + "' is not a number";
        return false;
    }
    if (read == number_read::not_finite) {
        error = prefix + key + " must be finite, not '" + text + "'";
        return false;
    }
    if (read == number_read::beyond_type) {
        error = prefix + key + (p.integer ? " = " + text + " is out of range: it must be " + range_text(p)
                                          : ": '" + text + "' is beyond the range of a float");
        return false;
    }
    return set_param(f, k, text, v, fv, values, error);
}

// Sets parameter key of field f to the number v.
bool set_value(const field_info& f, const std::string& key, double v, float* values, bool* seen, std::string& error)
{
    const std::string prefix = std::string(f.name) + ": ";
    const int k = find_param(f, key, seen, error);
    if (k < 0)
        return false;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    const std::string text(buf, r.ptr);
    if (!std::isfinite(v)) {
        error = prefix + key + " must be finite, not '" + text + "'";
        return false;
    }
    const float fv = (float)v;
    // A finite double such as 1e39 becomes infinite as a float, which would otherwise be reported
    // as a range error. Whole-number parameters skip this because set_param checks them in double.
    if (!f.params[k].integer && !std::isfinite(fv)) {
        error = prefix + key + ": '" + text + "' is beyond the range of a float";
        return false;
    }
    return set_param(f, k, text, v, fv, values, error);
}

} // namespace

const field_info* builtin_fields(int* count)
{
    if (count != nullptr)
        *count = table_size;
    return table.data();
}

// The index must be a valid table position, as it is not checked here. Slots beyond the field's
// own parameters keep the zero from the member initialiser.
field_choice::field_choice(int index) : index_(index)
{
    const field_info& f = table[index];
    for (int k = 0; k < f.nparams; ++k)
        values[k] = f.params[k].default_value;
}

bool parse_field_choice(const std::string& text, field_choice& choice, std::string& error)
{
    return parse_field_choice(text, field_values(), choice, error);
}

bool parse_field_choice(const std::string& text, const field_values& params, field_choice& choice,
                        std::string& error)
{
    const size_t colon = text.find(':');
    // Without a colon, find gives npos and substr then takes the whole text as the name.
    const std::string name = text.substr(0, colon);
    if (name.empty()) {
        error = "no field name given (see --list-fields)";
        return false;
    }
    int i = 0;
    while (i < table_size && name != table[i].name)
        ++i;
    if (i == table_size) {
        std::string names;
        for (int j = 0; j < table_size; ++j)
            names += (j > 0 ? ", " : "") + std::string(table[j].name);
        error = "unknown field '" + name + "' (fields: " + names + ")";
        return false;
    }
    const field_info& f = table[i];
    // Everything is written to this local copy, so an early return leaves the caller's choice as
    // it was.
    field_choice parsed(i);
    bool seen[max_field_params] = {};
    if (colon != std::string::npos) {
        const std::string items = text.substr(colon + 1);
        if (items.empty()) {
            error = std::string(f.name) + ": no parameters after ':'";
            return false;
        }
        size_t start = 0;
        for (;;) {
            const size_t comma = items.find(',', start);
            // After a trailing comma, start equals the length of items. substr then gives an empty
            // item instead of throwing, and parse_param reports it: "R=0.5," yields "R=0.5" and
            // then "".
            const std::string item = items.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!parse_param(f, item, parsed.values, seen, error))
                return false;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    // Applied after the text with the same seen flags, so a key present in both places is refused
    // rather than overridden.
    for (const auto& kv : params)
        if (!set_value(f, kv.first, kv.second, parsed.values, seen, error))
            return false;
    choice = parsed;
    return true;
}

std::string list_fields_text()
{
    std::string out = "Built-in fields, chosen with --field NAME[:key=value,...]:\n";
    for (const field_info& f : table) {
        out += "\n" + std::string(f.name) + ": " + f.description + "\n";
        for (int k = 0; k < f.nparams; ++k) {
            const field_param& p = f.params[k];
            std::string line = "  " + std::string(p.name) + " = " + float_text(p.default_value);
            // Pads to column 22 so that the meanings line up; a line already that long gets one
            // space instead. "  iterations = 64" has 17 characters and gains five.
            line.resize(line.size() < 22 ? 22 : line.size() + 1, ' ');
            out += line + p.meaning + " (" + range_text(p) + ")\n";
        }
    }
    return out;
}

std::string field_option_help()
{
    // The torus with its defaults spelled out shows the form of the parameters.
    const field_info& f = table[builtin_field_index<torus_field>];
    std::string example = f.name;
    // Gives "torus:R=0.6,r=0.25" with the declared defaults, a text that parse_field_choice
    // accepts.
    for (int k = 0; k < f.nparams; ++k)
        example += (k == 0 ? ":" : ",") + std::string(f.params[k].name) + "=" +
                   float_text(f.params[k].default_value);
    return "  --field NAME[:key=value,...]  a built-in field (see --list-fields), e.g. " + example + "\n";
}

} // namespace fields
} // namespace qelcuda
