// The typed request of a run and its checks; the array sink against the file sink; a run asked to
// stop, between slabs and within a launch.
#include "mesh_run_support.hpp"
#include "test_support.hpp"

#include "run/array_sink.hpp"
#include "run/file_sink.hpp"
#include "run/mesh_request.hpp"
#include "run/run_slabs.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace {

using namespace qelcuda;
using qelcuda::run::mesh_request;

// Each row's set edits a default-constructed request, so a row states just how it departs from the
// defaults.
struct RequestCase {
    const char* name;
    // A std::function, not a plain function pointer, because some rows capture nan or inf.
    std::function<void(mesh_request&)> set;
    const char* message; // "" when the request is valid
};

TEST(MeshRequest, ValidateGivesTheLineOfTheFirstFault)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Strings with a NUL inside are built with an explicit length, since a plain literal would end
    // at the NUL: "0.5-x*x" is 7 characters, the NUL is the 8th, hence "column 8", and 5 more make
    // 13. The box from -3e38 to 3e38 has finite ends, but its extent of 6e38 is above the largest
    // float, about 3.4e38. The last row breaks cells, level and memory at once and expects the
    // cells line, which pins the order of the checks.
    const RequestCase cases[] = {
        {"defaults", [](mesh_request&) {}, ""},
        {"no cells", [](mesh_request& r) { r.ny = 0; }, "--cells: counts must be at least 1, not 0"},
        {"cells beyond 32 bits", [](mesh_request& r) { r.nz = 2147483648LL; },
         "--cells: 2147483648 is beyond a 32-bit count"},
        {"box not finite", [&](mesh_request& r) { r.box[4] = nan; }, "--box: 'nan' is not a finite number"},
        {"box inside out", [](mesh_request& r) { r.box[1] = 2.0f; }, "--box: the y minimum must be below the maximum"},
        {"box extent overflows", [](mesh_request& r) { r.box[2] = -3e38f, r.box[5] = 3e38f; },
         "--box: the z extent overflows a float"},
        {"level not finite", [&](mesh_request& r) { r.level = -inf; }, "--level: '-inf' is not a finite number"},
        {"no output path", [](mesh_request& r) { r.out.clear(); }, "--out needs a path"},
        {"NUL in the output path", [](mesh_request& r) { r.out = std::string("a.stl\0.ply", 10); },
         "--out: the path holds a NUL character"},
        {"two sources", [](mesh_request& r) { r.field_given = r.expr_given = true, r.expr = "x"; },
         "choose one of --field, --expr and --volume"},
        {"a file and an array", [](mesh_request& r) {
             // Static, because the request keeps the pointer and is validated after this lambda
             // has returned.
             static const float samples[8] = {};
             r.volume_given = true, r.volume = "v.npy", r.array.data = samples;
         }, "choose one of --field, --expr and --volume"},
        {"empty formula", [](mesh_request& r) { r.expr_given = true; }, "--expr: empty formula"},
        {"NUL in the formula", [](mesh_request& r) { r.expr_given = true, r.expr = std::string("0.5-x*x\0+1000", 13); },
         "--expr: a NUL character at column 8"},
        {"volume without a file", [](mesh_request& r) { r.volume_given = true; }, "--volume needs a file"},
        {"NUL in the volume's name", [](mesh_request& r) { r.volume_given = true, r.volume = std::string("b.npy\0.nii", 10); },
         "--volume: the file name holds a NUL character"},
        {"raw options without a volume", [](mesh_request& r) { r.volume_options.format = io::volume_format::raw; },
         "--dims, --dtype, --endian, --frame and --coords go with --volume"},
        {"a frame without a volume", [](mesh_request& r) { r.volume_options.frame = 2; },
         "--dims, --dtype, --endian, --frame and --coords go with --volume"},
        {"raw without dims", [](mesh_request& r) {
             // The dtype is set and the dims are left out, so this row shows that one of the two
             // is not enough.
             r.volume_given = true, r.volume = "v.raw", r.volume_options.format = io::volume_format::raw;
             r.volume_options.raw_dtype = "uint8";
         }, "a raw volume needs both --dims and --dtype"},
        {"negative frame", [](mesh_request& r) { r.volume_given = true, r.volume = "v.nii", r.volume_options.frame = -1; },
         "--frame must be 0 or more"},
        {"no memory", [](mesh_request& r) { r.memory_mb = 0; }, "--memory takes megabytes, from 1 up"},
        {"memory beyond 2^30 MB", [](mesh_request& r) { r.memory_mb = (1L << 30) + 1; }, "--memory takes megabytes, from 1 up"},
        {"no threads given", [](mesh_request& r) { r.threads = 0, r.threads_given = true; },
         "--threads takes a count from 1 to 4096"},
        {"too many threads", [](mesh_request& r) { r.threads = 4097, r.threads_given = true; },
         "--threads takes a count from 1 to 4096"},
        {"the most threads", [](mesh_request& r) { r.threads = 4096, r.threads_given = true; }, ""},
        {"the first fault in order", [&](mesh_request& r) { r.memory_mb = 0, r.nx = -5, r.level = inf; },
         "--cells: counts must be at least 1, not -5"},
    };
    for (const RequestCase& c : cases) {
        // A fresh request for each row, so that no fault carries over into the next one.
        mesh_request r;
        c.set(r);
        EXPECT_EQ(r.validate(), c.message) << c.name;
    }
}

