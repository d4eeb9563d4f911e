// The built-in fields at run time: their table, the parsing of a field choice "NAME[:key=value,...]",
// its listing, and the one dispatch from that choice to the compile-time field. All of it comes
// from builtin_field_types and the fields' own declarations.
#pragma once

#include "builtin_fields.hpp"

#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qelcuda {
namespace fields {

namespace detail {

template <class F, class... Fs>
constexpr int index_in(field_types<Fs...>)
{
    constexpr bool same[] = {false, std::is_same_v<F, Fs>...};
    for (int i = 0; i < (int)sizeof...(Fs); ++i)
        if (same[i + 1])
            return i;
    return -1;
}

template <class... Fs>
constexpr int most_params(field_types<Fs...>)
{
    int most = 0;
    for (const int n : {(int)std::size(Fs::params)...})
        most = n > most ? n : most;
    return most;
}

template <class... Fs>
constexpr int count_of(field_types<Fs...>)
{
    return (int)sizeof...(Fs);
}

} // namespace detail

// Position of F in builtin_field_types (-1 when it is not a built-in field).
template <class F>
constexpr int builtin_field_index = detail::index_in<F>(builtin_field_types{});

constexpr int builtin_field_count = detail::count_of(builtin_field_types{});
constexpr int max_field_params = detail::most_params(builtin_field_types{});

// One built-in field as the table holds it.
struct field_info {
    const char* name;
    const char* description;
    int nparams;
    const field_param* params;
};

// The table: every built-in field, in the order of builtin_field_types.
const field_info* builtin_fields(int* count);

// A chosen built-in field: which one, and its parameter values in the order of its params.
class field_choice {
public:
    float values[max_field_params] = {};

    template <class F>
    bool is() const
    {
        static_assert(builtin_field_index<F> >= 0, "not a built-in field");
        return index_ == builtin_field_index<F>;
    }
    // The sphere, for which area / 4 pi means something.
    bool is_sphere() const { return is<sphere_field>(); }
    // Position of the field in builtin_field_types and in the table.
    int index() const { return index_; }

    field_choice() = default;

private:
    explicit field_choice(int index); // the field at index with every parameter at its default

    int index_ = builtin_field_index<sphere_field>;

    template <class F>
    friend field_choice default_field_choice();
    friend bool parse_field_choice(const std::string& text, const std::vector<std::pair<std::string, double>>& params,
                                   field_choice& choice, std::string& error);
};

// The choice of F with every parameter at its default.
template <class F>
field_choice default_field_choice()
{
    static_assert(builtin_field_index<F> >= 0, "not a built-in field");
    return field_choice(builtin_field_index<F>);
}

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

// The help text's line for --field, with an example choice.
std::string field_option_help();

namespace detail {

template <class Fn, class F, class... Rest>
auto with_field_at(int index, const float* values, Fn& fn, field_types<F, Rest...>)
{
    if constexpr (sizeof...(Rest) > 0) {
        if (index > 0)
            return with_field_at(index - 1, values, fn, field_types<Rest...>{});
    }
    return fn(F::from(values));
}

} // namespace detail

// Calls fn with the compile-time field of choice and returns what it returns.
template <class Fn>
auto with_builtin_field(const field_choice& choice, Fn&& fn)
{
    return detail::with_field_at(choice.index(), choice.values, fn, builtin_field_types{});
}

} // namespace fields
} // namespace qelcuda
