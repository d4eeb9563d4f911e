// The cells one GPU thread visits, and the field values of a cell, for any field.
#pragma once

#include "../qelcu_constants.hpp"
#include "../fields/field.hpp"
#include "../hostrt/batch_launch.hpp"
#include "marchingtets.hpp"
#include "mtcube.hpp"
#include "tet_rules.hpp"

namespace qelcuda {
namespace fractallevelset {

// The z-layers [z0, z0 + nz) of a grid. A slab is itself a grid whose cells keep the corners they
// have in the whole grid, so that a surface meshed slab by slab is the surface meshed whole.
struct mt_slab {
    long z0;
    long nz;
};

__host__ __device__ inline mt_slab mt_whole_grid(const marchingtet_pars& grid)
{
    return mt_slab{0, (long)grid.nz};
}

__host__ __device__ inline long mt_slab_cells(const marchingtet_pars& grid, const mt_slab& slab)
{
    return (long)grid.nx * (long)grid.ny * slab.nz;
}

// Global index and stride of the calling GPU thread, formed in unsigned 32 bits and widened.
__device__ inline long mt_thread_index()
{
    return (long)(blockIdx.x * blockDim.x + threadIdx.x);
}

__device__ inline long mt_thread_stride()
{
    return (long)(gridDim.x * blockDim.x);
}

// The cells first, first + stride, ... of a slab, with each cell's corners set exactly as
// mtgetcube sets them in the whole grid. The cell is carried as (ix, iy, iz) and advanced by the
// digits of the stride, so that no cell costs a division. Needs nx, ny >= 1 and nx * ny within 32
// bits, as the cell addressing does.
class mt_cellwalk {
public:
    __host__ __device__ mt_cellwalk(const marchingtet_pars& grid, const mt_slab& slab, long first, long stride)
        : index_(first), stride_(stride), zend_((unsigned)(slab.z0 + slab.nz)), nx_(grid.nx), ny_(grid.ny)
    {
        if (first >= mt_slab_cells(grid, slab)) {
            iz_ = zend_;
            return;
        }
        const long nxy = (long)grid.nx * (long)grid.ny;
        if (first <= 0xffffffffL && stride <= 0xffffffffL && nxy <= 0xffffffffL) {
            // The same digits from 32-bit unsigned divisions, several times cheaper than 64-bit
            // ones; (i / nx) mod ny = i / nx - (i / (nx ny)) ny keeps the divisions independent.
            const unsigned ux = (unsigned)nx_, uxy = (unsigned)nxy;
            const unsigned f = (unsigned)first, s = (unsigned)stride;
            const unsigned fq = f / ux, fr = f / uxy, sq = s / ux, sr = s / uxy;
            ix_ = (int)(f - fq * ux);
            iy_ = (int)(fq - fr * (unsigned)ny_);
            iz_ = fr + (unsigned)slab.z0;
            sx_ = (int)(s - sq * ux);
            sy_ = (int)(sq - sr * (unsigned)ny_);
            sz_ = sr < zend_ ? sr : zend_;
        } else {
            ix_ = (int)(first % nx_);
            iy_ = (int)((first / nx_) % ny_);
            iz_ = (unsigned)(first / nxy + slab.z0);
            sx_ = (int)(stride % nx_);
            sy_ = (int)((stride / nx_) % ny_);
            const long sz = stride / nxy;
            sz_ = sz < (long)zend_ ? (unsigned)sz : zend_;
        }
        dx_ = (grid.box_max.x - grid.box_min.x) / (float)grid.nx;
        dy_ = (grid.box_max.y - grid.box_min.y) / (float)grid.ny;
        dz_ = (grid.box_max.z - grid.box_min.z) / (float)grid.nz;
        ox_ = grid.box_min.x;
        oy_ = grid.box_min.y;
        oz_ = grid.box_min.z;
    }

