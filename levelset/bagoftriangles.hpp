// The host-side mesh: a triangle soup in the triangle buffer layout (9 floats per triangle,
// p0.xyz p1.xyz p2.xyz), and its STL writers.
#pragma once

#include "../qelcu_constants.hpp"
#include "../arrays/qelcuarray.hpp"

namespace qelcuda {
namespace fractallevelset {

class bagoftriangles {
public:
    // 9 floats per triangle; floats beyond the last whole triangle are ignored by the writers.
    cuarray<float> trianglebuffer;

    bagoftriangles();
    ~bagoftriangles();

    bagoftriangles(const bagoftriangles&) = delete;
    bagoftriangles& operator=(const bagoftriangles&) = delete;

    // Writes the triangles as ASCII STL ("solid levelset", one facet per triangle with
    // triangle::normal() as its normal, every number as "%1.6g", "endsolid levelset").
    // Returns qelcu_success, or qelcu_failure when the file cannot be opened or a write or the
    // close fails; errno then holds the reason.
    int save_stl(const char* path);

    // Writes the same facets, in the same order, as binary STL: an 80-byte header ("levelset"
    // and zero bytes), the facet count as a little-endian uint32, then per facet the normal and
    // the three vertices as 12 little-endian float32 and a zero uint16.
    // Returns qelcu_success or qelcu_failure as save_stl does.
    int save_stl_binary(const char* path);
};

} // namespace fractallevelset
} // namespace qelcuda