// choose_field takes parameters in the text, as numbers beside it, or both, and has to apply the
// same checks whichever way they come.
TEST(MeshRequest, FieldParametersByValueAreCheckedAsTheirText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct FieldCase {
        const char* text;
        fields::field_values params;
        const char* message;
    };
    // The two sources are merged, not ranked: R in the text and R again by value is refused as
    // given twice, even though either alone would do. 1e39 is a finite double but no finite float,
    // so it has to be caught before the value is narrowed.
    const FieldCase cases[] = {
        {"torus", {{"R", 0.7}}, ""},
        {"torus:R=0.7", {{"r", 0.2}}, ""},
        {"torus", {{"r", -1}}, "--field: torus: r = -1 is out of range: it must be > 0"},
        {"torus", {{"q", 1}}, "--field: torus: unknown parameter 'q' (parameters: R, r)"},
        {"torus:R=0.5", {{"R", 0.6}}, "--field: torus: parameter 'R' given twice"},
        {"torus", {{"R", nan}}, "--field: torus: R must be finite, not 'nan'"},
        {"torus", {{"R", 1e39}}, "--field: torus: R: '1e+39' is beyond the range of a float"},
        {"mandelbulb", {{"iterations", 2.5}}, "--field: mandelbulb: iterations must be a whole number, not '2.5'"},
        {"mandelbulb", {{"iterations", 1e20}},
         "--field: mandelbulb: iterations = 1e+20 is out of range: it must be a whole number from 1 to 10000"},
        {"cube", {}, "--field: unknown field 'cube' (fields: sphere, torus, gyroid, mandelbulb, julia)"},
    };
    for (const FieldCase& c : cases) {
        mesh_request r;
        EXPECT_EQ(r.choose_field(c.text, c.params), c.message) << c.text;
        // An empty message marks a row that should succeed, so this asks that field_given be set
        // exactly when the choice was accepted.
        EXPECT_EQ(r.field_given, *c.message == '\0') << c.text;
    }
    mesh_request r;
    // The length of 10 keeps the NUL and "junk" in the string; cut at the NUL, the text would read
    // as the valid name "torus".
    EXPECT_EQ(r.choose_field(std::string("torus\0junk", 10)), "--field: the text holds a NUL character");
    EXPECT_FALSE(r.field_given);

    // Values given by number are the floats the same text gives.
    mesh_request by_text, by_value;
    ASSERT_EQ(by_text.choose_field("julia:cr=-0.2,ci=0.8,iterations=12,offset=0.001"), "");
    ASSERT_EQ(by_value.choose_field("julia", {{"cr", -0.2}, {"ci", 0.8}, {"iterations", 12}, {"offset", 0.001}}), "");
    // Compared bit for bit over the whole of values, so a number that is rounded differently on
    // the two routes, such as -0.2, would fail here.
    EXPECT_EQ(std::memcmp(by_text.field.values, by_value.field.values, sizeof by_text.field.values), 0);
}