    // The cell is in the slab while its layer is: x and y stay in range by the carries.
    __host__ __device__ bool more() const { return iz_ < zend_; }
    __host__ __device__ long index() const { return index_; }
    __host__ __device__ long ix() const { return ix_; }
    __host__ __device__ long iy() const { return iy_; }
    __host__ __device__ long iz() const { return (long)iz_; }

    // box_min + (float)i * step per coordinate, the cell indices narrowed to 32 bits first.
    __host__ __device__ void set_corners(mtcube& cube) const
    {
        const int jx = ix_, jy = iy_, jz = (int)iz_;
        cube.lower_corner = cuvec3f(ox_ + (float)jx * dx_, oy_ + (float)jy * dy_, oz_ + (float)jz * dz_);
        cube.upper_corner =
            cuvec3f(ox_ + (float)(jx + 1) * dx_, oy_ + (float)(jy + 1) * dy_, oz_ + (float)(jz + 1) * dz_);
    }

    // Adds the stride's digits, then carries from x into y and from y into z.
    __host__ __device__ void advance()
    {
        index_ += stride_;
        ix_ += sx_;
        const int cx = ix_ >= nx_ ? 1 : 0;
        ix_ -= cx * nx_;
        iy_ += sy_ + cx;
        const int cy = iy_ >= ny_ ? 1 : 0;
        iy_ -= cy * ny_;
        iz_ += sz_ + cy;
    }

private:
    // The index is kept for batches (the GPU's walk of one cell per step does without it). The
    // cell and the stride's digits take 32 bits, as the grid's counts do: the z digit is capped at
    // the slab's end, which any larger step passes too, so that iz + sz + 1 stays within 32 bits.
    long index_, stride_;
    unsigned zend_;
    int nx_, ny_;
    int ix_ = 0, iy_ = 0;
    unsigned iz_ = 0;
    int sx_ = 0, sy_ = 0;
    unsigned sz_ = 0;
    float dx_ = 0.0f, dy_ = 0.0f, dz_ = 0.0f;
    float ox_ = 0.0f, oy_ = 0.0f, oz_ = 0.0f;
};

// Where a visited cell lies in the whole grid.
struct mt_cell_at {
    long ix, iy, iz;
};

// One turn of the walk of a batch of consecutive threads: thread first + j visits cell base + j,
// for j < n. The batch holds the cells' corners and the field at their 15 points as arrays over
// the cells, so that every step is a loop over cells that the compiler vectorises, and marks the
// cells the surface may meet: those whose 15 values are neither all above 0 nor all
// Rule::below. The others yield no triangle and no area in any pass.
template <int B>
struct mt_cell_batch {
    int n = 0;
    int ix[B], iy[B], iz[B]; // cell indices, narrowed to 32 bits as the corners take them
    // One entry more than cells: the point past the last cell of the batch on x (see load).
    float lo[3][B + 1], up[3][B + 1], mid[3][B + 1];
    float value[mtcube_npoints][B + 1];
    int mixed[B];

    // Sample point k per axis takes the lower corner (0), the upper corner (1) or the midpoint (2),
    // as mtcube::get_point does.
    __host__ __device__ const float* axis_values(int axis, int sel) const
    {
        return sel == 0 ? lo[axis] : (sel == 1 ? up[axis] : mid[axis]);
    }

