// The mesh file formats the writers produce.
#pragma once

namespace qelcuda {
namespace io {

enum class mesh_format {
    stl_ascii,  // triangle soup, "%1.6g" numbers, a normal per facet
    stl_binary, // triangle soup, 50 bytes per facet, at most 2^32 - 1 facets
    ply_binary, // indexed, binary little-endian: float32 x y z, uchar 3 and uint32 indices
    ply_ascii,  // indexed, text
    obj,        // indexed, "v x y z" lines then "f i j k" lines with 1-based indices
};

// True for the formats that hold a triangle soup (STL); the others hold an indexed mesh.
inline bool is_soup_format(mesh_format f)
{
    return f == mesh_format::stl_ascii || f == mesh_format::stl_binary;
}

// True for the text formats, which are formatted in parallel chunk by chunk.
inline bool is_text_format(mesh_format f)
{
    return f == mesh_format::stl_ascii || f == mesh_format::ply_ascii || f == mesh_format::obj;
}

} // namespace io
} // namespace qelcuda
