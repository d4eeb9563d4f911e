// The sheet gyroid: thickness - |sin(sx)cos(sy) + sin(sy)cos(sz) + sin(sz)cos(sx)| with s = scale,
// a thickened triply periodic surface with period 2 pi / scale along each axis.
#pragma once

#include "field.hpp"
#include "field_math.hpp"
#include "field_param.hpp"

#include <math.h>

namespace qelcuda {
namespace fields {

struct gyroid_field {
    static constexpr bool large_code = true;
    static constexpr const char* name = "gyroid";
    static constexpr const char* description =
        "thickness - |sin(sx)cos(sy) + sin(sy)cos(sz) + sin(sz)cos(sx)|, s = scale: the sheet gyroid";
    // A scale of 5 gives the period 2 pi / 5 = 1.26, about two across the default box.
    static constexpr field_param params[] = {
        {"scale", 5.0f, above(0.0f), "angular frequency; the period is 2 pi / scale"},
        {"thickness", 0.3f, above(0.0f), "half-width of the sheet in field units, the sum spanning +-1.5"},
    };
    static gyroid_field from(const float* v) { return {v[0], v[1]}; }

    float scale = params[0].default_value;
    float thickness = params[1].default_value;

    // A sheet (both sides of the gyroid surface) rather than one of its two labyrinths: the solid
    // is one connected wall and the mesh has both faces; the kink of |.| lies inside the wall.
    __host__ __device__ float at(float x, float y, float z) const
    {
        const float sx = scale * x, sy = scale * y, sz = scale * z;
        const float g = (field_sinf(sx) * field_cosf(sy) + field_sinf(sy) * field_cosf(sz)) +
                        field_sinf(sz) * field_cosf(sx);
        return thickness - fabsf(g);
    }
    __host__ __device__ float operator()(const cuvec3f& p) const { return at(p.x, p.y, p.z); }
};

} // namespace fields
} // namespace qelcuda
