// qelcu_mesh: the meshing run of qelcu_levelset with a grid, box, level and output chosen on the
// command line. With no options it prints the same lines and writes the same file.
#include "levelset/meshtool.hpp"

int main(int argc, char** argv)
{
    return qelcuda::fractallevelset::meshtool_main(argc, argv);
}
