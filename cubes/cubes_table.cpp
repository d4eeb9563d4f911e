#include "cubes_table.hpp"

#include <algorithm>
#include <stdexcept>

namespace qelcuda {
namespace cubes {

namespace {

// Corners of each face in counter-clockwise order seen from outside the cell.
constexpr int face_corners[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};

int edge_between(int a, int b)
{
    const int lo = std::min(a, b), d = a ^ b;
    if (d == 1)
        return lo >> 1;
    if (d == 2)
        return 4 + (lo & 1) + 2 * (lo >> 2);
    return 8 + lo;
}

bool ambiguous(int inside, int f)
{
    const int* q = face_corners[f];
    const int a = (inside >> q[0]) & 1, b = (inside >> q[1]) & 1, c = (inside >> q[2]) & 1, d = (inside >> q[3]) & 1;
    return a == c && b == d && a != b;
}

// Faces that contain edge e, a bit per face.
int edge_faces(int e)
{
    int lo = 0, hi = 0;
    for (int c = 0; c < 8; ++c)
        for (int d = c + 1; d < 8; ++d)
            if (((c ^ d) == 1 || (c ^ d) == 2 || (c ^ d) == 4) && edge_between(c, d) == e) {
                lo = c;
                hi = d;
            }
    int faces = 0;
    for (int f = 0; f < 6; ++f) {
        bool a = false, b = false;
        for (int k = 0; k < 4; ++k) {
            a = a || face_corners[f][k] == lo;
            b = b || face_corners[f][k] == hi;
        }
        faces |= (a && b ? 1 : 0) << f;
    }
    return faces;
}

// A triangle whose three vertices lie on one face of the cell would lie in that face, where the
// neighbouring cell may put the same triangle the other way round.
bool flat(int a, int b, int c)
{
    return (edge_faces(a) & edge_faces(b) & edge_faces(c)) != 0;
}

// Triangulations of the polygon loop[lo..hi] closed by the chord (lo, hi), none flat; false when
// there is none. Tries the apexes next to lo first, so that a fan from lo comes out first.
bool triangulate_range(const int* loop, int lo, int hi, std::vector<std::uint16_t>& out)
{
    if (hi - lo < 2)
        return true;
    for (int k = hi - 1; k > lo; --k) {
        if (flat(loop[lo], loop[k], loop[hi]))
            continue;
        const std::size_t mark = out.size();
        if (triangulate_range(loop, lo, k, out)) {
            out.push_back((std::uint16_t)(loop[lo] | loop[k] << 4 | loop[hi] << 8));
            if (triangulate_range(loop, k, hi, out))
                return true;
        }
        out.resize(mark);
    }
    return false;
}

// Appends the triangles of a closed loop of n crossings, in its order: the fan from the first
// apex (in loop order from its smallest edge) that leaves no triangle flat, else any
// triangulation that does.
void triangulate_loop(const int* loop, int n, std::vector<std::uint16_t>& out)
{
    for (int a = 0; a < n; ++a) {
        int r[12];
        for (int i = 0; i < n; ++i)
            r[i] = loop[(a + i) % n];
        bool ok = true;
        for (int i = 1; i + 1 < n; ++i)
            ok = ok && !flat(r[0], r[i], r[i + 1]);
        if (ok) {
            for (int i = 1; i + 1 < n; ++i)
                out.push_back((std::uint16_t)(r[0] | r[i] << 4 | r[i + 1] << 8));
            return;
        }
    }
    if (!triangulate_range(loop, 0, n - 1, out))
        throw std::logic_error("cubes table: a loop with no triangulation free of flat triangles");
}

// Appends the triangles of case inside with the ambiguous faces joined where joined has their bit.
void triangulate(int inside, int joined, std::vector<std::uint16_t>& out)
{
    int next[12];
    for (int& n : next)
        n = -1;
    for (int f = 0; f < 6; ++f) {
        const int* q = face_corners[f];
        int pos[4], n = 0;
        for (int k = 0; k < 4; ++k)
            if (((inside >> q[k]) & 1) != ((inside >> q[(k + 1) % 4]) & 1))
                pos[n++] = k;
        for (int m = 0; m < n; ++m) {
            const int k = pos[m];
            if (!((inside >> q[k]) & 1))
                continue; // an entering crossing: segments start where the walk leaves the inside
            // The segment ends at the next crossing when the insides are joined (it cuts off the
            // outside corner between), else at the previous one (cutting off this inside corner).
            const int partner = n == 2 ? pos[1 - m] : (((joined >> f) & 1) ? pos[(m + 1) % 4] : pos[(m + 3) % 4]);
            const int from = edge_between(q[k], q[(k + 1) % 4]);
            const int to = edge_between(q[partner], q[(partner + 1) % 4]);
            if (next[from] != -1)
                throw std::logic_error("cubes table: a crossing with two segments");
            next[from] = to;
        }
    }
    bool seen[12] = {};
    for (int e = 0; e < 12; ++e) {
        if (next[e] == -1 || seen[e])
            continue;
        int loop[12], n = 0;
        for (int v = e; !seen[v]; v = next[v]) {
            if (next[v] == -1)
                throw std::logic_error("cubes table: an open loop");
            seen[v] = true;
            loop[n++] = v;
        }
        if (loop[0] != e || next[loop[n - 1]] != e || n < 3)
            throw std::logic_error("cubes table: a loop that does not close");
        triangulate_loop(loop, n, out);
    }
}

struct built {
    std::vector<std::uint16_t> words;
    cubes_table_layout shape;
};

built build()
{
    std::vector<std::uint16_t> cases(256), starts, tris;
    int most = 0;
    for (int c = 0; c < 256; ++c) {
        int amb = 0, nb = 0;
        for (int f = 0; f < 6; ++f)
            if (ambiguous(c, f)) {
                amb |= 1 << f;
                ++nb;
            }
        if (starts.size() >= 1024)
            throw std::logic_error("cubes table: too many variants");
        cases[(std::size_t)c] = (std::uint16_t)(starts.size() | (std::size_t)amb << 10);
        for (int v = 0; v < (1 << nb); ++v) {
            // Spread the variant's bits over the ambiguous faces, in face order.
            int joined = 0, b = 0;
            for (int f = 0; f < 6; ++f)
                if ((amb >> f) & 1)
                    joined |= ((v >> b++) & 1) << f;
            starts.push_back((std::uint16_t)tris.size());
            triangulate(c, joined, tris);
            most = std::max(most, (int)(tris.size() - starts.back()));
        }
    }
    const int nvar = (int)starts.size();
    starts.push_back((std::uint16_t)tris.size());
    if (tris.size() > 0xffff)
        throw std::logic_error("cubes table: too many triangles");
    built b;
    b.words = cases;
    b.words.insert(b.words.end(), starts.begin(), starts.end());
    b.words.insert(b.words.end(), tris.begin(), tris.end());
    b.shape = cubes_table_layout{nvar, (int)tris.size(), most};
    return b;
}

const built& table()
{
    static const built t = build();
    return t;
}

} // namespace

const std::vector<std::uint16_t>& cubes_table_words()
{
    return table().words;
}

cubes_table_layout cubes_table_shape()
{
    return table().shape;
}

} // namespace cubes
} // namespace qelcuda
