// libFuzzer target for qelcu_mesh's option parser. The input is a command line, one argument per
// line (or NUL-separated); it is parsed after the program name, and a grid that parses is checked.
// A refusal is one line; an accepted command line holds only values the run can use.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/mesh_options.hpp"

namespace {

using namespace qelcuda::cli;

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void check_accepted(const mesh_options& opt)
{
    check(opt.nx >= 1 && opt.ny >= 1 && opt.nz >= 1);
    for (int a = 0; a < 3; ++a) {
        check(std::isfinite(opt.box[a]) && std::isfinite(opt.box[a + 3]) && opt.box[a] < opt.box[a + 3]);
        check(std::isfinite(opt.box[a + 3] - opt.box[a]));
    }
    check(std::isfinite(opt.level));
    check(opt.memory_mb >= 1);
    check(opt.threads >= 0 && opt.threads <= 4096);
    check(!opt.out.empty());
    if (opt.source() == field_source::expr)
        check(!opt.expr.empty());
    if (opt.source() == field_source::volume)
        check(!opt.volume.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<std::string> words = {"qelcu_mesh"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n' || c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    if (words.size() > 65)
        return 0;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    mesh_options opt;
    const std::string error = parse_mesh_options(static_cast<int>(words.size()), argv.data(), opt);
    if (!error.empty()) {
        check(error.find('\n') == std::string::npos);
        return 0;
    }
    check_accepted(opt);
    const std::string grid = check_grid(opt);
    check(grid.find('\n') == std::string::npos);
    if (grid.empty()) {
        check(opt.nx <= (1 << 24) && opt.ny <= (1 << 24) && opt.nz <= (1 << 24));
        check(static_cast<long long>(opt.nx) * opt.ny <= 2147483647LL);
    }
    return 0;
}
