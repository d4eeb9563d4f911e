#include "marchingtets.hpp"

namespace qelcuda {
namespace fractallevelset {

__host__ __device__ marchingtet_pars::marchingtet_pars() : box_min(), box_max()
{
}

__host__ __device__ void mtgetcube(marchingtet_pars const& pars, long index, mtcube& cube)
{
    long ix, iy, iz;
    const unsigned long long nxy = (unsigned long long)pars.nx * (unsigned long long)pars.ny;
    if (index >= 0 && index <= 0x7fffffffL && pars.nx > 0 && pars.ny > 0 && pars.nz > 0 && nxy <= 0x7fffffffULL) {
        // The same quotients in 32-bit unsigned arithmetic, several times cheaper than 64-bit
        // division; the two divisions are independent, and the last remainder is needed only
        // past the end of the grid.
        const unsigned u = (unsigned)index;
        const unsigned q = u / (unsigned)pars.nx;
        const unsigned r = u / (unsigned)nxy;
        ix = (long)(u - q * (unsigned)pars.nx);
        iy = (long)(q - r * (unsigned)pars.ny);
        iz = (long)(r < (unsigned)pars.nz ? r : r % (unsigned)pars.nz);
    } else {
        // Signed 64-bit division truncating toward zero; nx * ny is formed in 32 bits.
        const int nxy32 = pars.nx * pars.ny;
        ix = index % pars.nx;
        iy = (index / pars.nx) % pars.ny;
        iz = (index / nxy32) % pars.nz;
    }

    const float dx = (pars.box_max.x - pars.box_min.x) / (float)pars.nx;
    const float dy = (pars.box_max.y - pars.box_min.y) / (float)pars.ny;
    const float dz = (pars.box_max.z - pars.box_min.z) / (float)pars.nz;

    const int jx = (int)ix;
    const int jy = (int)iy;
    const int jz = (int)iz;
    cube.lower_corner = cuvec3f(pars.box_min.x + (float)jx * dx, pars.box_min.y + (float)jy * dy,
                                pars.box_min.z + (float)jz * dz);
    cube.upper_corner = cuvec3f(pars.box_min.x + (float)(jx + 1) * dx, pars.box_min.y + (float)(jy + 1) * dy,
                                pars.box_min.z + (float)(jz + 1) * dz);
}

} // namespace fractallevelset
} // namespace qelcuda