    template <class Rule, class Field>
    __host__ __device__ void load(const mt_cellwalk& start, const marchingtet_pars& grid, int count, const Field& field)
    {
        n = count;
        long x = start.ix(), y = start.iy(), z = start.iz();
        for (int j = 0; j < n; ++j) {
            ix[j] = (int)x;
            iy[j] = (int)y;
            iz[j] = (int)z;
            if (++x == grid.nx) {
                x = 0;
                if (++y == grid.ny) {
                    y = 0;
                    ++z;
                }
            }
        }
        const float d[3] = {(grid.box_max.x - grid.box_min.x) / (float)grid.nx,
                            (grid.box_max.y - grid.box_min.y) / (float)grid.ny,
                            (grid.box_max.z - grid.box_min.z) / (float)grid.nz};
        const float o[3] = {grid.box_min.x, grid.box_min.y, grid.box_min.z};
        const int* index[3] = {ix, iy, iz};
        for (int a = 0; a < 3; ++a) {
            // box_min + (float)i * step, as mtgetcube computes each coordinate.
            for (int j = 0; j < n; ++j) {
                const int i = index[a][j];
                lo[a][j] = o[a] + (float)i * d[a];
                up[a][j] = o[a] + (float)(i + 1) * d[a];
                mid[a][j] = (lo[a][j] + up[a][j]) * 0.5f;
            }
        }
        // Per point, from the left, the corner choice on x, y and z (as mtcube's point table).
        constexpr int sel[3][mtcube_npoints] = {{0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 0, 1, 2, 2},
                                                {0, 0, 1, 1, 0, 0, 1, 1, 2, 0, 1, 2, 2, 2, 2},
                                                {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 0, 1}};
        // Points on the midpoint plane of x are the cell's own.
        constexpr int own[5] = {8, 9, 10, 13, 14};
        for (int k : own)
            fields::field_eval_points(field, axis_values(0, sel[0][k]), axis_values(1, sel[1][k]),
                                      axis_values(2, sel[2][k]), value[k], n);
        // A point on the upper x face of a cell is the same point (the same floats) as that on
        // the lower face of the next cell of its row: each such pair of points is evaluated once
        // along the batch, one point past its end, and only cells that end a row take their
        // upper point on their own.
        constexpr int lower[5] = {0, 3, 4, 7, 11};
        constexpr int upper[5] = {1, 2, 5, 6, 12};
        for (int a = 1; a < 3; ++a) {
            lo[a][n] = lo[a][n - 1];
            up[a][n] = up[a][n - 1];
            mid[a][n] = mid[a][n - 1];
        }
        lo[0][n] = up[0][n - 1];
        // Cells that end their row before the end of the batch (a few per batch at most).
        int row_ends[B];
        int nends = 0;
        for (int j = 0; j + 1 < n; ++j)
            if (ix[j + 1] == 0)
                row_ends[nends++] = j;
        for (int p = 0; p < 5; ++p) {
            const int kl = lower[p], ku = upper[p];
            const float* ys = axis_values(1, sel[1][kl]);
            const float* zs = axis_values(2, sel[2][kl]);
            fields::field_eval_points(field, lo[0], ys, zs, value[kl], n + 1);
            for (int j = 0; j < n; ++j)
                value[ku][j] = value[kl][j + 1];
            for (int e = 0; e < nends; ++e) {
                const int j = row_ends[e];
                fields::field_eval_points(field, &up[0][j], &ys[j], &zs[j], &value[ku][j], 1);
            }
        }
        for (int j = 0; j < n; ++j) {
            int pos = 1, neg = 1;
            for (int k = 0; k < mtcube_npoints; ++k) {
                pos &= (int)(value[k][j] > 0.0f);
                neg &= (int)Rule::below(value[k][j]);
            }
            mixed[j] = !(pos | neg);
        }
    }

