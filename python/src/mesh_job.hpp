// The Python module's runs, free of Python: qelcu_mesh's options (so that every check and message
// is the command line's), a volume taken from a caller's array, and the mesh, area or file made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelcuda {
namespace python {

// float32 samples in host memory, element (i, j, k) at i*strides[0] + j*strides[1] + k*strides[2].
struct volume_array {
    const float* data = nullptr; // null: no array
    long long dims[3] = {0, 0, 0};
    long long strides[3] = {0, 0, 0};
    double spacing[3] = {1.0, 1.0, 1.0};
    double origin[3] = {0.0, 0.0, 0.0};
};

// What a meshing run made, in host memory that keep owns: a welded mesh (xyz, faces) or a
// triangle soup (tri, 9 floats per triangle).
struct mesh_output {
    bool welded = false;
    std::uint64_t nvertices = 0;
    std::uint64_t nfaces = 0; // faces, or soup triangles
    float* xyz = nullptr;
    std::uint32_t* faces = nullptr;
    float* tri = nullptr;
    std::shared_ptr<void> keep;
};

// Each call returns 0, or the command line's exit status (2 refused input, 1 the mesh or file
// could not be made) with one line in error. Calls from several threads run one at a time.

// Meshes as qelcu_mesh would with args (its options after the program name; --weld and
// --orient apply), the array as the volume when given.
int mesh_job(const std::vector<std::string>& args, const volume_array& volume, mesh_output& out,
             std::string& error);

// The area pass's value for the same inputs, summed in double: the figure qelcu_mesh prints.
int area_job(const std::vector<std::string>& args, const volume_array& volume, double& area, std::string& error);

// Writes an indexed mesh, or a soup (faces null: xyz holds nfaces triangles of 9 floats), in the format
// that args name (--format, --threads), replacing path only when everything succeeded.
int write_job(const std::string& path, const std::vector<std::string>& args, const float* xyz,
              std::uint64_t nvertices, const std::uint32_t* faces, std::uint64_t nfaces, std::string& error);

} // namespace python
} // namespace qelcuda
