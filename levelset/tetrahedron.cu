#include "tetrahedron.hpp"

#include "misc.hpp"

namespace qelcuda {
namespace fractallevelset {

__host__ __device__ triangle::triangle() : p0(), p1(), p2()
{
}

__host__ __device__ cuvec3f triangle::normal() const
{
    return cuvec3f_normalize(cuvec3f_cross(p1 - p0, p2 - p0));
}

__host__ __device__ float triangle::area() const
{
    return cuvec3f_norm(cuvec3f_cross(p1 - p0, p2 - p0)) * 0.5f;
}

__host__ __device__ tetrahedron::tetrahedron() : p0(), p1(), p2(), p3()
{
}

__host__ __device__ float tetrahedron::volume()
{
    const cuvec3f c = cuvec3f_cross(p1 - p0, p2 - p0);
    const cuvec3f d3 = p3 - p0;
    // Multiplied by the float nearest 1/6 (bits 0x3E2AAAAB), not divided by 6.
    return cuvec3f_dot(d3, c) * 0.16666667f;
}

__host__ __device__ int tetrahedron::volume_sign()
{
    return isignf(volume());
}

__host__ __device__ tetrahedron_feinds::tetrahedron_feinds() : inds{0, 0, 0, 0}, fevals{0.0f, 0.0f, 0.0f, 0.0f}
{
}

} // namespace fractallevelset
} // namespace qelcuda
