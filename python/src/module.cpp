// The extension _qelcuda: the runs of mesh_job.hpp with numpy arrays in and out, the GIL released
// while they run. Argument checks that need Python (types, shapes, dtypes) live in the package.
#include "mesh_job.hpp"

#include "../../fields/field_table.hpp"
#include "qelcuda/qelcuda_version.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nb = nanobind;
using namespace nb::literals;
using namespace qelcuda::python;

namespace {

using volume_in = nb::ndarray<const float, nb::ndim<3>, nb::device::cpu>;
using floats_in = nb::ndarray<const float, nb::c_contig, nb::device::cpu>;
using indices_in = nb::ndarray<const std::uint32_t, nb::ndim<2>, nb::shape<-1, 3>, nb::c_contig, nb::device::cpu>;

// Refused input is a ValueError; a file that could not be written an OSError; any other failure
// (memory, the device) a RuntimeError. The message is the command line's line.
[[noreturn]] void raise_status(int status, const std::string& error, bool writing)
{
    if (status == 2)
        throw std::invalid_argument(error);
    if (writing) {
        PyErr_SetString(PyExc_OSError, error.c_str());
        throw nb::python_error();
    }
    throw std::runtime_error(error);
}

volume_array array_of(const std::optional<volume_in>& v, const std::vector<double>& spacing,
                      const std::vector<double>& origin)
{
    volume_array va;
    if (!v)
        return va;
    if (spacing.size() != 3 || origin.size() != 3)
        throw std::invalid_argument("spacing and origin take three numbers each");
    va.data = v->data();
    for (int a = 0; a < 3; ++a) {
        va.dims[a] = (long long)v->shape(a);
        va.strides[a] = (long long)v->stride(a);
        va.spacing[a] = spacing[a];
        va.origin[a] = origin[a];
    }
    return va;
}

// Arrays over the run's buffers, which live as long as any array over them.
nb::object arrays_of(mesh_output&& result)
{
    auto* out = new mesh_output(std::move(result));
    nb::capsule owner(out, [](void* p) noexcept { delete static_cast<mesh_output*>(p); });
    // Empty results still need a valid data pointer.
    static float no_floats[9];
    static std::uint32_t no_indices[3];
    if (!out->welded) {
        float* tri = out->nfaces > 0 ? out->tri : no_floats;
        return nb::cast(nb::ndarray<nb::numpy, float>(tri, {(size_t)out->nfaces, 3, 3}, owner));
    }
    float* xyz = out->nvertices > 0 ? out->xyz : no_floats;
    std::uint32_t* faces = out->nfaces > 0 ? out->faces : no_indices;
    nb::object vertices = nb::cast(nb::ndarray<nb::numpy, float>(xyz, {(size_t)out->nvertices, 3}, owner));
    nb::object face_array = nb::cast(nb::ndarray<nb::numpy, std::uint32_t>(faces, {(size_t)out->nfaces, 3}, owner));
    return nb::make_tuple(vertices, face_array);
}

nb::list field_table()
{
    int n = 0;
    const qelcuda::fields::field_info* table = qelcuda::fields::builtin_fields(&n);
    nb::list fields;
    for (int i = 0; i < n; ++i) {
        nb::list params;
        for (int k = 0; k < table[i].nparams; ++k) {
            const qelcuda::fields::field_param& p = table[i].params[k];
            params.append(nb::make_tuple(p.name, p.meaning, p.default_value, p.lo, p.hi, p.lo_open, p.integer));
        }
        fields.append(nb::make_tuple(table[i].name, table[i].description, params));
    }
    return fields;
}

} // namespace

NB_MODULE(_qelcuda, m)
{
    m.doc() = "The mesher's runs behind the qelcuda package (use the package's functions).";
    m.attr("version") = QELCUDA_VERSION;

    m.def(
        "mesh",
        [](const std::vector<std::string>& args, std::optional<volume_in> volume, const std::vector<double>& spacing,
           const std::vector<double>& origin) {
            const volume_array va = array_of(volume, spacing, origin);
            mesh_output out;
            std::string error;
            int status = 0;
            {
                nb::gil_scoped_release unlocked;
                status = mesh_job(args, va, out, error);
            }
            if (status != 0)
                raise_status(status, error, false);
            return arrays_of(std::move(out));
        },
        "args"_a, "volume"_a.none().noconvert(), "spacing"_a, "origin"_a,
        "Meshes as qelcu_mesh does with args; returns the soup (F, 3, 3) or (vertices, uint32 faces).");

    m.def(
        "area",
        [](const std::vector<std::string>& args, std::optional<volume_in> volume, const std::vector<double>& spacing,
           const std::vector<double>& origin) {
            const volume_array va = array_of(volume, spacing, origin);
            double area = 0.0;
            std::string error;
            int status = 0;
            {
                nb::gil_scoped_release unlocked;
                status = area_job(args, va, area, error);
            }
            if (status != 0)
                raise_status(status, error, false);
            return area;
        },
        "args"_a, "volume"_a.none().noconvert(), "spacing"_a, "origin"_a, "The area pass's value for qelcu_mesh's args.");

    m.def(
        "write_soup",
        [](const std::string& path, const std::vector<std::string>& args, floats_in tri) {
            if (tri.ndim() != 3 || tri.shape(1) != 3 || tri.shape(2) != 3)
                throw std::invalid_argument("a soup has the shape (F, 3, 3)");
            std::string error;
            int status = 0;
            {
                nb::gil_scoped_release unlocked;
                status = write_job(path, args, tri.data(), 0, nullptr, (std::uint64_t)tri.shape(0), error);
            }
            if (status != 0)
                raise_status(status, error, true);
        },
        "path"_a, "args"_a, "triangles"_a.noconvert(), "Writes a soup of float32 triangles.");

    m.def(
        "write_indexed",
        [](const std::string& path, const std::vector<std::string>& args, floats_in xyz, indices_in faces) {
            if (xyz.ndim() != 2 || xyz.shape(1) != 3)
                throw std::invalid_argument("vertices have the shape (V, 3)");
            std::string error;
            int status = 0;
            {
                nb::gil_scoped_release unlocked;
                status = write_job(path, args, xyz.data(), (std::uint64_t)xyz.shape(0), faces.data(),
                                   (std::uint64_t)faces.shape(0), error);
            }
            if (status != 0)
                raise_status(status, error, true);
        },
        "path"_a, "args"_a, "vertices"_a.noconvert(), "faces"_a.noconvert(),
        "Writes float32 vertices and uint32 faces.");

    m.def("field_table", &field_table, "The built-in fields: (name, description, [(param, meaning, default, lo, hi, "
                                       "lo_open, integer)]).");
    m.def("field_list_text", &qelcuda::fields::list_fields_text, "What qelcu_mesh --list-fields prints.");
}
