// The Python module's runs, free of Python: a typed request run through the pipeline into arrays
// or an area, and arrays written to a file.
#pragma once

#include "../../io/writers/mesh_format.hpp"
#include "../../run/array_sink.hpp"
#include "../../run/mesh_request.hpp"

#include <cstdint>
#include <string>

namespace qelcuda {
namespace python {

// Each call returns 0, or qelcu_mesh's exit status for the same request (2 refused input, 1 the
// mesh or file could not be made) with one line in error. The runs use the process's worker pool:
// callers run them one at a time. obs hears of the run's steps and may stop it.

// Meshes as qelcu_mesh would for req (weld and orient apply; the outputs do not), the whole grid
// as one slab.
int mesh_job(run::mesh_request req, run::run_observer& obs, run::mesh_arrays& out, std::string& error);

// The area pass's value for the same request, summed in double: the figure qelcu_mesh prints.
int area_job(run::mesh_request req, run::run_observer& obs, double& area, std::string& error);

// Writes an indexed mesh, or a soup (faces null: xyz holds nfaces triangles of 9 floats), in
// format with threads formatting threads (0: all), replacing path only when all succeeded. The
// faces are checked against nvertices first.
int write_job(const std::string& path, io::mesh_format format, int threads, const float* xyz,
              std::uint64_t nvertices, const std::uint32_t* faces, std::uint64_t nfaces, std::string& error);

} // namespace python
} // namespace qelcuda