TEST(MeshRequest, NamesOfFormatsAndWindings)
{
    // Starts at a value other than the one asked for, so that the comparison after the call proves
    // the output argument was written.
    io::mesh_format f = io::mesh_format::stl_ascii;
    EXPECT_EQ(run::format_named("ply-ascii", f), "");
    EXPECT_EQ(f, io::mesh_format::ply_ascii);
    EXPECT_EQ(run::format_named("xyz", f), "--format must be ascii, binary, ply, ply-ascii or obj, not 'xyz'");
    // Cut at its NUL this name would be the valid "ply", so the check has to look at the full
    // length.
    EXPECT_EQ(run::format_named(std::string("ply\0x", 5), f), "--format: the name holds a NUL character");
    EXPECT_EQ(f, io::mesh_format::ply_ascii) << "a refused name leaves the format";
    run::orientation o = run::orientation::inward;
    EXPECT_EQ(run::orientation_named("outward", o), "");
    EXPECT_EQ(o, run::orientation::outward);
    EXPECT_EQ(run::orientation_named("up", o), "--orient must be inward or outward, not 'up'");
}

fractallevelset::marchingtet_pars sphere_grid(int nx, int ny, int nz)
{
    return qelcu_test::box_grid(-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, nx, ny, nz);
}

// Splits the 30 layers of cells into slabs of equal height, with the remainder in the last. The
// height is rounded up: 4 slabs give (30 + 3) / 4 = 8 layers, so the slabs start at 0, 8, 16 and
// 24 and the last holds 6. Rounding up can also give fewer slabs than asked (20 gives 2 layers
// each, so 15 slabs), and nslabs must not be 0.
run::run_job sphere_job(run::mesh_kind kind, std::size_t nslabs)
{
    run::run_job job;
    job.grid = sphere_grid(14, 12, 30);
    const long layers = (job.grid.nz + (long)nslabs - 1) / (long)nslabs;
    // The slabs have to cover the grid in order without gap or overlap; the min keeps the last one
    // from running past nz.
    for (long z0 = 0; z0 < job.grid.nz; z0 += layers)
        job.slabs.push_back({z0, std::min<long>(layers, job.grid.nz - z0)});
    job.kind = kind;
    job.orient = weld::weld_orientation::outward;
    return job;
}

class RunSinks : public qelcu_test::TempDirTest {};

