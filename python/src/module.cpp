// The extension _qelcuda: keyword arguments filled into the typed request of a run, the runs of
// mesh_job.hpp with numpy arrays in and out, the GIL released while they run and Ctrl-C heard
// while they do. Argument checks that need Python (types, shapes, dtypes) live in the package.
#include "mesh_job.hpp"

#include "../../fields/field_table.hpp"
#include "../../hostrt/qelcu_gpu.hpp"
#include "qelcuda/qelcuda_version.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nb = nanobind;
using namespace nb::literals;
using namespace qelcuda;

namespace {

using volume_in = nb::ndarray<const float, nb::ndim<3>, nb::device::cpu>;
using floats_in = nb::ndarray<const float, nb::c_contig, nb::device::cpu>;
using indices_in = nb::ndarray<const std::uint32_t, nb::ndim<2>, nb::shape<-1, 3>, nb::c_contig, nb::device::cpu>;

// Refused input is a ValueError; a file that could not be written an OSError; any other failure
// (memory, the device, a volume changed while it was meshed) a RuntimeError. The message is the
// command line's line.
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

void refuse_if(const std::string& error)
{
    if (!error.empty())
        throw std::invalid_argument(error);
}

std::string joined(const std::vector<double>& v)
{
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i)
        s += (i > 0 ? "," : "") + run::number_text(v[i]);
    return s;
}

int clamped_threads(long long n)
{
    // Beyond the accepted range only the refusal matters.
    return (int)std::max(std::min(n, 4097LL), -1LL);
}

// The request of the keyword arguments: the typed checks are validate()'s, run with the job.
struct request_args {
    std::optional<std::string> field;
    std::optional<std::vector<std::pair<std::string, double>>> params;
    std::optional<std::string> expr;
    std::optional<std::string> volume_file;
    std::optional<volume_in> volume;
    std::vector<double> spacing;
    std::vector<double> origin;
    std::optional<double> level;
    std::optional<std::vector<double>> box;
    std::optional<std::vector<long long>> cells;
    bool weld = false;
    std::string orient = "inward";
    std::optional<long long> threads;
    std::string method = "cubes";

    run::mesh_request request() const
    {
        run::mesh_request req;
        if (field)
            refuse_if(req.choose_field(*field, params ? *params : fields::field_values()));
        if (expr) {
            req.expr_given = true;
            req.expr = *expr;
        }
        if (volume_file) {
            req.volume_given = true;
            req.volume = *volume_file;
        }
        if (volume) {
            if (spacing.size() != 3 || origin.size() != 3)
                throw std::invalid_argument("spacing and origin take three numbers each");
            req.volume_given = true;
            run::volume_array& a = req.array;
            a.data = volume->data();
            for (int i = 0; i < 3; ++i) {
                a.dims[i] = (long long)volume->shape(i);
                a.strides[i] = (long long)volume->stride(i);
                a.spacing[i] = spacing[i];
                a.origin[i] = origin[i];
            }
        }
        if (level) {
            req.level = (float)*level;
            req.level_given = true;
        }
        if (box) {
            if (box->size() != 6)
                throw std::invalid_argument(run::box_arity_message(joined(*box)));
            for (int i = 0; i < 6; ++i)
                req.box[i] = (float)(*box)[i];
            req.box_given = true;
        }
        if (cells) {
            const std::vector<long long>& c = *cells;
            if (c.size() != 1 && c.size() != 3) {
                std::string text;
                for (std::size_t i = 0; i < c.size(); ++i)
                    text += (i > 0 ? "," : "") + std::to_string(c[i]);
                throw std::invalid_argument(run::cells_arity_message(text));
            }
            req.nx = c[0];
            req.ny = c[c.size() == 3 ? 1 : 0];
            req.nz = c[c.size() == 3 ? 2 : 0];
            req.cells_given = true;
        }
        req.weld = weld;
        refuse_if(run::orientation_named(orient, req.orient));
        refuse_if(run::method_named(method, req.method));
        if (threads) {
            req.threads = clamped_threads(*threads);
            req.threads_given = true;
        }
        return req;
    }
};

// One run at a time: the worker pool, the stop of the launches and the runtime's error state are
// the process's.
std::timed_mutex job_lock;

