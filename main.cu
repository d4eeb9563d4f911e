// The program: one meshing run of the sphere with the built-in parameters.
#include "qelcu_constants.hpp"
#include "arrays/qelcu_stdout.hpp"
#include "levelset/marchingtets.hpp"

#include <cstdio>
#include <string>

int main()
{
    const char* const program = "qelcu_levelset";
    std::string error;
    if (const int refused = qelcu_runtime_check(error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return refused;
    }
    if (!qelcuda::util::stdout_usable(program))
        return 1;
    std::puts("QEL Cuda Fractal Levelset Tests.");
    const int status = qelcuda::fractallevelset::test_marchingtets() == qelcuda::qelcu_success ? 0 : 1;
    return qelcuda::util::stdout_finish(program, status);
}
