#include "mtcube.hpp"

#include "misc.hpp"
#include "tet_rules.hpp"

#include <cstdio>

// Host builds: the tetrahedron walks stay out of line, so that the kernels, which take the
// per-cell operations inline, keep small loops.
#if defined(__GNUC__) && !defined(__CUDACC__)
#define QELCU_CELL_COLD __attribute__((noinline)) __host__ __device__
#else
#define QELCU_CELL_COLD __host__ __device__
#endif

namespace qelcuda {
namespace fractallevelset {

namespace {

// Sample points: per axis, hex digit k (from the left) of these words says whether point k takes
// the lower corner (0), the upper corner (1) or the midpoint (2) on that axis.
constexpr unsigned long long point_sel_x = 0x011001102220122ULL;
constexpr unsigned long long point_sel_y = 0x001100112012222ULL;
constexpr unsigned long long point_sel_z = 0x000011112222201ULL;

__host__ __device__ inline int point_digit(unsigned long long word, int k)
{
    return (int)((word >> (4 * (14 - k))) & 15u);
}

__host__ __device__ inline float pick(float l, float u, int sel)
{
    if (sel == 0)
        return l;
    if (sel == 1)
        return u;
    return (l + u) * 0.5f;
}

// Edge point between vertices a and b where the interpolated field is zero; the order of the ends
// matters for rounding.
__host__ __device__ inline cuvec3f edge_point(const cuvec3f& pa, const cuvec3f& pb, float fa, float fb)
{
    const float w = fa / (fb - fa);
    const float wa = w + 1.0f;
#ifdef __CUDA_ARCH__
    // One division on the GPU: (-fa) / d is -(fa / d) for every number (rounding is symmetric),
    // and a GPU's arithmetic gives one NaN whatever its inputs' signs. The host divides twice,
    // which keeps the sign of a NaN vertex as it always was.
    const float wb = -w;
#else
    const float wb = (-fa) / (fb - fa);
#endif
    return pa * wa + pb * wb;
}

// True only when all 15 values are positive or all negative (NaN is neither): every tetrahedron
// of the cell then has four equal nonzero signs and yields nothing. False sends the cell to the
// tetrahedron walk, which is exact in every case.
__host__ __device__ inline bool single_sign(const float* f)
{
    // Branch-free, so that the compiler vectorises the 15 comparisons.
    int pos = 1;
    int neg = 1;
    for (int k = 0; k < mtcube_npoints; ++k) {
        pos &= (int)(f[k] > 0.0f);
        neg &= (int)(f[k] < 0.0f);
    }
    return (pos | neg) != 0;
}

// The cell's sample points as the tetrahedron walks read them, each the same floats as
// get_point(k). The host keeps them in a table that its loop indexes cheaply; a GPU thread takes
// each point from the corners as it needs it and holds no array.
#ifdef __CUDA_ARCH__
class cell_point_source {
public:
    __host__ __device__ explicit cell_point_source(const mtcube& c) : c_(c) {}
    __host__ __device__ cuvec3f operator[](int k) const { return c_.get_point(k); }

private:
    const mtcube& c_;
};
#else
class cell_point_source {
public:
    __host__ __device__ explicit cell_point_source(const mtcube& c)
    {
        for (int k = 0; k < mtcube_npoints; ++k)
            p_[k] = c.get_point(k);
    }
    __host__ __device__ const cuvec3f& operator[](int k) const { return p_[k]; }

private:
    cuvec3f p_[mtcube_npoints];
};
#endif

// True when all 15 values are inside (above 0) or none is: the sound rule's cells that yield nothing.
__host__ __device__ inline bool single_class(const float* f)
{
    int in = 1;
    int out = 1;
    for (int k = 0; k < mtcube_npoints; ++k) {
        in &= (int)mt_inside(f[k]);
        out &= (int)!mt_inside(f[k]);
    }
    return (in | out) != 0;
}

// The sound rule's vertex t of a tetrahedron with sample points pa, pb at its ends and values f:
// the outside end when the crossing lands on it, else the crossing from the inside end, the floats
// mt_sound_coordinate gives the weld.
__host__ __device__ inline cuvec3f sound_point(const cuvec3f& pa, const cuvec3f& pb, float fa, float fb)
{
    return cuvec3f(mt_sound_coordinate(pa.x, pb.x, fa, fb), mt_sound_coordinate(pa.y, pb.y, fa, fb),
                   mt_sound_coordinate(pa.z, pb.z, fa, fb));
}

// Hands the triangles of the cell to emit(point, a, b, c), tetrahedron by tetrahedron, as
// mt_find_triangles gives them for get_tetrahedron(j) and get_feinds(j) (the sound rule's
// triangles with Rule = mt_sound_rule): point(a) is vertex a (an mt_tet_vertex) as a cuvec3f,
// made when the caller takes it.
template <class Rule, class Emit>
__host__ __device__ inline void cell_triangles(const mtcube& c, const Emit& emit)
{
    const cell_point_source points(c);
    if constexpr (Rule::sound) {
        mt_walk_tets<mt_sound_rule>(c.fevals, [&](const int* v, const float* f) {
            auto point = [&](const mt_tet_vertex& t) {
                return sound_point(points[v[t.from]], points[v[t.to]], f[t.from], f[t.to]);
            };
            mt_sound_tet_rules(f, [&](const mt_tet_vertex& a, const mt_tet_vertex& b, const mt_tet_vertex& d) {
                emit(point, a, b, d);
            });
        });
    } else {
        mt_walk_tets(c.fevals, [&](const int* v, const float* f) {
            auto point = [&](const mt_tet_vertex& t) {
                return t.from == t.to ? points[v[t.from]]
                                      : edge_point(points[v[t.from]], points[v[t.to]], f[t.from], f[t.to]);
            };
            mt_tet_rules(isignf(f[0]), isignf(f[1]), isignf(f[2]), isignf(f[3]),
                         [&](const mt_tet_vertex& a, const mt_tet_vertex& b, const mt_tet_vertex& d) {
                             emit(point, a, b, d);
                         });
        });
    }
}

// The triangle count of a tetrahedron from the signs of its four values: rules 1 to 11 in order.
__host__ __device__ inline int tetrahedron_count(int s0, int s1, int s2, int s3)
{
    // Rules 1 to 4: exactly three zeros, the face on the level set. They exclude every crossing.
    const int zeros = (s0 == 0) + (s1 == 0) + (s2 == 0) + (s3 == 0);
    if (zeros == 3)
        return 1;
    const bool c1 = s0 != 0 && s1 == -s0;
    const bool c2 = s0 != 0 && s2 == -s0;
    const bool c3 = s0 != 0 && s3 == -s0;
    // Rules 5 to 11 by crossing pattern c1 + 2 c2 + 4 c3: two bits of count per pattern
    // (none 0, 11: 1, 10: 1, 9: 2, 8: 1, 7: 2, 6: 2, 5: 1).
    const int pattern = (int)c1 | ((int)c2 << 1) | ((int)c3 << 2);
    return (0x6994 >> (2 * pattern)) & 3;
}

} // namespace

__host__ __device__ mtcube::mtcube() : lower_corner(), upper_corner(), fevals{}
{
}

__host__ __device__ cuvec3f mtcube::get_point(int k) const
{
    if (k < 0 || k > 14)
        return cuvec3f();
    return cuvec3f(pick(lower_corner.x, upper_corner.x, point_digit(point_sel_x, k)),
                   pick(lower_corner.y, upper_corner.y, point_digit(point_sel_y, k)),
                   pick(lower_corner.z, upper_corner.z, point_digit(point_sel_z, k)));
}

__host__ __device__ tetrahedron mtcube::get_tetrahedron(int j) const
{
    tetrahedron tet;
    if (j < 0 || j > 23)
        return tet;
    int v[4];
    mt_tet_points(j, v);
    tet.p0 = get_point(v[0]);
    tet.p1 = get_point(v[1]);
    tet.p2 = get_point(v[2]);
    tet.p3 = get_point(v[3]);
    return tet;
}

__host__ __device__ tetrahedron_feinds mtcube::get_feinds(int j) const
{
    tetrahedron_feinds fe;
    if (j >= 0 && j <= 23) {
        mt_tet_points(j, fe.inds);
    }
    for (int k = 0; k < 4; ++k)
        fe.fevals[k] = fevals[fe.inds[k]];
    return fe;
}

__host__ __device__ void mtcube::eval_function(main_functionpars& pars)
{
    // The points of get_point(0) .. get_point(14), all from the two corners.
    main_function_cell(lower_corner, upper_corner, pars, fevals);
}

__host__ __device__ int mt_count_triangles(const tetrahedron_feinds& fe)
{
    return tetrahedron_count(isignf(fe.fevals[0]), isignf(fe.fevals[1]), isignf(fe.fevals[2]),
                             isignf(fe.fevals[3]));
}

__host__ __device__ int mt_find_triangles(const tetrahedron& tet, const tetrahedron_feinds& fe, triangle& t1,
                                          triangle& t2)
{
    auto corner = [&](int i) { return i == 0 ? tet.p0 : (i == 1 ? tet.p1 : (i == 2 ? tet.p2 : tet.p3)); };
    auto point = [&](const mt_tet_vertex& t) {
        return t.from == t.to ? corner(t.from)
                              : edge_point(corner(t.from), corner(t.to), fe.fevals[t.from], fe.fevals[t.to]);
    };
    int n = 0;
    auto emit = [&](const mt_tet_vertex& a, const mt_tet_vertex& b, const mt_tet_vertex& c) {
        triangle& t = n == 0 ? t1 : t2;
        t.p0 = point(a);
        t.p1 = point(b);
        t.p2 = point(c);
        ++n;
    };
    return mt_tet_rules(isignf(fe.fevals[0]), isignf(fe.fevals[1]), isignf(fe.fevals[2]), isignf(fe.fevals[3]), emit);
}

namespace {

// The tetrahedron walks of the three operations, out of line: only cells that the surface may
// meet reach them, and the kernels' loops stay small.
QELCU_CELL_COLD int count_cell_triangles(const mtcube& c)
{
    // mt_count_triangles of each tetrahedron, on the 15 signs taken once.
    int sign[mtcube_npoints];
    for (int k = 0; k < mtcube_npoints; ++k)
        sign[k] = isignf(c.fevals[k]);
    int total = 0;
    for (int j = 0; j < mtcube_ntets; ++j) {
        int v[4];
        mt_tet_points(j, v);
        total += tetrahedron_count(sign[v[0]], sign[v[1]], sign[v[2]], sign[v[3]]);
    }
    return total;
}

QELCU_CELL_COLD int sound_count_cell(const mtcube& c)
{
    return mt_sound_cell_count(c.fevals);
}

// Writes the cell's triangles from out on while left > 0, counting left down for each.
template <class Rule>
QELCU_CELL_COLD float* fill_cell_triangles(const mtcube& c, float* out, int& left)
{
    // Each vertex written as it is made, so that a GPU thread holds one at a time.
    auto put = [&](const cuvec3f& p) {
        out[0] = p.x;
        out[1] = p.y;
        out[2] = p.z;
        out += 3;
    };
    cell_triangles<Rule>(c, [&](const auto& point, const mt_tet_vertex& a, const mt_tet_vertex& b,
                                const mt_tet_vertex& d) {
        if (left > 0) {
            put(point(a));
            put(point(b));
            put(point(d));
        }
        --left;
    });
    return out;
}

template <class Rule, class Sum>
QELCU_CELL_COLD Sum cell_triangle_area(const mtcube& c)
{
    Sum sum = 0.0f;
    cell_triangles<Rule>(c, [&](const auto& point, const mt_tet_vertex& a, const mt_tet_vertex& b,
                                const mt_tet_vertex& d) {
        // triangle::area of (p0, p1, p2), the differences taken as the vertices are made.
        const cuvec3f p0 = point(a);
        const cuvec3f e1 = point(b) - p0;
        const cuvec3f e2 = point(d) - p0;
        sum = sum + (Sum)(cuvec3f_norm(cuvec3f_cross(e1, e2)) * 0.5f);
    });
    return sum;
}

} // namespace

__host__ __device__ int mtcube::count_triangles()
{
    if (single_sign(fevals))
        return 0;
    return count_cell_triangles(*this);
}

__host__ __device__ void mtcube::fill_trianglebuffer(float* buffer, long& offset)
{
    offset = mt_fill_cell(*this, buffer + offset) - buffer;
}

__host__ __device__ float* mt_fill_cell(const mtcube& cube, float* out)
{
    int unbounded = mtcube_ntets * 2;
    return mt_fill_cell(cube, out, unbounded);
}

__host__ __device__ float* mt_fill_cell(const mtcube& cube, float* out, int& left)
{
    if (single_sign(cube.fevals))
        return out;
    return fill_cell_triangles<mt_signs_rule>(cube, out, left);
}

__host__ __device__ float mtcube::count_triarea()
{
    // A single-signed cell sums no triangle: 0, as the walk would give.
    if (single_sign(fevals))
        return 0.0f;
    return cell_triangle_area<mt_signs_rule, float>(*this);
}

__host__ __device__ double mt_cell_area_double(const mtcube& cube)
{
    if (single_sign(cube.fevals))
        return 0.0;
    return cell_triangle_area<mt_signs_rule, double>(cube);
}

__host__ __device__ int mt_sound_count_cell(const mtcube& cube)
{
    if (single_class(cube.fevals))
        return 0;
    return sound_count_cell(cube);
}

__host__ __device__ float* mt_sound_fill_cell(const mtcube& cube, float* out, int& left)
{
    if (single_class(cube.fevals))
        return out;
    return fill_cell_triangles<mt_sound_rule>(cube, out, left);
}

__host__ __device__ float mt_sound_cell_area(const mtcube& cube)
{
    if (single_class(cube.fevals))
        return 0.0f;
    return cell_triangle_area<mt_sound_rule, float>(cube);
}

__host__ __device__ double mt_sound_cell_area_double(const mtcube& cube)
{
    if (single_class(cube.fevals))
        return 0.0;
    return cell_triangle_area<mt_sound_rule, double>(cube);
}

void test_tetorientation()
{
    mtcube cube;
    cube.lower_corner = cuvec3f(0.0f, 0.0f, 0.0f);
    cube.upper_corner = cuvec3f(1.0f, 1.0f, 1.0f);
    for (int k = 0; k < 15; ++k) {
        const cuvec3f p = cube.get_point(k);
        std::printf("vertex %d: (%1.3f %1.3f %1.3f)\n", k, p.x, p.y, p.z);
    }
    float sum = 0.0f;
    for (int j = 0; j < mtcube_ntets; ++j) {
        tetrahedron tet = cube.get_tetrahedron(j);
        sum = tet.volume() + sum;
        std::printf("tet %d: volume: %1.3f, vsign %d\n", j, tet.volume(), tet.volume_sign());
    }
    std::printf("total volume = %1.3f\n", sum);
}

void test_mtcube_triangulation()
{
    struct configuration {
        float a; // corners, sample points 0..7
        float b; // face centres, 9..14
        float c; // cell centre, 8
    };
    const configuration configurations[] = {
        {0.0f, 0.0f, 0.0f},  {1.0f, 1.0f, -1.0f},   {-1.0f, -1.0f, 1.0f},
        {1.0f, 1.0f, 0.1f},  {1.0f, 1.0f, -0.1f},   {1.0f, 1.0f, -0.25f},
        {1.0f, 1.0f, -0.5f}, {0.0f, 0.0f, 1.0f},    {1.0f, -1.0f, -1.0f},
    };
    mtcube cube;
    cube.lower_corner = cuvec3f(-0.5f, -0.5f, -0.5f);
    cube.upper_corner = cuvec3f(0.5f, 0.5f, 0.5f);
    for (const configuration& cf : configurations) {
        for (int k = 0; k < 8; ++k)
            cube.fevals[k] = cf.a;
        for (int k = 9; k < 15; ++k)
            cube.fevals[k] = cf.b;
        cube.fevals[8] = cf.c;
        const int count = cube.count_triangles();
        const float area = cube.count_triarea();
        std::printf("Cube (%1.3f, %1.3f, %1.3f): %d tris, %1.3f area\n", cf.a, cf.b, cf.c, count, area);
    }
}

} // namespace fractallevelset
} // namespace qelcuda