// Asked between the steps of a run: stopped once an interrupt is heard.
class stop_observer : public run::run_observer {
public:
    explicit stop_observer(const std::atomic<bool>& stop) : stop_(stop) {}
    run_status on_check() override
    {
        return stop_.load() ? run_status::failed("interrupted") : run_status::ok();
    }

private:
    const std::atomic<bool>& stop_;
};

// True when a signal handler raised (KeyboardInterrupt for Ctrl-C): the error is then set.
// Handlers run on the main thread only; elsewhere this is always false.
bool signal_raised()
{
    nb::gil_scoped_acquire held;
    return PyErr_CheckSignals() != 0;
}

// Runs job(obs, error) on a thread of its own, without the GIL, while the calling thread asks for
// signals every 20 ms. A signal that raises stops the run (launches cut short, the pipeline's
// checks failing), which frees all it holds before this raises that signal's error.
template <class Job>
int run_interruptible(Job&& job, std::string& error)
{
    using namespace std::chrono_literals;
    bool interrupted = false;
    int status = 0;
    {
        nb::gil_scoped_release unlocked;
        std::unique_lock<std::timed_mutex> lock(job_lock, std::defer_lock);
        while (!interrupted && !lock.try_lock_for(20ms))
            interrupted = signal_raised();
        if (!interrupted) {
            std::atomic<bool> stop{false};
            stop_observer obs(stop);
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            auto body = [&] {
                int s = 1;
                try {
                    s = job(obs, error);
                } catch (const std::bad_alloc&) {
                    error = "out of memory";
                } catch (const std::exception& e) {
                    error = e.what();
                }
                std::lock_guard<std::mutex> g(m);
                status = s;
                done = true;
                cv.notify_one();
            };
            std::thread worker;
            try {
                worker = std::thread(body);
            } catch (const std::system_error&) {
                body(); // no thread to spare: the run cannot be interrupted
            }
            std::unique_lock<std::mutex> g(m);
            while (!cv.wait_for(g, 20ms, [&] { return done; })) {
                if (interrupted)
                    continue;
                g.unlock();
                if (signal_raised()) {
                    interrupted = true;
                    stop.store(true);
                    qelcu_request_stop(true);
                }
                g.lock();
            }
            g.unlock();
            if (worker.joinable())
                worker.join();
            if (interrupted)
                qelcu_request_stop(false);
        }
    }
    if (interrupted)
        throw nb::python_error();
    return status;
}

// Arrays over the run's buffers, which live as long as any array over them.
nb::object arrays_of(run::mesh_arrays&& result)
{
    auto* out = new run::mesh_arrays(std::move(result));
    nb::capsule owner(out, [](void* p) noexcept { delete static_cast<run::mesh_arrays*>(p); });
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

// The format and formatting threads of a write, as qelcu_mesh checks them.
void write_options(const std::string& format_name, std::optional<long long> threads, io::mesh_format& format,
                   int& nthreads)
{
    refuse_if(run::format_named(format_name, format));
    run::mesh_request req;
    if (threads) {
        req.threads = clamped_threads(*threads);
        req.threads_given = true;
    }
    refuse_if(req.check_threads());
    nthreads = req.threads;
}

nb::list field_table()
{
    int n = 0;
    const fields::field_info* table = fields::builtin_fields(&n);
    nb::list list;
    for (int i = 0; i < n; ++i) {
        nb::list params;
        for (int k = 0; k < table[i].nparams; ++k) {
            const fields::field_param& p = table[i].params[k];
            params.append(nb::make_tuple(p.name, p.meaning, p.default_value, p.lo, p.hi, p.lo_open, p.integer));
        }
        list.append(nb::make_tuple(table[i].name, table[i].description, params));
    }
    return list;
}

} // namespace

