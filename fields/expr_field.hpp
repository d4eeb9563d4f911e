// The formula field: interprets a compiled formula (expr_code.hpp) held in device memory.
//
// operator() runs the program for one point. eval_points runs it for a batch: each instruction
// over a chunk of points at a time, on a stack of chunk-wide registers, so that an instruction is
// dispatched once per chunk and its loop is plain arithmetic the compiler can vectorise. Both use
// the same operations, so they give the same floats point for point.
//
// Operations are the float ones: + - * / and negation, powf (also ^), sinf cosf tanf asinf acosf
// atanf atan2f expf logf sqrtf fabsf floorf; on the device the CUDA functions of those names,
// but for sine, cosine and tangent, which are the register-only ones of field_math.hpp.
// min and max ignore a NaN operand (as fminf and fmaxf) and are exact selections: of +0 and -0,
// min gives its first operand and max its second (as qelcuda::min and qelcuda::max).
#pragma once

#include <math.h>

#include "../qelcu_constants.hpp"
#include "../math/cuvec3f.hpp"
#include "expr_code.hpp"
#include "field.hpp"
#include "field_math.hpp"

namespace qelcuda {
namespace fields {

// Points per chunk of eval_points; its registers take expr_stack * expr_chunk floats.
constexpr int expr_chunk = 64;

template <int Op>
constexpr bool expr_takes_two = Op == expr_add || Op == expr_sub || Op == expr_mul || Op == expr_div ||
                                Op == expr_pow || Op == expr_atan2 || Op == expr_min || Op == expr_max;

template <int Op>
__host__ __device__ inline float expr_apply(float a, float b)
{
    if constexpr (Op == expr_mov) return a;
    else if constexpr (Op == expr_neg) return -a;
    else if constexpr (Op == expr_add) return a + b;
    else if constexpr (Op == expr_sub) return a - b;
    else if constexpr (Op == expr_mul) return a * b;
    else if constexpr (Op == expr_div) return a / b;
    else if constexpr (Op == expr_pow) return ::powf(a, b);
    else if constexpr (Op == expr_sin) return field_sinf(a);
    else if constexpr (Op == expr_cos) return field_cosf(a);
    else if constexpr (Op == expr_tan) return field_tanf(a);
    else if constexpr (Op == expr_asin) return ::asinf(a);
    else if constexpr (Op == expr_acos) return ::acosf(a);
    else if constexpr (Op == expr_atan) return ::atanf(a);
    else if constexpr (Op == expr_atan2) return ::atan2f(a, b);
    else if constexpr (Op == expr_exp) return ::expf(a);
    else if constexpr (Op == expr_log) return ::logf(a);
    else if constexpr (Op == expr_sqrt) return ::sqrtf(a);
    else if constexpr (Op == expr_abs) return ::fabsf(a);
    else if constexpr (Op == expr_floor) return ::floorf(a);
    else if constexpr (Op == expr_min) return (a != a || b < a) ? b : a;
    else return ((a > b || b != b) && a == a) ? a : b; // expr_max
}

// Calls f.template run<Op>() for the opcode op.
template <class F>
__host__ __device__ inline void expr_dispatch(int op, F& f)
{
    switch (op) {
    case expr_mov: f.template run<expr_mov>(); return;
    case expr_neg: f.template run<expr_neg>(); return;
    case expr_add: f.template run<expr_add>(); return;
    case expr_sub: f.template run<expr_sub>(); return;
    case expr_mul: f.template run<expr_mul>(); return;
    case expr_div: f.template run<expr_div>(); return;
    case expr_pow: f.template run<expr_pow>(); return;
    case expr_sin: f.template run<expr_sin>(); return;
    case expr_cos: f.template run<expr_cos>(); return;
    case expr_tan: f.template run<expr_tan>(); return;
    case expr_asin: f.template run<expr_asin>(); return;
    case expr_acos: f.template run<expr_acos>(); return;
    case expr_atan: f.template run<expr_atan>(); return;
    case expr_atan2: f.template run<expr_atan2>(); return;
    case expr_exp: f.template run<expr_exp>(); return;
    case expr_log: f.template run<expr_log>(); return;
    case expr_sqrt: f.template run<expr_sqrt>(); return;
    case expr_abs: f.template run<expr_abs>(); return;
    case expr_floor: f.template run<expr_floor>(); return;
    case expr_min: f.template run<expr_min>(); return;
    case expr_max: f.template run<expr_max>(); return;
    default: return;
    }
}

// One instruction for one point.
struct expr_point_step {
    float a, b, r;
    template <int Op>
    __host__ __device__ void run()
    {
        r = expr_apply<Op>(a, b);
    }
};

// Points per block of the batch loops: one SSE vector.
constexpr int expr_block = 4;

// One instruction over the m points of a chunk; a null operand pointer means the constant k.
struct expr_chunk_step {
    float* r;
    const float* pa;
    const float* pb;
    float k;
    int m;
    template <int Op>
    __host__ __device__ void run()
    {
        if constexpr (expr_takes_two<Op>) {
            if (pa != nullptr && pb != nullptr) {
                loop<Op, false, false>();
                return;
            }
            if (pb != nullptr) {
                loop<Op, true, false>();
                return;
            }
        }
        if (pa != nullptr) {
            loop<Op, false, true>();
            return;
        }
        const float v = expr_apply<Op>(k, k);
        for (int i = 0; i < m; ++i)
            r[i] = v;
    }
    // Each block goes through a temporary, so that the result may overwrite an operand and the
    // compiler needs no alias checks; then the remaining points one by one.
    template <int Op, bool a_const, bool b_const>
    __host__ __device__ void loop()
    {
        int i = 0;
        for (; i + expr_block <= m; i += expr_block) {
            float t[expr_block];
            for (int j = 0; j < expr_block; ++j)
                t[j] = expr_apply<Op>(a_const ? k : pa[i + j], b_const ? k : pb[i + j]);
            for (int j = 0; j < expr_block; ++j)
                r[i + j] = t[j];
        }
        for (; i < m; ++i)
            r[i] = expr_apply<Op>(a_const ? k : pa[i], b_const ? k : pb[i]);
    }
};

struct expr_field {
    static constexpr bool large_code = true;
    const expr_instr* code; // in device memory
    int length;             // instructions; 0 gives the field 0 everywhere

