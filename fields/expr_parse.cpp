/*
 * Compiles a formula string into the instruction list of expr_code.hpp in a single pass, with no
 * syntax tree. A recursive-descent parser reads one token ahead and appends code as soon as an
 * operand or operator is complete, so operands precede their operation. Leaves first become moves,
 * which the emit functions fold into the operation that consumes them. Syntax errors travel as
 * exceptions up to expr_parse, which turns them into its error string. Only the finished list is
 * checked against the stack limit and narrowed to bytes, because folding can still lower slot
 * numbers.
 */
#include "expr_parse.hpp"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qelcuda {
namespace fields {

namespace {

// Operand sources while compiling: slots are >= 0 and unbounded until the final depth check.
constexpr int src_x = -1, src_y = -2, src_z = -3, src_k = -4;

// An instruction before narrowing: ints, because operands may be the negative sources above or
// slots too high for the interpreter.
struct wide_instr {
    int op, dst, a, b;
    float k;
    int col; // column of the token the instruction comes from
};

// Thrown from any depth of the recursion and caught in expr_parse.
struct parse_error {
    std::string message;
};

// A piece of the formula given by its byte range; the text stays in the parser's string. The last
// three kinds record lexical errors, reported only when the parser reaches the token.
struct token {
    enum kind_t { number, name, op, lparen, rparen, comma, end, bad_char, bad_number, big_number } kind;
    size_t pos; // first byte
    size_t len;
    float value; // numbers
};

// The arity must be 1 or 2: parse_call keeps two argument starts and emits either a unary or a
// binary operation.
struct function_entry {
    const char* name;
    int op;
    int arity;
};

const function_entry functions[] = {
    {"sin", expr_sin, 1},   {"cos", expr_cos, 1},   {"tan", expr_tan, 1},       {"asin", expr_asin, 1},
    {"acos", expr_acos, 1}, {"atan", expr_atan, 1}, {"atan2", expr_atan2, 2},   {"exp", expr_exp, 1},
    {"log", expr_log, 1},   {"sqrt", expr_sqrt, 1}, {"abs", expr_abs, 1},       {"min", expr_min, 2},
    {"max", expr_max, 2},   {"pow", expr_pow, 2},   {"floor", expr_floor, 1},
};

constexpr float pi_float = 0x1.921fb6p+1f; // 3.14159274, the float nearest pi
constexpr float e_float = 0x1.5bf0a8p+1f;  // 2.71828183, the float nearest e

// Unlike the <cctype> functions, these tests ignore the C locale and accept negative char values,
// so bytes above 0x7f simply match none of them.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_name_start(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c)
{
    return is_name_start(c) || is_digit(c);
}

// Decimal text (digits, point, exponent) to the nearest float, whatever the C locale's point.
float to_float(std::string text, bool& too_large)
{
    const char point = *std::localeconv()->decimal_point;
    for (char& c : text)
        if (c == '.')
            c = point;
    // strtof sets errno only on an error, so an old value must be cleared first.
    errno = 0;
    const float v = std::strtof(text.c_str(), nullptr);
    // ERANGE may also mean underflow, hence the test for infinity: 1e39 is refused, while 1e-60
    // passes as 0.
    too_large = errno == ERANGE && std::isinf(v);
    return v;
}

// Each parse function starts with tok_ on its first token and ends with tok_ just past its last,
// having added one value to the stack. An operator's operands are therefore the top values when
// its emit function runs.
class parser {
public:
    // Keeps a reference, so the string must outlive the parser.
    explicit parser(const std::string& s) : s_(s) {}

    std::vector<wide_instr> run()
    {
        advance();
        if (tok_.kind == token::end)
            throw parse_error{"empty formula"};
        parse_sum();
        // A complete formula followed by more text ends here: "x)" gives an unbalanced parenthesis
        // at column 2, "x y" an unexpected 'y' at column 3.
        if (tok_.kind != token::end)
            unexpected();
        return code_;
    }

private:
    const std::string& s_;
    size_t pos_ = 0;
    token tok_{};
    // An expr_mov in this list is a leaf not yet folded into an operation; no operator or function
    // emits one.
    std::vector<wide_instr> code_;
    int top_ = 0; // values on the stack
    int nesting_ = 0;

    [[noreturn]] void fail(const std::string& what, size_t pos) const
    {
        throw parse_error{what + " at column " + std::to_string(pos + 1)};
    }

