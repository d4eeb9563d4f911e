// libFuzzer target for the formula parser. Any bytes: a refusal is one line naming a column inside
// the text; a formula that parses gives a well-formed program whose one-point and batch
// interpreters agree bit for bit (NaN-aware) at points that span several chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fields/expr_parse.hpp"
#include "fields/expr_program.hpp"

namespace {

using namespace qelcuda::fields;

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void check_refusal(const std::string& error, size_t size)
{
    check(!error.empty() && error.find('\n') == std::string::npos);
    if (error == "empty formula")
        return;
    const std::string tag = " at column ";
    const size_t at = error.rfind(tag);
    check(at != std::string::npos);
    const long column = std::strtol(error.c_str() + at + tag.size(), nullptr, 10);
    check(column >= 1 && static_cast<size_t>(column) <= size + 1);
}

// Every operand slot is written before it is read, and the result is left in slot 0.
void check_program(const std::vector<expr_instr>& code)
{
    check(!code.empty() && code.back().dst == 0);
    bool written[expr_stack] = {};
    for (const expr_instr& in : code) {
        check(in.op < expr_opcode_count && in.dst < expr_stack);
        for (const unsigned char src : {in.a, in.b}) {
            check(src <= expr_src_k);
            check(src >= expr_stack || written[src]);
        }
        written[in.dst] = true;
    }
}

bool same_value(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}

struct sample_points {
    std::vector<float> x, y, z;
    sample_points()
    {
        const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f, 1e30f, -1e-30f,
                                 std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
        const int n = expr_chunk + 7;
        unsigned s = 12345u;
        for (int i = 0; i < n; ++i) {
            float v[3];
            for (float& c : v) {
                s = s * 1664525u + 1013904223u;
                c = i < 20 ? special[(s >> 8) % 10] : static_cast<float>((s >> 8) % 4001) / 1000.0f - 2.0f;
            }
            x.push_back(v[0]);
            y.push_back(v[1]);
            z.push_back(v[2]);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string formula(reinterpret_cast<const char*>(data), size);
    expr_program prog;
    std::string error;
    if (!prog.parse(formula, error)) {
        check_refusal(error, size);
        return 0;
    }
    check_program(prog.code());
    check(prog.upload(error));
    const expr_field f = prog.field();

    static const sample_points p;
    const int n = static_cast<int>(p.x.size());
    std::vector<float> batch(n), small(n);
    f.eval_points(p.x.data(), p.y.data(), p.z.data(), batch.data(), n);
    for (int start = 0; start < n; start += 15)
        f.eval_points(&p.x[start], &p.y[start], &p.z[start], &small[start], n - start < 15 ? n - start : 15);
    for (int i = 0; i < n; ++i) {
        const float one = f(qelcuda::cuvec3f(p.x[i], p.y[i], p.z[i]));
        check(same_value(one, batch[i]) && same_value(one, small[i]));
    }
    return 0;
}