    // Cell j as the passes see it: its corners and its 15 values.
    __host__ __device__ void cell(int j, mtcube& cube) const
    {
        cube.lower_corner = cuvec3f(lo[0][j], lo[1][j], lo[2][j]);
        cube.upper_corner = cuvec3f(up[0][j], up[1][j], up[2][j]);
        for (int k = 0; k < mtcube_npoints; ++k)
            cube.fevals[k] = value[k][j];
    }
};

// The cell's 15 field values, point by point in a loop: each point taken from the corners, each
// value set into place by selects, so that no array is indexed at run time and the values stay in
// registers on the GPU. The same floats as mt_eval_cell.
template <class Field>
__host__ __device__ inline void mt_eval_cell_pointwise(const Field& field, mtcube& cube)
{
#ifdef __CUDA_ARCH__
#pragma unroll 1
#endif
    for (int k = 0; k < mtcube_npoints; ++k) {
        const cuvec3f p = cube.get_point(k);
        const float v = fields::field_at(field, p.x, p.y, p.z);
#ifdef __CUDA_ARCH__
#pragma unroll
#endif
        for (int j = 0; j < mtcube_npoints; ++j)
            cube.fevals[j] = j == k ? v : cube.fevals[j];
    }
}

// The cell's 15 field values at its points (the floats of mtcube::get_point), as one batch of
// three coordinate arrays. A GPU thread evaluates a field of much code point by point instead,
// rather than in 15 copies of its code.
template <class Field>
__host__ __device__ inline void mt_eval_cell(const Field& field, mtcube& cube)
{
#ifdef __CUDA_ARCH__
    constexpr bool pointwise = fields::field_large_code<Field>::value;
#else
    constexpr bool pointwise = false;
#endif
    if constexpr (pointwise) {
        mt_eval_cell_pointwise(field, cube);
    } else {
        float x[mtcube_npoints], y[mtcube_npoints], z[mtcube_npoints];
#ifdef __CUDA_ARCH__
#pragma unroll
#endif
        for (int k = 0; k < mtcube_npoints; ++k) {
            const cuvec3f p = cube.get_point(k);
            x[k] = p.x;
            y[k] = p.y;
            z[k] = p.z;
        }
        fields::field_eval_points(field, x, y, z, cube.fevals, mtcube_npoints);
    }
}

// Walks the cells of the threads first .. first + nslots - 1 over the slab, evaluating the field in each,
// and hands each cell that the surface may meet to visit(j, cube, at), j being the thread within
// the batch. Every thread sees its cells in its own order (first, first + stride, ...). Every pass
// is one such walk with its own per-cell work. B is the batch's width: 1 walks cell by cell as a
// GPU thread does (on either backend), more walks batches of consecutive cells; both visit the
// same cells with the same values. Rule (tet_rules.hpp) says which cells the batch may skip.
template <int B = qelcu_batch_max, class Rule = mt_signs_rule, class Field, class Visit>
__device__ inline void mt_walk_cells(const marchingtet_pars& grid, const mt_slab& slab, const Field& field,
                                     long first, int nslots, Visit&& visit)
{
    if constexpr (B == 1) {
        // A batch of one (a GPU thread): cell by cell, its values held in the cell alone, so that
        // they stay in registers. Cells of one sign are visited too; they yield nothing.
        (void)nslots;
        mtcube cube;
        for (mt_cellwalk cell(grid, slab, first, mt_thread_stride()); cell.more(); cell.advance()) {
            cell.set_corners(cube);
            mt_eval_cell(field, cube);
            visit(0, cube, mt_cell_at{cell.ix(), cell.iy(), cell.iz()});
        }
        return;
    } else {
        const long ncells = mt_slab_cells(grid, slab);
        mt_cell_batch<B> batch;
        mtcube cube;
        for (mt_cellwalk turn(grid, slab, first, mt_thread_stride()); turn.more(); turn.advance()) {
            const long left = ncells - turn.index();
            batch.template load<Rule>(turn, grid, (int)(left < nslots ? left : (long)nslots), field);
            for (int j = 0; j < batch.n; ++j) {
                if (!batch.mixed[j])
                    continue;
                batch.cell(j, cube);
                visit(j, cube, mt_cell_at{batch.ix[j], batch.iy[j], batch.iz[j]});
            }
        }
    }
}

// The sphere of the run as a field: main_function with its parameters.
struct main_function_field {
    main_functionpars fp;
    __host__ __device__ float operator()(const cuvec3f& p) const
    {
        main_functionpars q = fp;
        return main_function(p, q);
    }
};

} // namespace fractallevelset
} // namespace qelcuda