NB_MODULE(_qelcuda, m)
{
    m.doc() = "The mesher's runs behind the qelcuda package (use the package's functions).";
    m.attr("version") = QELCUDA_VERSION;

    m.def(
        "mesh",
        [](const request_args& args) {
            const run::mesh_request req = args.request();
            run::mesh_arrays out;
            std::string error;
            const int status = run_interruptible(
                [&](run::run_observer& obs, std::string& e) { return python::mesh_job(req, obs, out, e); }, error);
            if (status != 0)
                raise_status(status, error, false);
            return arrays_of(std::move(out));
        },
        "args"_a, "Meshes the request; returns the soup (F, 3, 3) or (vertices, uint32 faces).");

    m.def(
        "area",
        [](const request_args& args) {
            const run::mesh_request req = args.request();
            double area = 0.0;
            std::string error;
            const int status = run_interruptible(
                [&](run::run_observer& obs, std::string& e) { return python::area_job(req, obs, area, e); }, error);
            if (status != 0)
                raise_status(status, error, false);
            return area;
        },
        "args"_a, "The area pass's value for the request.");

    nb::class_<request_args>(m, "Request", "The inputs of a run, as the package's mesh and area take them.")
        .def(
            "__init__",
            [](request_args* a, std::optional<std::string> field,
               std::optional<std::vector<std::pair<std::string, double>>> params, std::optional<std::string> expr,
               std::optional<std::string> volume_file, std::optional<volume_in> volume, std::vector<double> spacing,
               std::vector<double> origin, std::optional<double> level, std::optional<std::vector<double>> box,
               std::optional<std::vector<long long>> cells, bool weld, std::string orient,
               std::optional<long long> threads, std::string method) {
                new (a) request_args{std::move(field), std::move(params), std::move(expr), std::move(volume_file),
                                     std::move(volume), std::move(spacing), std::move(origin), level, std::move(box),
                                     std::move(cells), weld, std::move(orient), threads, std::move(method)};
            },
            nb::kw_only(), "field"_a = nb::none(), "params"_a = nb::none(), "expr"_a = nb::none(),
            "volume_file"_a = nb::none(), "volume"_a.none().noconvert() = nb::none(),
            "spacing"_a = std::vector<double>{1.0, 1.0, 1.0}, "origin"_a = std::vector<double>{0.0, 0.0, 0.0},
            "level"_a = nb::none(), "box"_a = nb::none(), "cells"_a = nb::none(), "weld"_a = false,
            "orient"_a = "inward", "threads"_a = nb::none(), "method"_a = "cubes");

    m.def(
        "write_soup",
        [](const std::string& path, const std::string& format, std::optional<long long> threads, floats_in tri) {
            if (tri.ndim() != 3 || tri.shape(1) != 3 || tri.shape(2) != 3)
                throw std::invalid_argument("a soup has the shape (F, 3, 3)");
            io::mesh_format f;
            int nthreads = 0;
            write_options(format, threads, f, nthreads);
            std::string error;
            int status = 0;
            {
                nb::gil_scoped_release unlocked;
                status = python::write_job(path, f, nthreads, tri.data(), 0, nullptr, (std::uint64_t)tri.shape(0),
                                           error);
            }
            if (status != 0)
                raise_status(status, error, true);
        },
        "path"_a, "format"_a, "threads"_a.none(), "triangles"_a.noconvert(), "Writes a soup of float32 triangles.");

    m.def(
        "write_indexed",
        [](const std::string& path, const std::string& format, std::optional<long long> threads, floats_in xyz,
           indices_in faces) {
            if (xyz.ndim() != 2 || xyz.shape(1) != 3)
                throw std::invalid_argument("vertices have the shape (V, 3)");
            io::mesh_format f;
            int nthreads = 0;
            write_options(format, threads, f, nthreads);
            // The faces are read without the GIL, while another thread may change the array: they
            // are copied first, and the copy is checked and written.
            const std::size_t nfaces = faces.shape(0);
            std::unique_ptr<std::uint32_t[]> copy(qelcu_host_new<std::uint32_t>(3 * nfaces + 1));
            if (!copy)
                throw std::bad_alloc();
            std::memcpy(copy.get(), faces.data(), 3 * nfaces * sizeof(std::uint32_t));
            std::string error;
            int status = 0;
            {
                nb::gil_scoped_release unlocked;
                status = python::write_job(path, f, nthreads, xyz.data(), (std::uint64_t)xyz.shape(0), copy.get(),
                                           (std::uint64_t)nfaces, error);
            }
            if (status != 0)
                raise_status(status, error, true);
        },
        "path"_a, "format"_a, "threads"_a.none(), "vertices"_a.noconvert(), "faces"_a.noconvert(),
        "Writes float32 vertices and uint32 faces.");

    m.def("field_table", &field_table, "The built-in fields: (name, description, [(param, meaning, default, lo, hi, "
                                       "lo_open, integer)]).");
    m.def("field_list_text", &fields::list_fields_text, "What qelcu_mesh --list-fields prints.");
}
