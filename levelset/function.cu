#include "function.hpp"

namespace qelcuda {
namespace fractallevelset {

__host__ __device__ float main_function(cuvec3f p, main_functionpars& fp)
{
    return -(((p.x * p.x + p.y * p.y) + p.z * p.z) - fp.level);
}

__host__ __device__ void main_function_cell(const cuvec3f& lo, const cuvec3f& hi, main_functionpars& fp,
                                            float* values)
{
    const float lx = lo.x, ly = lo.y, lz = lo.z;
    const float ux = hi.x, uy = hi.y, uz = hi.z;
    const float mx = (lx + ux) * 0.5f, my = (ly + uy) * 0.5f, mz = (lz + uz) * 0.5f;
    values[0] = main_function(cuvec3f(lx, ly, lz), fp);
    values[1] = main_function(cuvec3f(ux, ly, lz), fp);
    values[2] = main_function(cuvec3f(ux, uy, lz), fp);
    values[3] = main_function(cuvec3f(lx, uy, lz), fp);
    values[4] = main_function(cuvec3f(lx, ly, uz), fp);
    values[5] = main_function(cuvec3f(ux, ly, uz), fp);
    values[6] = main_function(cuvec3f(ux, uy, uz), fp);
    values[7] = main_function(cuvec3f(lx, uy, uz), fp);
    values[8] = main_function(cuvec3f(mx, my, mz), fp);
    values[9] = main_function(cuvec3f(mx, ly, mz), fp);
    values[10] = main_function(cuvec3f(mx, uy, mz), fp);
    values[11] = main_function(cuvec3f(lx, my, mz), fp);
    values[12] = main_function(cuvec3f(ux, my, mz), fp);
    values[13] = main_function(cuvec3f(mx, my, lz), fp);
    values[14] = main_function(cuvec3f(mx, my, uz), fp);
}

} // namespace fractallevelset
} // namespace qelcuda
