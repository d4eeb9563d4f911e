// Index-to-world transforms of volumes and the checks that their extent is a box's.
#include "volume_reader.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace qelcuda {
namespace io {

namespace {

const char axis_name[3] = {'x', 'y', 'z'};

// "%g" gives six significant digits, so the longest finite text, such as "-1.79769e+308", is 13
// characters and fits buf with its terminator.
std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Column c is the world displacement of one index step along axis c, so its length is the sample
// spacing: (3, 4, 0) gives 5. Three-argument hypot avoids overflow in the intermediate squares.
double column_length(const double m[3][4], int c)
{
    return std::hypot(m[0][c], m[1][c], m[2][c]);
}

} // namespace

void set_volume_world(volume_info& info, const double to_world[3][4])
{
    bool aligned = true;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            info.to_world[r][c] = to_world[r][c];
            // Aligned means a positive diagonal and zeros elsewhere; the translation column is
            // exempt. A mirrored axis fails, and so does NaN, because !(NaN > 0) and NaN != 0 are
            // both true.
            if (c < 3 && (r == c ? !(to_world[r][c] > 0) : to_world[r][c] != 0))
                aligned = false;
        }
    info.axis_aligned = aligned;
    for (int a = 0; a < 3; ++a) {
        // For a mirrored axis with diagonal -2 the spacing is the length 2; the sign survives only
        // in to_world.
        info.spacing[a] = aligned ? to_world[a][a] : column_length(to_world, a);
        info.origin[a] = to_world[a][3];
    }
}

void volume_index_to_world(const volume_info& info, const double ijk[3], double world[3])
{
    for (int r = 0; r < 3; ++r)
        world[r] = info.to_world[r][0] * ijk[0] + info.to_world[r][1] * ijk[1] + info.to_world[r][2] * ijk[2] +
                   info.to_world[r][3];
}

bool check_volume_extent(const volume_info& info, std::string& error)
{
    const auto& m = info.to_world;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m[r][c])) {
                error = "the index-to-world transform holds " + number(m[r][c]);
                return false;
            }
    for (int a = 0; a < 3; ++a) {
        const double step = column_length(m, a);
        // Finite entries can still give an infinite length, which the upper limit rejects.
        if (!(step >= FLT_MIN && step <= FLT_MAX)) {
            error = std::string("the sample spacing along ") + axis_name[a] + " (" + number(step) +
                    (step == 0 ? ") is zero" : ") is outside the range of float");
            return false;
        }
    }
    // The eight corners, and the float box around them, as --box would give it.
    double lo[3], hi[3];
    for (int corner = 0; corner < 8; ++corner) {
        double ijk[3], w[3];
        // Bit a of corner picks the first or last sample along axis a: corner 5 (binary 101) takes
        // the last x and z and the first y. With 64 samples the last index is 63.
        for (int a = 0; a < 3; ++a)
            ijk[a] = (corner >> a & 1) ? static_cast<double>(info.dims[a] - 1) : 0.0;
        volume_index_to_world(info, ijk, w);
        for (int r = 0; r < 3; ++r) {
            // Corner 0 seeds lo and hi, which hold nothing before it.
            lo[r] = corner == 0 ? w[r] : std::fmin(lo[r], w[r]);
            hi[r] = corner == 0 ? w[r] : std::fmax(hi[r], w[r]);
        }
    }
    for (int r = 0; r < 3; ++r) {
        const float flo = static_cast<float>(lo[r]), fhi = static_cast<float>(hi[r]);
        // The difference is tested too, because finite ends can be too far apart: -3e38 to 3e38
        // spans 6e38, above FLT_MAX.
        if (!std::isfinite(flo) || !std::isfinite(fhi) || !std::isfinite(fhi - flo)) {
            error = std::string("the volume's ") + axis_name[r] + " extent (" + number(lo[r]) + " to " + number(hi[r]) +
                    ") overflows a float";
            return false;
        }
        // Distinct doubles may meet in float: 100000000 and 100000001 both become 1e8.
        if (!(flo < fhi)) {
            error = std::string("the volume's ") + axis_name[r] + " extent (" + number(lo[r]) + " to " + number(hi[r]) +
                    ") is flat in float";
            return false;
        }
    }
    // Independent axes: the determinant against the product of the steps (1 for orthogonal axes).
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Dividing out the steps makes the test independent of scale, and fabs admits mirrored axes.
    // Columns (1,0,0), (1,1e-7,0), (0,0,1) give a ratio of about 1e-7 and are refused.
    if (!(std::fabs(det) > 1e-6 * column_length(m, 0) * column_length(m, 1) * column_length(m, 2))) {
        error = "the index-to-world transform is degenerate: its three axes do not span a volume";
        return false;
    }
    return true;
}

} // namespace io
} // namespace qelcuda