// Runs the same job into both sinks and compares the bytes, so vertex order, face order and
// winding must agree as well as the shape.
TEST_F(RunSinks, ArraysHoldTheMeshTheFileSinkWrites)
{
    const fractallevelset::main_function_field field{sphere_grid(1, 1, 1).fpars};
    for (const std::size_t nslabs : {1, 4}) {
        SCOPED_TRACE(nslabs);
        // Welded: the PLY body is the vertices, then per face a count byte and three numbers.
        const run::run_job welded = sphere_job(run::mesh_kind::welded, nslabs);
        // Guards against the rounding in sphere_job, which may return fewer slabs than it was
        // asked for.
        ASSERT_EQ(welded.slabs.size(), nslabs);
        run::array_sink arrays;
        run::run_observer none;
        ASSERT_TRUE(run::run_slabs(welded, field, arrays, none).is_ok());
        const std::string ply_path = dir_ + "/m.ply";
        run::file_sink ply(ply_path, io::mesh_format::ply_binary, 2);
        ASSERT_TRUE(run::run_slabs(welded, field, ply, none).is_ok());
        // A reference into the sink, so arrays has to outlive every use of m.
        const run::mesh_arrays& m = arrays.result;
        ASSERT_TRUE(m.welded);
        // Keeps the comparisons below from passing on an empty mesh.
        ASSERT_GT(m.nfaces, 100u);
        const std::string file = qelcu_test::read_file(ply_path);
        // 11 is the length of "end_header" and its newline, so body is the offset of the first
        // vertex.
        const std::size_t body = file.find("end_header\n") + 11;
        // A vertex is three 4-byte floats, 12 bytes; a face is its count byte and three 4-byte
        // indices, 13 bytes. An exact size also rules out trailing data.
        ASSERT_EQ(file.size(), body + 12 * m.nvertices + 13 * m.nfaces);
        EXPECT_EQ(std::memcmp(file.data() + body, m.xyz, 12 * m.nvertices), 0) << "vertices";
        std::vector<std::uint32_t> faces(3 * m.nfaces);
        // The file's faces are 13 bytes apart and the array's 12, so they are copied one by one,
        // with the + 1 stepping over the count byte. memcpy also copes with indices that are not
        // aligned in the file.
        for (std::uint64_t f = 0; f < m.nfaces; ++f)
            std::memcpy(&faces[3 * f], file.data() + body + 12 * m.nvertices + 13 * f + 1, 12);
        EXPECT_EQ(std::memcmp(faces.data(), m.faces, 12 * m.nfaces), 0) << "faces";

        // Soup: the binary STL's facets hold the triangles after their normals.
        const run::run_job soup = sphere_job(run::mesh_kind::soup, nslabs);
        run::array_sink soup_arrays;
        ASSERT_TRUE(run::run_slabs(soup, field, soup_arrays, none).is_ok());
        const std::string stl_path = dir_ + "/m.stl";
        run::file_sink stl(stl_path, io::mesh_format::stl_binary, 2);
        ASSERT_TRUE(run::run_slabs(soup, field, stl, none).is_ok());
        const run::mesh_arrays& s = soup_arrays.result;
        ASSERT_FALSE(s.welded);
        const std::string facets = qelcu_test::read_file(stl_path);
        // A binary STL has an 80-byte header and a 4-byte count, then 50 bytes a facet: a 12-byte
        // normal, 36 bytes of corners and a 2-byte attribute.
        ASSERT_EQ(facets.size(), 84 + 50 * s.nfaces);
        // The + 12 steps over the normal, which the array does not hold; 9 floats per triangle are
        // the 36 bytes compared.
        for (std::uint64_t t = 0; t < s.nfaces; ++t)
            ASSERT_EQ(std::memcmp(facets.data() + 84 + 50 * t + 12, s.tri + 9 * t, 36), 0) << "triangle " << t;
    }
}

// Stops the run at the given check; counts the slabs the sink is handed.
class stop_at : public run::run_observer {
public:
    explicit stop_at(int check) : check_(check) {}
    run_status on_check() override
    {
        // Counted before it is compared, so checks are numbered from 1. A number above the count
        // of checks made never matches, and the run goes to its end.
        return ++checks == check_ ? run_status::failed("interrupted") : run_status::ok();
    }
    int checks = 0;

private:
    int check_;
};

// Throws the slabs away and records just how many arrived and whether finish was reached.
class counting_sink : public run::slab_sink {
public:
    run_status take(run::slab_result&&) override
    {
        ++slabs;
        return run_status::ok();
    }
    run_status finish(const run::run_totals&) override
    {
        finished = true;
        return run_status::ok();
    }
    int slabs = 0;
    bool finished = false;
};

class RunStop : public qelcu_test::DeviceMemoryGuard {};

