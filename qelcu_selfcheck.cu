// Runs the library's self-check routines by name, in the order given.
//   qelcu_selfcheck NAME...   run these routines
//   qelcu_selfcheck all       run every routine, in the library's building order
//   qelcu_selfcheck --list    name them
// The status is 1 when a routine could not write its file or standard output was lost.
#include "arrays/qelcu_stdout.hpp"
#include "arrays/qelcuarray.hpp"
#include "arrays/qelcuarray_dops.hpp"
#include "arrays/qelcurarray.hpp"
#include "levelset/mtcube.hpp"
#include "math/cuvec2.hpp"
#include "math/cuvec2f.hpp"
#include "math/cuvec3.hpp"
#include "math/cuvec3f.hpp"
#include "math/qelcu_comp128.hpp"
#include "math/qelcu_comp64.hpp"
#include "math/qelcumath.hpp"
#include "random/qelcurandlcg.hpp"
#include "random/qelcurandom_tests1.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include <qelcuda/qelcuda_version.hpp>

namespace {

const char* const program = "qelcu_selfcheck";

// A routine returns qelcu_failure when it could not write its file.
struct Routine {
    const char* name;
    int (*run)();
};

// Routines that only print.
template <void (*routine)()>
int printing()
{
    routine();
    return qelcuda::qelcu_success;
}

// In the order the library is built up, lowest layers first.
const Routine routines[] = {
    // vector and run parameters
    {"test_cudavectf_logic1", printing<qelcuda::test_cudavectf_logic1>},
    // primitives and cell decomposition, per-cell operations
    {"test_tetorientation", printing<qelcuda::fractallevelset::test_tetorientation>},
    {"test_mtcube_triangulation", printing<qelcuda::fractallevelset::test_mtcube_triangulation>},
    // host/device array
    {"test_cuarray", printing<qelcuda::test_cuarray>},
    // generators, fills, file writer, reductions
    {"test_dprg32", printing<qelcuda::random::lcg::test_dprg32>},
    {"test_dprg64", printing<qelcuda::random::lcg::test_dprg64>},
    {"test_dbuff_rand_dpr32", qelcuda::test_dbuff_rand_dpr32},
    // scalar math, complex numbers
    {"test_qelcumath1", printing<qelcuda::test_qelcumath1>},
    {"test_cucomp128_1", printing<qelcuda::cmp::test_cucomp128_1>},
    {"test_cucomp64_1", printing<qelcuda::cmp::test_cucomp64_1>},
    // vector and matrix family
    {"test_cuvec2_1", printing<qelcuda::test_cuvec2_1>},
    {"test_cuvec2f_1", printing<qelcuda::test_cuvec2f_1>},
    {"test_cudavect_logic1", printing<qelcuda::test_cudavect_logic1>},
    // mirrored array
    {"test_qelcurarray1", [] { qelcuda::test_qelcurarray1(); return qelcuda::qelcu_success; }},
    // generator statistics and timing
    {"qelcurand_tests1", printing<qelcuda::random::qelcurand_tests1>},
    {"qelcurand_tests1_randstat1", printing<qelcuda::random::qelcurand_tests1_randstat1>},
    {"qelcurand_tests1_randstat2", printing<qelcuda::random::qelcurand_tests1_randstat2>},
    {"qelcurand_tests2", qelcuda::random::qelcurand_tests2},
    {"qelcurand_tests2_1", qelcuda::random::qelcurand_tests2_1},
    {"qelcurand_tests2_2", qelcuda::random::qelcurand_tests2_2},
    {"qelcurand_tests2_3", qelcuda::random::qelcurand_tests2_3},
    {"qelcurand_tests2_4", qelcuda::random::qelcurand_tests2_4},
};

const Routine* find(const char* name)
{
    for (const Routine& r : routines)
        if (std::strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

void usage(std::FILE* out)
{
    std::fprintf(out, "usage: qelcu_selfcheck NAME... | all | --list | --version\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", program, QELCUDA_VERSION);
        return qelcuda::util::stdout_finish(program, 0);
    }
    std::string error;
    if (const int refused = qelcu_runtime_check(error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return refused;
    }
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (!qelcuda::util::stdout_usable(program))
        return 1;
    int status = 0;
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Routine& r : routines)
            std::printf("%s\n", r.name);
        return qelcuda::util::stdout_finish(program, status);
    }
    if (argc == 2 && std::strcmp(argv[1], "all") == 0) {
        for (const Routine& r : routines)
            if (r.run() != qelcuda::qelcu_success)
                status = 1;
        return qelcuda::util::stdout_finish(program, status);
    }
    // Check every name before running anything, so a typo does not leave a partial run.
    for (int i = 1; i < argc; ++i) {
        if (find(argv[i]) == nullptr) {
            std::fprintf(stderr, "%s: unknown routine '%s' (try --list)\n", program, argv[i]);
            return 2;
        }
    }
    for (int i = 1; i < argc; ++i)
        if (find(argv[i])->run() != qelcuda::qelcu_success)
            status = 1;
    return qelcuda::util::stdout_finish(program, status);
}
