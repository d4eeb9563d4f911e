// What the mesher asks of a scalar field.
//
// A field is a small plain value: its parameters, and at most pointers to read-only data in device
// memory (an expression's program, a volume's samples). It is copied by value into every kernel
// launch. It is positive inside its solid, negative outside and zero on the surface, and provides
//
//     __host__ __device__ float operator()(const cuvec3f& p) const;
//
// A field that also offers the value from three floats, at(x, y, z), is evaluated through it in
// batches (no vector built per point). It may also provide a batch form of its own that gives,
// point for point, the same floats:
//
//     __host__ __device__ void eval_points(const float* x, const float* y, const float* z,
//                                          float* out, int n) const;
//
// The passes evaluate a cell's points (or a row of cells) through field_eval_points, which uses
// the batch form when there is one and otherwise a plain loop that the compiler vectorises for
// branch-free fields.
//
// A field of much code (a loop, several library calls) says so with
//
//     static constexpr bool large_code = true;
//
// and a GPU thread then evaluates a cell's 15 points in a loop rather than in 15 copies of it.
//
// On the GPU a field may keep scratch per thread in shared memory, a column of a table of
// field_gpu_block_threads columns: no kernel that evaluates a field has larger blocks.
#pragma once

#include "../qelcu_constants.hpp"
#include "../math/cuvec3f.hpp"

#include <type_traits>
#include <utility>

namespace qelcuda {
namespace fields {

constexpr int field_gpu_block_threads = 256;

template <class F, class = void>
struct has_at : std::false_type {};
template <class F>
struct has_at<F, decltype((void)std::declval<const F&>().at(0.0f, 0.0f, 0.0f))> : std::true_type {};

template <class F, class = void>
struct has_eval_points : std::false_type {};
template <class F>
struct has_eval_points<F, decltype(std::declval<const F&>().eval_points(
                              (const float*)nullptr, (const float*)nullptr, (const float*)nullptr,
                              (float*)nullptr, 0))> : std::true_type {};

template <class F, class = void>
struct field_large_code : std::false_type {};
template <class F>
struct field_large_code<F, std::enable_if_t<F::large_code>> : std::true_type {};

// f at one point.
template <class F>
__host__ __device__ inline float field_at(const F& f, float x, float y, float z)
{
    if constexpr (has_at<F>::value)
        return f.at(x, y, z);
    else
        return f(cuvec3f(x, y, z));
}

// out[i] = f(x[i], y[i], z[i]) for i < n.
template <class F>
__host__ __device__ inline void field_eval_points(const F& f, const float* x, const float* y, const float* z,
                                                  float* out, int n)
{
    if constexpr (has_eval_points<F>::value) {
        f.eval_points(x, y, z, out, n);
    } else if constexpr (has_at<F>::value) {
        for (int i = 0; i < n; ++i)
            out[i] = f.at(x[i], y[i], z[i]);
    } else {
        for (int i = 0; i < n; ++i)
            out[i] = f(cuvec3f(x[i], y[i], z[i]));
    }
}

} // namespace fields
} // namespace qelcuda