// Three slabs in two passes make six checks. Stopping at 1, 3 and 5 covers the first check, one
// between slabs and one in the area pass; 7 is never reached and serves as the full run.
TEST_F(RunStop, ChecksBeforeEverySlabOfEveryPassStopTheRun)
{
    const fractallevelset::main_function_field field{sphere_grid(1, 1, 1).fpars};
    run::run_job job = sphere_job(run::mesh_kind::welded, 3);
    job.area = true;
    // Checks 1-3 come before the mesh's slabs, 4-6 before the area's.
    for (const int at : {1, 3, 5, 7}) {
        SCOPED_TRACE(at);
        stop_at obs(at);
        counting_sink sink;
        const run_status s = run::run_slabs(job, field, sink, obs);
        if (at > 6) {
            EXPECT_TRUE(s.is_ok());
            EXPECT_EQ(obs.checks, 6);
            EXPECT_TRUE(sink.finished);
            continue;
        }
        EXPECT_EQ(s.message(), "interrupted");
        // A check comes before its slab, so stopping at 3 leaves 2 slabs taken. At 5 the mesh pass
        // is already complete, with all 3 taken, and the area pass hands the sink nothing.
        EXPECT_EQ(sink.slabs, std::min(at - 1, 3));
        // Even when the sink has every slab, finish is held back until the area pass is through.
        EXPECT_FALSE(sink.finished);
    }
}

__global__ void count_blocks_kf(std::atomic<int>* runs)
{
    // One thread of each block counts, so runs is a number of blocks, not of threads; it is atomic
    // because blocks may run on several workers.
    if (threadIdx.x == 0)
        runs->fetch_add(1);
}

// Asks for the stop once a block has run, and waits for it to hold.
__global__ void stop_in_block_kf(std::atomic<int>* runs)
{
    // fetch_add returns the old count, so just the first block to arrive sees 0 and makes the
    // request. Other threads stop at the first condition and do not count.
    if (threadIdx.x == 0 && runs->fetch_add(1) == 0)
        qelcu_request_stop(true);
}

TEST_F(RunStop, AStoppedLaunchSkipsItsBlocksAndSaysSo)
{
    std::atomic<int> runs{0};
    // The request stays in force until it is withdrawn with false, so one made before a launch
    // stops that launch too.
    qelcu_request_stop(true);
    qelcu_launch(count_blocks_kf, 64, 32, &runs);
    EXPECT_EQ(runs.load(), 0);
    // cudaGetLastError also resets the error it returns, so the later check speaks for the second
    // launch alone.
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchStopped);
    qelcu_request_stop(false);
    qelcu_launch(count_blocks_kf, 64, 32, &runs);
    EXPECT_EQ(runs.load(), 64);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // Asked while the launch runs: the blocks not yet begun are skipped.
    runs = 0;
    qelcu_launch(stop_in_block_kf, 4000, 32, &runs);
    qelcu_request_stop(false);
    // How many blocks have begun when the request lands depends on the scheduling, so only bounds
    // can be tested: the block that asked has run, and not all 4000 have.
    EXPECT_GE(runs.load(), 1);
    EXPECT_LT(runs.load(), 4000);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchStopped);

    // The pipeline fails at the pass, and frees what it held (the guard counts).
    const fractallevelset::main_function_field field{sphere_grid(1, 1, 1).fpars};
    // The observer does not stop the run here, so the failure has to come from the launch itself.
    for (const run::mesh_kind kind : {run::mesh_kind::soup, run::mesh_kind::welded}) {
        counting_sink sink;
        run::run_observer none;
        qelcu_request_stop(true);
        const run_status s = run::run_slabs(sphere_job(kind, 1), field, sink, none);
        // Withdrawn right after the run, or later launches in this process would be skipped as
        // well.
        qelcu_request_stop(false);
        EXPECT_FALSE(s.is_ok());
        EXPECT_NE(s.message().find("the launch was stopped"), std::string::npos) << s.message();
        EXPECT_EQ(sink.slabs, 0);
        // The run reports the stop through its status and leaves no CUDA error behind for the next
        // caller to find.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
}

} // namespace
