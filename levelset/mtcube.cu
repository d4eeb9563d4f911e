#include "mtcube.hpp"

#include "misc.hpp"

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

// Tetrahedra: row j is (8, 9 + j / 4, v2, v3), with v2 and v3 hex digit j (from the left) of these
// words, rows 16..23 in the second word. Each face's four rows go once around it.
constexpr unsigned long long tet_v2_a = 0x0154237630471265ULL;
constexpr unsigned long long tet_v2_b = 0x10325674ULL;
constexpr unsigned long long tet_v3_a = 0x1540376204732651ULL;
constexpr unsigned long long tet_v3_b = 0x03216745ULL;

__host__ __device__ inline int point_digit(unsigned long long word, int k)
{
    return (int)((word >> (4 * (14 - k))) & 15u);
}

__host__ __device__ inline int tet_digit(unsigned long long a, unsigned long long b, int j)
{
    return j < 16 ? (int)((a >> (4 * (15 - j))) & 15u) : (int)((b >> (4 * (23 - j))) & 15u);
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
    const float wb = (-fa) / (fb - fa);
    return pa * wa + pb * wb;
}

__host__ __device__ inline void swap_first_two(triangle& t)
{
    const cuvec3f p = t.p0;
    t.p0 = t.p1;
    t.p1 = p;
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

// The 15 sample points of the cell, each the same floats as get_point(k).
__host__ __device__ inline void cell_points(const mtcube& c, cuvec3f* p)
{
    const float lx = c.lower_corner.x, ly = c.lower_corner.y, lz = c.lower_corner.z;
    const float ux = c.upper_corner.x, uy = c.upper_corner.y, uz = c.upper_corner.z;
    const float mx = (lx + ux) * 0.5f, my = (ly + uy) * 0.5f, mz = (lz + uz) * 0.5f;
    p[0] = cuvec3f(lx, ly, lz);
    p[1] = cuvec3f(ux, ly, lz);
    p[2] = cuvec3f(ux, uy, lz);
    p[3] = cuvec3f(lx, uy, lz);
    p[4] = cuvec3f(lx, ly, uz);
    p[5] = cuvec3f(ux, ly, uz);
    p[6] = cuvec3f(ux, uy, uz);
    p[7] = cuvec3f(lx, uy, uz);
    p[8] = cuvec3f(mx, my, mz);
    p[9] = cuvec3f(mx, ly, mz);
    p[10] = cuvec3f(mx, uy, mz);
    p[11] = cuvec3f(lx, my, mz);
    p[12] = cuvec3f(ux, my, mz);
    p[13] = cuvec3f(mx, my, lz);
    p[14] = cuvec3f(mx, my, uz);
}

// Tetrahedron j (0..23) of the cell as get_feinds(j) and get_tetrahedron(j) give it, from the
// cell's points. Returns false, leaving both unset, when its four values share one nonzero sign:
// such a tetrahedron yields no triangle.
__host__ __device__ inline bool cell_tetrahedron(const mtcube& c, const cuvec3f* points, int j,
                                                 tetrahedron_feinds& fe, tetrahedron& tet)
{
    const int i1 = 9 + j / 4;
    const int i2 = tet_digit(tet_v2_a, tet_v2_b, j);
    const int i3 = tet_digit(tet_v3_a, tet_v3_b, j);
    const float f0 = c.fevals[8], f1 = c.fevals[i1], f2 = c.fevals[i2], f3 = c.fevals[i3];
    if ((f0 > 0.0f && f1 > 0.0f && f2 > 0.0f && f3 > 0.0f) || (f0 < 0.0f && f1 < 0.0f && f2 < 0.0f && f3 < 0.0f))
        return false;
    fe.inds[0] = 8;
    fe.inds[1] = i1;
    fe.inds[2] = i2;
    fe.inds[3] = i3;
    fe.fevals[0] = f0;
    fe.fevals[1] = f1;
    fe.fevals[2] = f2;
    fe.fevals[3] = f3;
    tet.p0 = points[8];
    tet.p1 = points[i1];
    tet.p2 = points[i2];
    tet.p3 = points[i3];
    return true;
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

__host__ __device__ inline void write_triangle(float* buffer, long& offset, const triangle& t)
{
    float* out = buffer + offset;
    out[0] = t.p0.x;
    out[1] = t.p0.y;
    out[2] = t.p0.z;
    out[3] = t.p1.x;
    out[4] = t.p1.y;
    out[5] = t.p1.z;
    out[6] = t.p2.x;
    out[7] = t.p2.y;
    out[8] = t.p2.z;
    offset += triangle_nfloats;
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
    tet.p0 = get_point(8);
    tet.p1 = get_point(9 + j / 4);
    tet.p2 = get_point(tet_digit(tet_v2_a, tet_v2_b, j));
    tet.p3 = get_point(tet_digit(tet_v3_a, tet_v3_b, j));
    return tet;
}

__host__ __device__ tetrahedron_feinds mtcube::get_feinds(int j) const
{
    tetrahedron_feinds fe;
    if (j >= 0 && j <= 23) {
        fe.inds[0] = 8;
        fe.inds[1] = 9 + j / 4;
        fe.inds[2] = tet_digit(tet_v2_a, tet_v2_b, j);
        fe.inds[3] = tet_digit(tet_v3_a, tet_v3_b, j);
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
    const float f0 = fe.fevals[0];
    const float f1 = fe.fevals[1];
    const float f2 = fe.fevals[2];
    const float f3 = fe.fevals[3];
    const int s0 = isignf(f0);
    const int s1 = isignf(f1);
    const int s2 = isignf(f2);
    const int s3 = isignf(f3);
    const bool c1 = s0 != 0 && s1 != 0 && s1 == -s0;
    const bool c2 = s0 != 0 && s2 != 0 && s2 == -s0;
    const bool c3 = s0 != 0 && s3 != 0 && s3 == -s0;
    const cuvec3f& p0 = tet.p0;
    const cuvec3f& p1 = tet.p1;
    const cuvec3f& p2 = tet.p2;
    const cuvec3f& p3 = tet.p3;

    int count = 0;
    if (s0 == 0 && s1 == 0 && s2 == 0 && s3 != 0) {
        t1.p0 = p1;
        t1.p1 = p0;
        t1.p2 = p2;
        if (s3 == -1)
            swap_first_two(t1);
        count = 1;
    } else if (s0 == 0 && s1 == 0 && s3 == 0 && s2 != 0) {
        t1.p0 = p0;
        t1.p1 = p1;
        t1.p2 = p3;
        if (s2 == -1)
            swap_first_two(t1);
        count = 1;
    } else if (s0 == 0 && s2 == 0 && s3 == 0 && s1 != 0) {
        t1.p0 = p2;
        t1.p1 = p0;
        t1.p2 = p3;
        if (s1 == -1)
            swap_first_two(t1);
        count = 1;
    } else if (s1 == 0 && s2 == 0 && s3 == 0 && s0 != 0) {
        t1.p0 = p1;
        t1.p1 = p2;
        t1.p2 = p3;
        if (s0 == -1)
            swap_first_two(t1);
        count = 1;
    } else if (c1 && c2 && c3) {
        t1.p0 = edge_point(p0, p1, f0, f1);
        t1.p1 = edge_point(p0, p2, f0, f2);
        t1.p2 = edge_point(p0, p3, f0, f3);
        count = 1;
    } else if (!c1 && c2 && c3) {
        const cuvec3f e02 = edge_point(p0, p2, f0, f2);
        const cuvec3f e31 = edge_point(p3, p1, f3, f1);
        t1.p0 = e02;
        t1.p1 = edge_point(p0, p3, f0, f3);
        t1.p2 = e31;
        t2.p0 = edge_point(p1, p2, f1, f2);
        t2.p1 = e02;
        t2.p2 = e31;
        count = 2;
    } else if (c1 && !c2 && c3) {
        const cuvec3f e01 = edge_point(p0, p1, f0, f1);
        const cuvec3f e32 = edge_point(p3, p2, f3, f2);
        t1.p0 = e01;
        t1.p1 = e32;
        t1.p2 = edge_point(p0, p3, f0, f3);
        t2.p0 = edge_point(p1, p2, f1, f2);
        t2.p1 = e32;
        t2.p2 = e01;
        count = 2;
    } else if (!c1 && !c2 && c3) {
        t1.p0 = edge_point(p3, p0, f3, f0);
        t1.p1 = edge_point(p3, p1, f3, f1);
        t1.p2 = edge_point(p3, p2, f3, f2);
        count = 1;
    } else if (c1 && c2 && !c3) {
        const cuvec3f e02 = edge_point(p0, p2, f0, f2);
        const cuvec3f e31 = edge_point(p3, p1, f3, f1);
        t1.p0 = edge_point(p0, p1, f0, f1);
        t1.p1 = e02;
        t1.p2 = e31;
        t2.p0 = e31;
        t2.p1 = e02;
        t2.p2 = edge_point(p3, p2, f3, f2);
        count = 2;
    } else if (!c1 && c2 && !c3) {
        t1.p0 = edge_point(p2, p1, f2, f1);
        t1.p1 = edge_point(p2, p0, f2, f0);
        t1.p2 = edge_point(p2, p3, f2, f3);
        count = 1;
    } else if (c1 && !c2 && !c3) {
        t1.p0 = edge_point(p1, p0, f1, f0);
        t1.p1 = edge_point(p1, p2, f1, f2);
        t1.p2 = edge_point(p1, p3, f1, f3);
        count = 1;
    }

    // The triangles above face the negative side when vertex 0 is positive: turn them over.
    if (count != 0 && s0 == 1) {
        swap_first_two(t1);
        swap_first_two(t2);
    }
    return count;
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
        const int s0 = sign[8];
        const int s1 = sign[9 + j / 4];
        const int s2 = sign[tet_digit(tet_v2_a, tet_v2_b, j)];
        const int s3 = sign[tet_digit(tet_v3_a, tet_v3_b, j)];
        total += tetrahedron_count(s0, s1, s2, s3);
    }
    return total;
}

QELCU_CELL_COLD void fill_cell_triangles(const mtcube& c, float* buffer, long& offset)
{
    triangle t1;
    triangle t2;
    cuvec3f points[mtcube_npoints];
    cell_points(c, points);
    for (int j = 0; j < mtcube_ntets; ++j) {
        tetrahedron_feinds fe;
        tetrahedron tet;
        // Tetrahedra whose four values share one nonzero sign yield nothing.
        if (!cell_tetrahedron(c, points, j, fe, tet))
            continue;
        const int n = mt_find_triangles(tet, fe, t1, t2);
        if (n <= 0)
            continue;
        write_triangle(buffer, offset, t1);
        if (n == 1)
            continue;
        write_triangle(buffer, offset, t2);
    }
}

QELCU_CELL_COLD float cell_triangle_area(const mtcube& c)
{
    float sum = 0.0f;
    triangle t1;
    triangle t2;
    cuvec3f points[mtcube_npoints];
    cell_points(c, points);
    for (int j = 0; j < mtcube_ntets; ++j) {
        tetrahedron_feinds fe;
        tetrahedron tet;
        if (!cell_tetrahedron(c, points, j, fe, tet))
            continue;
        const int n = mt_find_triangles(tet, fe, t1, t2);
        if (n > 0) {
            sum = t1.area() + sum;
            if (n != 1)
                sum = sum + t2.area();
        }
    }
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
    if (single_sign(fevals))
        return;
    fill_cell_triangles(*this, buffer, offset);
}

__host__ __device__ float mtcube::count_triarea()
{
    // A single-signed cell sums no triangle: 0, as the walk would give.
    if (single_sign(fevals))
        return 0.0f;
    return cell_triangle_area(*this);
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
