// The built-in fields, one line each in the order --list-fields shows them. The field table, the
// parsing of a choice, the dispatch to the compile-time field and the help text all come from this
// list; a field declares its name, parameters and from() in its own header.
//
// cmake/cuda_resources.py reads the list too: "// gpu pending: registers" after a field excuses
// its kernels from the register limit until they meet it.
#pragma once

#include "gyroid_field.hpp"
#include "julia_field.hpp"
#include "mandelbulb_field.hpp"
#include "sphere_field.hpp"
#include "torus_field.hpp"

namespace qelcuda {
namespace fields {

// A list of field types, built up one add<F> per line.
template <class... Fs>
struct field_types {
    template <class F>
    using add = field_types<Fs..., F>;
};

// clang-format off
using builtin_field_types = field_types<>
    ::add<sphere_field>
    ::add<torus_field>      // gpu pending: registers
    ::add<gyroid_field>     // gpu pending: registers
    ::add<mandelbulb_field> // gpu pending: registers
    ::add<julia_field>      // gpu pending: registers
    ;
// clang-format on

} // namespace fields
} // namespace qelcuda