    // The token's text for a message, shortened when long.
    std::string text(const token& t) const
    {
        const size_t limit = 32;
        return t.len > limit ? s_.substr(t.pos, limit) + "..." : s_.substr(t.pos, t.len);
    }

    // Callers handle the end token themselves, so there is text to show. The cases need no break
    // because fail does not return.
    [[noreturn]] void unexpected() const
    {
        switch (tok_.kind) {
        case token::rparen:
            fail("unbalanced parenthesis", tok_.pos);
        case token::bad_char: {
            const unsigned char c = static_cast<unsigned char>(s_[tok_.pos]);
            char shown[8];
            if (c >= 0x20 && c < 0x7f)
                std::snprintf(shown, sizeof shown, "%c", c);
            else
                std::snprintf(shown, sizeof shown, "\\x%02x", c);
            fail(std::string("unexpected character '") + shown + "'", tok_.pos);
        }
        case token::bad_number:
            fail("bad number '" + text(tok_) + "'", tok_.pos);
        case token::big_number:
            fail("number out of float range '" + text(tok_) + "'", tok_.pos);
        default:
            fail("unexpected '" + text(tok_) + "'", tok_.pos);
        }
    }

    // Reads the next token into tok_. At the end of the string it yields an empty end token, and
    // does so again if called again.
    void advance()
    {
        while (pos_ < s_.size() && is_space(s_[pos_]))
            ++pos_;
        const size_t start = pos_;
        tok_ = token{token::end, start, 0, 0.0f};
        if (pos_ == s_.size())
            return;
        const char c = s_[pos_];
        if (is_digit(c) || c == '.') {
            lex_number();
        } else if (is_name_start(c)) {
            while (pos_ < s_.size() && is_name_char(s_[pos_]))
                ++pos_;
            tok_.kind = token::name;
        } else {
            ++pos_;
            switch (c) {
            case '+': case '-': case '*': case '/': case '^':
                tok_.kind = token::op;
                break;
            case '(':
                tok_.kind = token::lparen;
                break;
            case ')':
                tok_.kind = token::rparen;
                break;
            case ',':
                tok_.kind = token::comma;
                break;
            default:
                tok_.kind = token::bad_char;
            }
        }
        tok_.len = pos_ - start;
    }

    // digits [. digits] [(e|E) [+|-] digits], with a digit somewhere before the exponent. A number
    // run into a letter, digit or point (2x, 1.2.3) is one bad number.
    void lex_number()
    {
        const size_t start = pos_;
        bool ok = false;
        while (pos_ < s_.size() && is_digit(s_[pos_]))
            ++pos_, ok = true;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            while (pos_ < s_.size() && is_digit(s_[pos_]))
                ++pos_, ok = true;
        }
        // An exponent needs a mantissa digit before it and a digit of its own, so "2e" is a bad
        // number and not 2 followed by the constant e.
        if (ok && pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-'))
                ++pos_;
            ok = pos_ < s_.size() && is_digit(s_[pos_]);
            while (pos_ < s_.size() && is_digit(s_[pos_]))
                ++pos_;
        }
        // Swallows the whole run so that the message shows all of it: "1.2.3" stops after "1.2",
        // then takes in ".3".
        if (pos_ < s_.size() && (is_name_char(s_[pos_]) || s_[pos_] == '.')) {
            ok = false;
            while (pos_ < s_.size() && (is_name_char(s_[pos_]) || s_[pos_] == '.'))
                ++pos_;
        }
        tok_.kind = token::bad_number;
        if (ok) {
            bool too_large = false;
            tok_.value = to_float(s_.substr(start, pos_ - start), too_large);
            tok_.kind = too_large ? token::big_number : token::number;
        }
    }

    bool at_op(char c) const
    {
        return tok_.kind == token::op && s_[tok_.pos] == c;
    }

    // Bounds the recursion, and with it the host stack a formula can use. Chains such as x+x+x
    // loop instead and cost no level. An error skips leave, which is harmless because the parse is
    // abandoned.
    void enter(size_t pos)
    {
        if (++nesting_ > expr_max_nesting)
            fail("nested too deeply (more than " + std::to_string(expr_max_nesting) + " levels)", pos);
    }
    void leave()
    {
        --nesting_;
    }

