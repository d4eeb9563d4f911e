// qelcu_mesh: the meshing run of qelcu_levelset for a field, grid, box and output chosen on the
// command line. With no options it prints the same lines and writes the same file.
#include "cli/meshtool.hpp"

int main(int argc, char** argv)
{
    return qelcuda::cli::meshtool_main(argc, argv);
}
