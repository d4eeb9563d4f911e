// Compiles a formula in x, y, z into the instructions of expr_code.hpp (host only).
//
// Grammar, loosest first:  sum := product (('+' | '-') product)*
//                          product := unary (('*' | '/') unary)*
//                          unary := ('-' | '+') unary | power
//                          power := primary ('^' unary)?        (right-associative)
//                          primary := number | x | y | z | pi | e | name '(' sum, ... ')' | '(' sum ')'
// so -x^2 is -(x^2), 2^3^2 is 2^(3^2) and 2^-x is 2^(-x). Operations run in float in the order
// written. Numbers are decimal with an optional fraction and exponent, rounded to the nearest
// float; pi and e are the floats nearest to them. Names are case-sensitive.
#pragma once

#include <string>
#include <vector>

#include "expr_code.hpp"

namespace qelcuda {
namespace fields {

// Parentheses, calls, unary signs and exponents nested deeper than this are refused.
constexpr int expr_max_nesting = 64;

// On success fills code (never empty) and returns true. Otherwise returns false and sets error to
// one line naming the problem and its 1-based column, e.g. "unknown name 'w' at column 7".
bool expr_parse(const std::string& formula, std::vector<expr_instr>& code, std::string& error);

// Stack slots the program uses (1 + the highest slot written).
int expr_depth(const std::vector<expr_instr>& code);

} // namespace fields
} // namespace qelcuda
