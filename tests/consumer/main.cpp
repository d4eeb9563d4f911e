// Meshes the sphere of radius sqrt(0.5) on an N^3 grid over [-1.2, 1.2]^3 through the library's
// API and checks the mesh: the triangle count given on the command line, every vertex near the
// sphere.
//   qelcu_consumer N EXPECTED_TRIANGLES
#include <qelcuda/levelset/bagoftriangles.hpp>
#include <qelcuda/levelset/marchingtets.hpp>
#include <qelcuda/qelcuda_version.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// The library's folder names must not reach this project's include path.
#if __has_include(<math/cuvec3f.hpp>) || __has_include(<levelset/marchingtets.hpp>)
#error "the library's folders leak onto the include path"
#endif

namespace {

bool parse_long(const char* text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv)
{
    long n = 0;
    long expected = 0;
    if (argc != 3 || !parse_long(argv[1], n) || !parse_long(argv[2], expected) || n < 1 || n > 400 || expected < 0) {
        std::fprintf(stderr, "usage: qelcu_consumer N EXPECTED_TRIANGLES (1 <= N <= 400)\n");
        return 2;
    }

    using namespace qelcuda::fractallevelset;
    marchingtet_pars pars;
    pars.box_min = qelcuda::cuvec3f(-1.2f, -1.2f, -1.2f);
    pars.box_max = qelcuda::cuvec3f(1.2f, 1.2f, 1.2f);
    pars.nx = pars.ny = pars.nz = static_cast<int>(n);
    pars.fpars.ipar = 64;
    pars.fpars.level = 0.5f;
    pars.fpars.fpar = 10.0f;

    bagoftriangles bag;
    marchingtets_gpu(pars, &bag);
    const long got = bag.trianglebuffer.length / 9;
    std::printf("qelcuda %s: %ld^3 cells, %ld triangles\n", QELCUDA_VERSION, n, got);
    if (got != expected) {
        std::fprintf(stderr, "qelcu_consumer: %ld triangles, expected %ld\n", got, expected);
        return 1;
    }

    // Vertices are interpolated along tetrahedron edges of length at most h * sqrt(3); on such an
    // edge |p|^2 departs from its linear interpolant by at most 3 h^2 / 4.
    const double h = 2.4 / static_cast<double>(n);
    const double tolerance = 0.75 * h * h + 1e-5;
    for (long i = 0; i < 3 * got; ++i) {
        const float* p = bag.trianglebuffer.data + 3 * i;
        const double r2 = double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2];
        if (!(std::fabs(r2 - 0.5) <= tolerance)) {
            std::fprintf(stderr, "qelcu_consumer: vertex %ld at |p|^2 = %g, off the sphere |p|^2 = 0.5\n", i, r2);
            return 1;
        }
    }
    return 0;
}