    void emit_leaf(int source, float k, size_t pos)
    {
        code_.push_back({expr_mov, top_, source, src_k, k, static_cast<int>(pos)});
        ++top_;
    }

    // One-operand operation on the top value; a leaf operand is taken into the instruction.
    void emit_unary(int op, size_t pos)
    {
        // For -x, "mov 0, x" becomes "neg 0, x"; for -(x+y), "neg 0, 0" follows the addition.
        const int s = top_ - 1;
        wide_instr& last = code_.back();
        if (last.op == expr_mov && last.dst == s) {
            last.op = op;
            last.col = static_cast<int>(pos);
        } else {
            code_.push_back({op, s, s, src_k, 0.0f, static_cast<int>(pos)});
        }
    }

    // Two-operand operation on the two top values, whose code starts at lstart and rstart. Leaf
    // operands are taken into the instruction (one constant at most); when the left one is, the
    // right operand's code moves down one slot.
    void emit_binary(int op, size_t pos, size_t lstart, size_t rstart)
    {
        const int s = top_ - 2;
        int a = s, b = s + 1;
        float k = 0.0f;
        bool k_used = false;
        // A right operand that is one lone move is the last instruction, so it can be popped
        // without disturbing other code.
        if (code_.size() == rstart + 1 && code_.back().op == expr_mov) {
            b = code_.back().a;
            k = code_.back().k;
            k_used = b == src_k;
            code_.pop_back();
        }
        // An instruction has a single k, so in 2*3 the left constant stays a move: "mov 0, 2",
        // then "mul 0, 0, k" with k = 3.
        if (rstart == lstart + 1 && code_[lstart].op == expr_mov && !(k_used && code_[lstart].a == src_k)) {
            a = code_[lstart].a;
            if (a == src_k)
                k = code_[lstart].k;
            code_.erase(code_.begin() + static_cast<long>(lstart));
            // The left value no longer occupies slot s, so all the right operand's slots drop by
            // one; negative operands are leaves and stay. In x - sin(y)*z the right code moves
            // from slot 1 to 0, and "sub 0, x, 0" ends it.
            for (size_t i = lstart; i < code_.size(); ++i) {
                wide_instr& w = code_[i];
                --w.dst;
                if (w.a >= 0)
                    --w.a;
                if (w.b >= 0)
                    --w.b;
            }
            if (b == s + 1)
                b = s;
        }
        code_.push_back({op, s, a, b, k, static_cast<int>(pos)});
        --top_;
    }

    void parse_sum()
    {
        // Stays fixed through the loop: after each round the code from here on is the whole left
        // operand, which makes the operators left-associative.
        const size_t lstart = code_.size();
        parse_product();
        while (at_op('+') || at_op('-')) {
            const int op = at_op('+') ? expr_add : expr_sub;
            const size_t pos = tok_.pos;
            advance();
            const size_t rstart = code_.size();
            parse_product();
            emit_binary(op, pos, lstart, rstart);
        }
    }

    void parse_product()
    {
        const size_t lstart = code_.size();
        parse_unary();
        while (at_op('*') || at_op('/')) {
            const int op = at_op('*') ? expr_mul : expr_div;
            const size_t pos = tok_.pos;
            advance();
            const size_t rstart = code_.size();
            parse_unary();
            emit_binary(op, pos, lstart, rstart);
        }
    }

    void parse_unary()
    {
        if (at_op('-') || at_op('+')) {
            const bool minus = at_op('-');
            const size_t pos = tok_.pos;
            enter(pos);
            advance();
            parse_unary();
            leave();
            // The sign is emitted after its operand's code; a plus emits nothing but still counts
            // as a nesting level.
            if (minus)
                emit_unary(expr_neg, pos);
            return;
        }
        parse_power();
    }

    void parse_power()
    {
        const size_t lstart = code_.size();
        parse_primary();
        // An if suffices, since parse_unary consumes any further ^ as part of the exponent. 2^3^2
        // becomes "mov 0, 3", "pow 0, 0, 2", "pow 0, 2, 0", all in one slot.
        if (at_op('^')) {
            const size_t pos = tok_.pos;
            enter(pos);
            advance();
            const size_t rstart = code_.size();
            parse_unary();
            leave();
            emit_binary(expr_pow, pos, lstart, rstart);
        }
    }

