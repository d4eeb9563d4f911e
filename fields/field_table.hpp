// The built-in fields: their names, parameters and defaults, the parsing of a field choice
// "NAME[:key=value,...]", and the one switch from that choice to the compile-time field.
#pragma once

#include "gyroid_field.hpp"
#include "julia_field.hpp"
#include "mandelbulb_field.hpp"
#include "sphere_field.hpp"
#include "torus_field.hpp"

#include <string>
#include <utility>
#include <vector>

namespace qelcuda {
namespace fields {

// One parameter of a built-in field. Values are accepted in [lo, hi], or (lo, hi] when lo_open;
// integer parameters take whole numbers only.
struct field_param {
    const char* name;
    const char* meaning;
    float default_value;
    float lo;
    float hi;
    bool lo_open;
    bool integer;
};

constexpr int max_field_params = 8;

// In the order of the table.
enum class field_kind { sphere, torus, gyroid, mandelbulb, julia };

struct field_info {
    field_kind kind;
    const char* name;
    const char* description;
    int nparams;
    field_param params[max_field_params];
};

// The table: every built-in field, in field_kind order.
const field_info* builtin_fields(int* count);
// The entry of kind.
const field_info& builtin_field(field_kind kind);

// A chosen built-in field: which one, and its parameter values in the order of its table entry.
struct field_choice {
    field_kind kind = field_kind::sphere;
    float values[max_field_params] = {};
};

// The choice of kind with every parameter at its default.
field_choice default_field_choice(field_kind kind);

// Parses "NAME" or "NAME:key=value,..." (parameters not given keep their defaults) into choice.
// On failure returns false, leaves choice unchanged and sets error to one line naming the problem.
bool parse_field_choice(const std::string& text, field_choice& choice, std::string& error);

// Parameter values by name, as a program other than the command line holds them.
using field_values = std::vector<std::pair<std::string, double>>;

// parse_field_choice, then each of params set over the text's values with the same checks and
// messages (the value shown as its shortest decimal); a key also given in the text, or twice, is
// refused.
bool parse_field_choice(const std::string& text, const field_values& params, field_choice& choice,
                        std::string& error);

// What --list-fields prints: each field with its description, parameters, defaults and ranges.
std::string list_fields_text();

// Calls fn with the compile-time field of choice and returns what it returns.
template <class Fn>
auto with_builtin_field(const field_choice& choice, Fn&& fn)
{
    const float* v = choice.values;
    switch (choice.kind) {
    case field_kind::sphere:
        return fn(sphere_field{v[0]});
    case field_kind::torus:
        return fn(torus_field{v[0], v[1]});
    case field_kind::gyroid:
        return fn(gyroid_field{v[0], v[1]});
    case field_kind::mandelbulb:
        return fn(mandelbulb_field{v[0], (int)v[1], v[2], v[3]});
    case field_kind::julia:
        return fn(julia_field{v[0], v[1], v[2], v[3], (int)v[4], v[5], v[6]});
    }
    return fn(sphere_field{v[0]}); // not reached: every kind has its case
}

} // namespace fields
} // namespace qelcuda
