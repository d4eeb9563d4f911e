// The one switch from the field chosen at run time to its compile-time field. Every driver (the
// meshing tool, the MPI program, the Python module) passes its run as a generic callable.
#pragma once

#include "run_setup.hpp"
#include "../fields/field_table.hpp"
#include "../levelset/cell_walk.hpp"

#include <type_traits>

namespace qelcuda {
namespace run {

// A field meshed at a level other than zero: the inner field minus the level. Subtracting 0
// leaves every float as it is, so the plain field is this with level 0.
template <class Field>
struct level_shifted {
    Field inner;
    float level;
    static constexpr bool large_code = fields::field_large_code<Field>::value;

    __host__ __device__ float operator()(const cuvec3f& p) const { return inner(p) - level; }
    __host__ __device__ void eval_points(const float* x, const float* y, const float* z, float* out, int n) const
    {
        fields::field_eval_points(inner, x, y, z, out, n);
        for (int i = 0; i < n; ++i)
            out[i] = out[i] - level;
    }
};

// Calls fn(field, sphere) with the compile-time field of the run (sphere: whether it is the
// sphere, for which area/4pi means something) and returns what fn returns.
template <class Fn>
auto with_run_field(const mesh_request& req, const run_field& rf, Fn&& fn)
{
    switch (req.source()) {
    case field_source::default_sphere:
        return fn(fractallevelset::main_function_field{rf.grid.fpars}, true);
    case field_source::builtin:
        return fields::with_builtin_field(req.field, [&](const auto& f) {
            using F = std::decay_t<decltype(f)>;
            return fn(level_shifted<F>{f, rf.level}, req.field.is_sphere());
        });
    case field_source::expr:
        return fn(level_shifted<fields::expr_field>{rf.expr.field(), rf.level}, false);
    case field_source::volume:
        break;
    }
    return fn(rf.volume.field(rf.level), false);
}

} // namespace run
} // namespace qelcuda