    void parse_primary()
    {
        const size_t pos = tok_.pos;
        switch (tok_.kind) {
        case token::number:
            emit_leaf(src_k, tok_.value, pos);
            advance();
            return;
        case token::name:
            parse_name();
            return;
        // Parentheses emit no code, so (x) can still be folded as a leaf.
        case token::lparen:
            enter(pos);
            advance();
            parse_sum();
            if (tok_.kind == token::end)
                fail("unbalanced parenthesis", pos);
            if (tok_.kind != token::rparen)
                unexpected();
            advance();
            leave();
            return;
        case token::op:
        case token::rparen:
        case token::comma:
        case token::end:
            fail("missing operand", pos);
        default:
            unexpected();
        }
    }

    void parse_name()
    {
        const size_t pos = tok_.pos;
        const std::string name = s_.substr(tok_.pos, tok_.len);
        const struct {
            const char* name;
            int source;
            float k;
        } leaves[] = {{"x", src_x, 0.0f}, {"y", src_y, 0.0f}, {"z", src_z, 0.0f}, {"pi", src_k, pi_float},
                      {"e", src_k, e_float}};
        // Names must match whole, so "xy" is unknown rather than a product.
        for (const auto& l : leaves)
            if (name == l.name) {
                emit_leaf(l.source, l.k, pos);
                advance();
                return;
            }
        for (const function_entry& f : functions)
            if (name == f.name) {
                parse_call(f, pos);
                return;
            }
        fail("unknown name '" + text(tok_) + "'", pos);
    }

    void parse_call(const function_entry& f, size_t pos)
    {
        advance();
        if (tok_.kind != token::lparen)
            fail(std::string("expected '(' after '") + f.name + "'", tok_.pos);
        const size_t open = tok_.pos;
        enter(open);
        advance();
        int count = 0;
        size_t starts[2] = {0, 0};
        if (tok_.kind != token::rparen) {
            for (;;) {
                // Extra arguments are still parsed and counted, so that the message can give the
                // true number.
                if (count < 2)
                    starts[count] = code_.size();
                parse_sum();
                ++count;
                if (tok_.kind == token::comma) {
                    advance();
                    continue;
                }
                if (tok_.kind == token::rparen)
                    break;
                if (tok_.kind == token::end)
                    fail("unbalanced parenthesis", open);
                unexpected();
            }
        }
        advance();
        leave();
        // Must precede the emit calls, which rely on their operands' code being there: for "sin()"
        // the list may be empty.
        if (count != f.arity)
            fail(std::string(f.name) + " takes " + std::to_string(f.arity) +
                     (f.arity == 1 ? " argument, not " : " arguments, not ") + std::to_string(count),
                 pos);
        if (f.arity == 1)
            emit_unary(f.op, pos);
        else
            emit_binary(f.op, pos, starts[0], starts[1]);
    }
};

// Valid only after the depth check: a slot of 16 or more would be taken for a coordinate or the
// constant.
unsigned char compact_source(int source)
{
    switch (source) {
    case src_x:
        return expr_src_x;
    case src_y:
        return expr_src_y;
    case src_z:
        return expr_src_z;
    case src_k:
        return expr_src_k;
    default:
        return static_cast<unsigned char>(source);
    }
}

} // namespace

// On failure code keeps its former contents; on success error is left untouched.
bool expr_parse(const std::string& formula, std::vector<expr_instr>& code, std::string& error)
{
    std::vector<wide_instr> wide;
    try {
        wide = parser(formula).run();
    } catch (const parse_error& e) {
        error = e.message;
        return false;
    }
    // Checking dst covers the operands too, since a slot is read only after an earlier instruction
    // has written it.
    for (const wide_instr& w : wide)
        if (w.dst >= expr_stack) {
            error = "too deep: needs more than " + std::to_string(expr_stack) + " stack slots at column " +
                    std::to_string(w.col + 1);
            return false;
        }
    code.clear();
    for (const wide_instr& w : wide)
        code.push_back({static_cast<unsigned char>(w.op), static_cast<unsigned char>(w.dst), compact_source(w.a),
                        compact_source(w.b), w.k});
    return true;
}

// Gives 0 for an empty program.
int expr_depth(const std::vector<expr_instr>& code)
{
    int depth = 0;
    for (const expr_instr& in : code)
        if (in.dst + 1 > depth)
            depth = in.dst + 1;
    return depth;
}

} // namespace fields
} // namespace qelcuda
