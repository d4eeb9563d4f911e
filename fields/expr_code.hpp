// The compiled form of a formula: a flat array of small instructions for a stack machine.
//
// Instruction i computes one operation on operands a and b and writes the result to stack slot
// dst. An operand is a stack slot, a coordinate (x, y, z) or the instruction's constant k, so
// that a leaf of the formula costs no instruction of its own. Slots are fixed when the formula is
// compiled; the result is left in slot 0. Plain C++, no runtime header: the parser (host code)
// and the field (host and device code) both read it.
#pragma once

namespace qelcuda {
namespace fields {

// Slots of the interpreter's stack; the parser refuses formulas that need more.
constexpr int expr_stack = 16;

enum expr_opcode : unsigned char {
    expr_mov, // a
    expr_neg, // -a
    expr_add,
    expr_sub,
    expr_mul,
    expr_div,
    expr_pow, // powf(a, b), also the ^ operator
    expr_sin,
    expr_cos,
    expr_tan,
    expr_asin,
    expr_acos,
    expr_atan,
    expr_atan2, // atan2f(a, b)
    expr_exp,
    expr_log,
    expr_sqrt,
    expr_abs,
    expr_floor,
    expr_min, // NaN-ignoring; see expr_field.hpp
    expr_max,
    expr_opcode_count
};

// Operand sources: 0 .. expr_stack-1 are stack slots.
enum expr_source : unsigned char {
    expr_src_x = expr_stack,
    expr_src_y,
    expr_src_z,
    expr_src_k,
};

struct expr_instr {
    unsigned char op;  // expr_opcode
    unsigned char dst; // slot written
    unsigned char a;   // expr_source of the first operand
    unsigned char b;   // expr_source of the second operand (expr_src_k for one-operand operations)
    float k;           // the constant operand, when a or b is expr_src_k
};

} // namespace fields
} // namespace qelcuda
