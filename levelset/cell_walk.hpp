// The cells one GPU thread visits, and the field values of a cell, for any field.
#pragma once

#include "../qelcu_constants.hpp"
#include "../fields/field.hpp"
#include "marchingtets.hpp"
#include "mtcube.hpp"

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
        : index_(first), stride_(stride), ncells_(mt_slab_cells(grid, slab)), nx_(grid.nx), ny_(grid.ny)
    {
        if (index_ >= ncells_)
            return;
        const long nxy = (long)grid.nx * (long)grid.ny;
        if (first <= 0xffffffffL && stride <= 0xffffffffL && nxy <= 0xffffffffL) {
            // The same digits from 32-bit unsigned divisions, several times cheaper than 64-bit
            // ones; (i / nx) mod ny = i / nx - (i / (nx ny)) ny keeps the divisions independent.
            const unsigned ux = (unsigned)nx_, uxy = (unsigned)nxy;
            const unsigned f = (unsigned)first, s = (unsigned)stride;
            const unsigned fq = f / ux, fr = f / uxy, sq = s / ux, sr = s / uxy;
            ix_ = (long)(f - fq * ux);
            iy_ = (long)(fq - fr * (unsigned)ny_);
            iz_ = (long)fr + slab.z0;
            sx_ = (long)(s - sq * ux);
            sy_ = (long)(sq - sr * (unsigned)ny_);
            sz_ = (long)sr;
        } else {
            ix_ = first % nx_;
            iy_ = (first / nx_) % ny_;
            iz_ = first / nxy + slab.z0;
            sx_ = stride % nx_;
            sy_ = (stride / nx_) % ny_;
            sz_ = stride / nxy;
        }
        dx_ = (grid.box_max.x - grid.box_min.x) / (float)grid.nx;
        dy_ = (grid.box_max.y - grid.box_min.y) / (float)grid.ny;
        dz_ = (grid.box_max.z - grid.box_min.z) / (float)grid.nz;
        ox_ = grid.box_min.x;
        oy_ = grid.box_min.y;
        oz_ = grid.box_min.z;
    }

    __host__ __device__ bool more() const { return index_ < ncells_; }
    __host__ __device__ long index() const { return index_; }
    __host__ __device__ long ix() const { return ix_; }
    __host__ __device__ long iy() const { return iy_; }
    __host__ __device__ long iz() const { return iz_; }

    // box_min + (float)i * step per coordinate, the cell indices narrowed to 32 bits first.
    __host__ __device__ void set_corners(mtcube& cube) const
    {
        const int jx = (int)ix_, jy = (int)iy_, jz = (int)iz_;
        cube.lower_corner = cuvec3f(ox_ + (float)jx * dx_, oy_ + (float)jy * dy_, oz_ + (float)jz * dz_);
        cube.upper_corner =
            cuvec3f(ox_ + (float)(jx + 1) * dx_, oy_ + (float)(jy + 1) * dy_, oz_ + (float)(jz + 1) * dz_);
    }

    // Adds the stride's digits, then carries from x into y and from y into z.
    __host__ __device__ void advance()
    {
        index_ += stride_;
        ix_ += sx_;
        const long cx = ix_ >= nx_ ? 1 : 0;
        ix_ -= cx * nx_;
        iy_ += sy_ + cx;
        const long cy = iy_ >= ny_ ? 1 : 0;
        iy_ -= cy * ny_;
        iz_ += sz_ + cy;
    }

private:
    long index_, stride_, ncells_;
    long nx_, ny_;
    long ix_ = 0, iy_ = 0, iz_ = 0;
    long sx_ = 0, sy_ = 0, sz_ = 0;
    float dx_ = 0.0f, dy_ = 0.0f, dz_ = 0.0f;
    float ox_ = 0.0f, oy_ = 0.0f, oz_ = 0.0f;
};

// The cell's 15 field values: its points (the floats of mtcube::get_point) as three coordinate
// arrays, evaluated as one batch.
template <class Field>
__host__ __device__ inline void mt_eval_cell(const Field& field, mtcube& cube)
{
    const float lx = cube.lower_corner.x, ly = cube.lower_corner.y, lz = cube.lower_corner.z;
    const float ux = cube.upper_corner.x, uy = cube.upper_corner.y, uz = cube.upper_corner.z;
    const float mx = (lx + ux) * 0.5f, my = (ly + uy) * 0.5f, mz = (lz + uz) * 0.5f;
    const float x[mtcube_npoints] = {lx, ux, ux, lx, lx, ux, ux, lx, mx, mx, mx, lx, ux, mx, mx};
    const float y[mtcube_npoints] = {ly, ly, uy, uy, ly, ly, uy, uy, my, ly, uy, my, my, my, my};
    const float z[mtcube_npoints] = {lz, lz, lz, lz, uz, uz, uz, uz, mz, mz, mz, mz, mz, lz, uz};
    fields::field_eval_points(field, x, y, z, cube.fevals, mtcube_npoints);
}

// Walks the calling thread's cells of the slab, evaluating the field in each, and hands each
// cell to visit. Every pass is one such walk with its own per-cell work.
template <class Field, class Visit>
__device__ inline void mt_walk_cells(const marchingtet_pars& grid, const mt_slab& slab, const Field& field,
                                     Visit&& visit)
{
    mtcube cube;
    for (mt_cellwalk cell(grid, slab, mt_thread_index(), mt_thread_stride()); cell.more(); cell.advance()) {
        cell.set_corners(cube);
        mt_eval_cell(field, cube);
        visit(cube, cell);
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
