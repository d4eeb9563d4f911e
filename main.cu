// The program: one meshing run of the sphere with the built-in parameters.
#include "qelcu_constants.hpp"
#include "levelset/marchingtets.hpp"

#include <cstdio>

int main()
{
    std::puts("QEL Cuda Fractal Levelset Tests.");
    return qelcuda::fractallevelset::test_marchingtets() == qelcuda::qelcu_success ? 0 : 1;
}