    __host__ __device__ float operator()(const cuvec3f& p) const
    {
#ifdef __CUDA_ARCH__
        return run_in_shared(p);
#else
        // Slots, then x, y, z and the current instruction's constant: operands by index.
        float s[expr_src_k + 1];
        s[0] = 0.0f;
        s[expr_src_x] = p.x;
        s[expr_src_y] = p.y;
        s[expr_src_z] = p.z;
        for (int i = 0; i < length; ++i) {
            const expr_instr in = code[i];
            s[expr_src_k] = in.k;
            expr_point_step step{s[in.a], s[in.b], 0.0f};
            expr_dispatch(in.op, step);
            s[in.dst] = step.r;
        }
        return s[0];
#endif
    }

    // The program for one point with slot s at column[s * pitch]: the same floats as operator().
    __host__ __device__ float run_on_column(const cuvec3f& p, float* column, int pitch) const
    {
        column[0] = 0.0f;
        for (int i = 0; i < length; ++i) {
            const expr_instr in = code[i];
            expr_point_step step{column_operand(in.a, column, pitch, p, in.k),
                                 column_operand(in.b, column, pitch, p, in.k), 0.0f};
            expr_dispatch(in.op, step);
            column[in.dst * pitch] = step.r;
        }
        return column[0];
    }

    __host__ __device__ void eval_points(const float* x, const float* y, const float* z, float* out, int n) const
    {
#ifdef __CUDA_ARCH__
        for (int i = 0; i < n; ++i)
            out[i] = run_in_shared(cuvec3f(x[i], y[i], z[i]));
        return;
#endif
        if (length <= 0) {
            for (int i = 0; i < n; ++i)
                out[i] = 0.0f;
            return;
        }
        float reg[expr_stack][expr_chunk];
        for (int base = 0; base < n; base += expr_chunk) {
            const int m = n - base < expr_chunk ? n - base : expr_chunk;
            const float* in_xyz[3] = {x + base, y + base, z + base};
            for (int i = 0; i < length; ++i) {
                const expr_instr in = code[i];
                // The last instruction writes slot 0, the result: straight into out.
                float* r = i == length - 1 ? out + base : reg[in.dst];
                expr_chunk_step step{r, chunk_operand(in.a, in_xyz, reg), chunk_operand(in.b, in_xyz, reg), in.k, m};
                expr_dispatch(in.op, step);
            }
        }
    }

private:
#ifdef __CUDA_ARCH__
    // A GPU thread keeps its slots in its column of a table in shared memory: an array of its own,
    // indexed by the program, would live in local memory.
    __device__ float run_in_shared(const cuvec3f& p) const
    {
        __shared__ float slots[expr_stack][field_gpu_block_threads];
        return run_on_column(p, slots[0] + threadIdx.x, field_gpu_block_threads);
    }
#endif
    __host__ __device__ static float column_operand(unsigned char src, const float* column, int pitch,
                                                    const cuvec3f& p, float k)
    {
        if (src < expr_stack)
            return column[src * pitch];
        return src == expr_src_x ? p.x : src == expr_src_y ? p.y : src == expr_src_z ? p.z : k;
    }
    __host__ __device__ static const float* chunk_operand(unsigned char src, const float* const* in_xyz,
                                                          float (*reg)[expr_chunk])
    {
        if (src < expr_stack)
            return reg[src];
        return src == expr_src_k ? nullptr : in_xyz[src - expr_src_x];
    }
};

} // namespace fields
} // namespace qelcuda
