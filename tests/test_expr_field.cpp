// The formula field: parsing, the values of good formulas against the same expression in C++
// float arithmetic (bit for bit, through the one-point and the batch interpreter), the sphere
// against the built-in field, the messages for bad formulas, and the device copy's owner.
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fields/expr_parse.hpp"
#include "fields/expr_program.hpp"
#include "levelset/function.hpp"

namespace {

using qelcuda::cuvec3f;
using namespace qelcuda::fields;

// Comparing bits tells -0 from +0, which == does not; memcpy reads them without breaking the
// aliasing rules.
std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Same bits, or both NaN (a NaN's payload may depend on the order the compiler gives operands).
testing::AssertionResult same_value(float got, float want)
{
    // A value unequal to itself is NaN, so the second half accepts two NaNs whatever their bits.
    if (bits(got) == bits(want) || (got != got && want != want))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got " << got << " (0x" << std::hex << bits(got) << "), want " << want
                                       << " (0x" << bits(want) << ")";
}

// Kept as three separate arrays because eval_points takes one pointer per coordinate.
struct points {
    std::vector<float> x, y, z;
    void add(float a, float b, float c)
    {
        x.push_back(a);
        y.push_back(b);
        z.push_back(c);
    }
    int size() const { return static_cast<int>(x.size()); }
};

// A few chosen points, then random ones, enough for several chunks of the batch interpreter.
points test_points(int random_count, unsigned seed)
{
    points p;
    // The fixed points reach cases the random range of -1.5 to 1.5 hardly meets: 0 / 0 at the
    // origin, a negative zero, and y = 7.5, where asin(y/2) leaves its domain and gives NaN.
    p.add(0.0f, 0.0f, 0.0f);
    p.add(-0.0f, 1.0f, -1.0f);
    p.add(0.5f, -0.25f, 2.0f);
    p.add(1.2f, -1.2f, 0.7071068f);
    p.add(-3.0f, 7.5f, -0.1f);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    for (int i = 0; i < random_count; ++i) {
        // Declarators are evaluated from left to right, so the coordinates are drawn in a fixed
        // order; as arguments of one call their order would be open.
        const float a = u(gen), b = u(gen), c = u(gen);
        p.add(a, b, c);
    }
    return p;
}

class ExprField : public qelcu_test::DeviceMemoryGuard {
protected:
    // Compiles and uploads the formula into prog_; fails the test on any error.
    expr_field compile(const std::string& formula)
    {
        // All formulas of a test share prog_, so a returned field is meant to be used before the
        // next compile. The checks are non-fatal because this function returns a value, which the
        // ASSERT macros do not allow.
        std::string error;
        EXPECT_TRUE(prog_.parse(formula, error)) << formula << ": " << error;
        EXPECT_TRUE(prog_.upload(error)) << error;
        return prog_.field();
    }
    void TearDown() override
    {
        // Test members are destroyed only after TearDown, so the device copy has to be dropped
        // here, before the base class runs its own teardown.
        prog_ = expr_program();
        DeviceMemoryGuard::TearDown();
    }
    expr_program prog_;
};

using reference = float (*)(float x, float y, float z);

// These digits round to the floats nearest to pi and e, so the product in the table is a float
// product like the others.
constexpr float pi_float = 3.14159274f;
constexpr float e_float = 2.71828183f;

TEST_F(ExprField, GoodFormulasGiveTheFloatsOfTheSameExpressionInCpp)
{
    // Each lambda spells out the grouping the parser must choose, in float arithmetic throughout.
    // Power binds tighter than a leading minus and groups to the right: -x^2 at x = -3 is -9, not
    // 9, and 2^3^2 is 2^9 = 512, not 64. Sums, differences and quotients group to the left. The
    // lambdas capture nothing, so they convert to the plain function pointer.
    const struct {
        const char* formula;
        reference want;
    } cases[] = {
        {"x", [](float x, float, float) { return x; }},
        {" \t x\n*  y ", [](float x, float y, float) { return x * y; }},
        {"x*x+y*y+z*z", [](float x, float y, float z) { return (x * x + y * y) + z * z; }},
        {"-(((x*x+y*y)+z*z)-0.5)", [](float x, float y, float z) { return -(((x * x + y * y) + z * z) - 0.5f); }},
        {"x - y - z", [](float x, float y, float z) { return (x - y) - z; }},
        {"x / y / z", [](float x, float y, float z) { return (x / y) / z; }},
        {"x + y * z - x / y", [](float x, float y, float z) { return (x + y * z) - x / y; }},
        {"(x + y) * (z - x)", [](float x, float y, float z) { return (x + y) * (z - x); }},
        {"x*(y+z) - (x+y)*z", [](float x, float y, float z) { return x * (y + z) - (x + y) * z; }},
        {"x * ((y + z) * (z - x)) / 2", [](float x, float y, float z) { return x * ((y + z) * (z - x)) / 2.0f; }},
        {"0.5 - (x + y)", [](float x, float y, float) { return 0.5f - (x + y); }},
        {"-x^2", [](float x, float, float) { return -powf(x, 2.0f); }},
        {"2^3^2", [](float, float, float) { return powf(2.0f, powf(3.0f, 2.0f)); }},
        {"2^-x", [](float x, float, float) { return powf(2.0f, -x); }},
        {"x^y^z", [](float x, float y, float z) { return powf(x, powf(y, z)); }},
        {"-x*y", [](float x, float y, float) { return (-x) * y; }},
        {"x*-y", [](float x, float y, float) { return x * -y; }},
        {"- -x + +y", [](float x, float y, float) { return -(-x) + y; }},
        {"-0.5", [](float, float, float) { return -0.5f; }},
        {"2*3 + x", [](float x, float, float) { return 2.0f * 3.0f + x; }},
        {"1.5e-3*x + .5 - 5. + 1E2", [](float x, float, float) { return ((1.5e-3f * x + .5f) - 5.f) + 1E2f; }},
        {"x + 0.1 + 1e-40 + 3.4028234e38", [](float x, float, float) { return ((x + 0.1f) + 1e-40f) + 3.4028234e38f; }},
        {"pi * e", [](float, float, float) { return pi_float * e_float; }},
        {"sin(x)*cos(y) + sin(y)*cos(z) + sin(z)*cos(x)",
         [](float x, float y, float z) { return (sinf(x) * cosf(y) + sinf(y) * cosf(z)) + sinf(z) * cosf(x); }},
        {"tan(x) + asin(y/2) - acos(z/2)",
         [](float x, float y, float z) { return (tanf(x) + asinf(y / 2.0f)) - acosf(z / 2.0f); }},
        {"atan(x) + atan2(y, z)", [](float x, float y, float z) { return atanf(x) + atan2f(y, z); }},
        {"exp(x) - log(abs(y)) + sqrt(abs(z))",
         [](float x, float y, float z) { return (expf(x) - logf(fabsf(y))) + sqrtf(fabsf(z)); }},
        {"sqrt(x)", [](float x, float, float) { return sqrtf(x); }},
        {"floor(x*3) + abs(y)", [](float x, float y, float) { return floorf(x * 3.0f) + fabsf(y); }},
        {"pow(x, 2) + pow(abs(y), 0.5)", [](float x, float y, float) { return powf(x, 2.0f) + powf(fabsf(y), 0.5f); }},
        {"sin(x)^2 + 2^cos(z)", [](float x, float, float z) { return powf(sinf(x), 2.0f) + powf(2.0f, cosf(z)); }},
        {"min(x, y) + max(y, z) * min(1, z)",
         [](float x, float y, float z) { return (y < x ? y : x) + (y > z ? y : z) * (z < 1.0f ? z : 1.0f); }},
        // min and max ignore a NaN operand; of +0 and -0, min keeps the first and max the second.
        {"min(x, sqrt(-1)) + max(sqrt(-1), y)", [](float x, float y, float) { return x + y; }},
        {"min(0, -0)", [](float, float, float) { return 0.0f; }},
        {"min(-0, 0)", [](float, float, float) { return -0.0f; }},
        {"max(0, -0)", [](float, float, float) { return -0.0f; }},
        {"max(-0, 0)", [](float, float, float) { return 0.0f; }},
        {"sqrt(-1) + x", [](float, float, float) { return std::numeric_limits<float>::quiet_NaN(); }},
        {"log(0) * x", [](float x, float, float) { return -std::numeric_limits<float>::infinity() * x; }},
    };
    const points p = test_points(150, 1);
    for (const auto& c : cases) {
        const expr_field f = compile(c.formula);
        // The marker 12345 makes a result that the batch call failed to write stand out.
        std::vector<float> batch(p.size(), 12345.0f);
        f.eval_points(p.x.data(), p.y.data(), p.z.data(), batch.data(), p.size());
        for (int i = 0; i < p.size(); ++i) {
            const float want = c.want(p.x[i], p.y[i], p.z[i]);
            const cuvec3f q(p.x[i], p.y[i], p.z[i]);
            ASSERT_TRUE(same_value(f(q), want)) << c.formula << " at point " << i;
            ASSERT_TRUE(same_value(batch[i], want)) << c.formula << " at point " << i << " (batch)";
            // The GPU's form: slots in a column of a table, as in shared memory.
            float table[qelcuda::fields::expr_stack * 5];
            // The slots lie 5 floats apart starting at index 3, so slot k is table[3 + 5k]. With
            // 16 slots the last is index 78 of 80, which keeps the column inside the table.
            ASSERT_TRUE(same_value(f.run_on_column(q, table + 3, 5), want)) << c.formula << " at point " << i
                                                                             << " (slot column)";
        }
    }
}

TEST_F(ExprField, SphereFormulaIsTheBuiltInSphereBitForBit)
{
    qelcuda::fractallevelset::main_functionpars fp{64, 0.5f, 10.0f};
    points p = test_points(20000, 7);
    const float inf = std::numeric_limits<float>::infinity();
    // Extreme inputs: infinity, NaN, a value whose square overflows to infinity, and the smallest
    // denormal, whose square underflows to 0. In the last point z*z is close to 0.5, so the
    // subtraction cancels and a difference in rounding would stand out.
    p.add(inf, 0.0f, 0.0f);
    p.add(std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f);
    p.add(std::numeric_limits<float>::max(), 1.0f, -1.0f);
    p.add(std::numeric_limits<float>::denorm_min(), 0.0f, 0.7071068f);
    std::vector<float> want(p.size());
    for (int i = 0; i < p.size(); ++i)
        want[i] = qelcuda::fractallevelset::main_function(cuvec3f(p.x[i], p.y[i], p.z[i]), fp);

    const expr_field f = compile("-(((x*x+y*y)+z*z)-0.5)");
    // Stricter than same_value: bits are compared directly, so even the NaN point must give the
    // same pattern as the built-in field.
    for (int i = 0; i < p.size(); ++i)
        ASSERT_TRUE((bits(f(cuvec3f(p.x[i], p.y[i], p.z[i]))) == bits(want[i]))) << "point " << i;

    // A result must not depend on how the points are cut into calls. The sizes include one point,
    // and one less than, exactly and one more than a chunk, where the batch interpreter moves to
    // its next chunk.
    for (const int batch : {1, 15, 17, expr_chunk - 1, expr_chunk, expr_chunk + 1, 1000}) {
        std::vector<float> got(p.size(), 12345.0f);
        for (int start = 0; start < p.size(); start += batch) {
            // The last call takes what is left: of the 20009 points, batches of 1000 leave 9.
            const int n = std::min(batch, p.size() - start);
            f.eval_points(&p.x[start], &p.y[start], &p.z[start], &got[start], n);
        }
        EXPECT_EQ(qelcu_test::count_mismatches(got, want), 0) << "batches of " << batch;
    }
}

// (x*y)+((x*y)+(...(x*y)...)) with `levels` additions keeps levels + 1 values pending.
std::string pending_chain(int levels)
{
    // One level gives (x*y)+(x*y), two give (x*y)+((x*y)+(x*y)). Each left product has to wait in
    // a slot while the right side is worked out.
    std::string s = "x*y";
    for (int i = 0; i < levels; ++i)
        s = "(x*y)+(" + s + ")";
    return s;
}

TEST_F(ExprField, DepthIsBoundedByTheStackButNotByTheLengthOrLeafNesting)
{
    const float x = 0.75f, y = -1.25f, z = 0.5f;
    float chain = x * y;
    // The same additions from the inside out. x * y is -0.9375, and with 16 slots there are 16
    // products, which add up to -15 exactly.
    for (int i = 0; i < expr_stack - 1; ++i)
        chain = x * y + chain;
    // The deepest chain that still fits; the parser test below refuses the one with one more
    // level.
    EXPECT_TRUE(same_value(compile(pending_chain(expr_stack - 1))(cuvec3f(x, y, z)), chain));

    // Leaf operands take no slot: x+(y+(x+(...))) stays shallow however deep the parentheses.
    std::string nested = "z";
    float right = z;
    // Stays one short of the nesting limit. The first rounds build x+(z) and y-(x+(z)), and right
    // follows them with the same operand order, which matters for the subtraction.
    for (int i = 0; i < expr_max_nesting - 1; ++i) {
        nested = (i % 2 ? "y-(" : "x+(") + nested + ")";
        right = i % 2 ? y - right : x + right;
    }
    EXPECT_TRUE(same_value(compile(nested)(cuvec3f(x, y, z)), right));

    // A long flat sum needs no recursion.
    std::string sum = "x";
    float total = x;
    // The sum starts with -z and alternates with +y, ending at 0.75 - 50000 * 1.75 = -87499.25.
    // All partial sums are multiples of 0.25 that float holds exactly.
    for (int i = 0; i < 100000; ++i) {
        sum += i % 2 ? "+y" : "-z";
        total = i % 2 ? total + y : total - z;
    }
    const expr_field f = compile(sum);
    EXPECT_TRUE(same_value(f(cuvec3f(x, y, z)), total));
    float batch[3] = {0, 0, 0};
    const float xs[3] = {x, x, x}, ys[3] = {y, y, y}, zs[3] = {z, z, z};
    f.eval_points(xs, ys, zs, batch, 3);
    // The three points are equal, so the last result alone shows that the batch form handles the
    // long program to its end.
    EXPECT_TRUE(same_value(batch[2], total));
}

TEST(ExprParse, BadFormulasAreRefusedWithTheProblemAndItsColumn)
{
    // One level more than the stack holds. Each prefix has 7 characters, so with 16 of them the
    // innermost x is at column 113 and its '*' at 114.
    const std::string too_deep = pending_chain(expr_stack);
    // The innermost x*y is the first value in slot 16: its '*' follows 16 prefixes "(x*y)+(".
    const std::string too_deep_message =
        "too deep: needs more than 16 stack slots at column " + std::to_string(7 * expr_stack + 2);
    // One more than the limit, so the parenthesis or minus at column 65 is the first one refused;
    // signs count as nesting just as parentheses do.
    const std::string parens = std::string(expr_max_nesting + 1, '(') + "x" + std::string(expr_max_nesting + 1, ')');
    const std::string minuses = std::string(expr_max_nesting + 1, '-') + "x";
    // Columns count from 1. An unclosed parenthesis is reported where it was opened, a wrong
    // argument count at the function's name, and an operand missing at the end one past the last
    // character, so "x +" gives column 4. A byte outside ASCII is shown as a hex escape, and only
    // the first byte of its sequence is named.
    const struct {
        std::string formula;
        std::string message;
    } cases[] = {
        {"", "empty formula"},
        {"  \t\n", "empty formula"},
        {"x + w", "unknown name 'w' at column 5"},
        {"sin(x) * foo(2)", "unknown name 'foo' at column 10"},
        {"X + y", "unknown name 'X' at column 1"},
        {"(x + y", "unbalanced parenthesis at column 1"},
        {"x + y)", "unbalanced parenthesis at column 6"},
        {"sin(x", "unbalanced parenthesis at column 4"},
        {"min(x, (y", "unbalanced parenthesis at column 8"},
        {"x + * y", "missing operand at column 5"},
        {"x +", "missing operand at column 4"},
        {"()", "missing operand at column 2"},
        {"min(x,)", "missing operand at column 7"},
        {"x^", "missing operand at column 3"},
        {"sin(x, y)", "sin takes 1 argument, not 2 at column 1"},
        {"2 * atan2(x)", "atan2 takes 2 arguments, not 1 at column 5"},
        {"max()", "max takes 2 arguments, not 0 at column 1"},
        {"min(x, y, z)", "min takes 2 arguments, not 3 at column 1"},
        {"sin x", "expected '(' after 'sin' at column 5"},
        {"sqrt", "expected '(' after 'sqrt' at column 5"},
        {"x y", "unexpected 'y' at column 3"},
        {"(x) (y)", "unexpected '(' at column 5"},
        {"x(2)", "unexpected '(' at column 2"},
        {"x, y", "unexpected ',' at column 2"},
        {"(x y)", "unexpected 'y' at column 4"},
        {"1.2.3 + x", "bad number '1.2.3' at column 1"},
        {"2x", "bad number '2x' at column 1"},
        {"x + 1e", "bad number '1e' at column 5"},
        {"x + 1e+", "bad number '1e+' at column 5"},
        {"x - .", "bad number '.' at column 5"},
        {"x * 1e39", "number out of float range '1e39' at column 5"},
        {"x $ y", "unexpected character '$' at column 3"},
        {"2 \xcf\x80", "unexpected character '\\xcf' at column 3"},
        {too_deep, too_deep_message},
        {parens, "nested too deeply (more than 64 levels) at column 65"},
        {minuses, "nested too deeply (more than 64 levels) at column 65"},
    };
    for (const auto& c : cases) {
        std::vector<expr_instr> code;
        std::string error;
        // Non-fatal checks, so one wrong message does not hide the cases after it.
        EXPECT_FALSE(expr_parse(c.formula, code, error)) << c.formula;
        EXPECT_EQ(error, c.message) << c.formula;
    }
}

TEST_F(ExprField, FailedDeviceCopyIsReportedAndLeavesNothing)
{
    expr_program prog;
    std::string error;
    ASSERT_TRUE(prog.parse("x + y", error));
    // Parsing is already done, so the next allocation is the device copy made by upload.
    qelcu_host::fail_allocation(1);
    EXPECT_FALSE(prog.upload(error));
    // The message states the size of the program for x + y, 8 bytes; only its beginning is
    // compared.
    EXPECT_EQ(error.rfind("cannot allocate 8 bytes of device memory for the formula", 0), 0u) << error;
    EXPECT_EQ(prog.field().length, 0);
    // The failed allocation must not stay behind as the runtime's last error, where a later,
    // unrelated check would pick it up.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // A later upload works; the copy is freed once, by whichever owner holds it last.
    ASSERT_TRUE(prog.upload(error)) << error;
    // Moving hands the device copy over and leaves the source as an empty program of length 0, so
    // only one of the two frees it.
    expr_program moved(std::move(prog));
    EXPECT_EQ(prog.field().length, 0);
    EXPECT_EQ(moved.field()(cuvec3f(1.0f, 2.0f, 0.0f)), 3.0f);
    prog = std::move(moved);
    EXPECT_EQ(prog.field()(cuvec3f(1.0f, 2.0f, 0.0f)), 3.0f);
    // After a move out and a move back there is still exactly one allocation. prog releases it
    // when the test body ends, before the fixture's teardown.
    EXPECT_EQ(qelcu_host::live_allocations(), live_before_ + 1);
}

} // namespace
