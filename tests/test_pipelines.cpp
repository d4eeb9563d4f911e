// The meshing and area pipelines against a plain single-threaded walk over the cells.
#include "test_support.hpp"

#include "levelset/bagoftriangles.hpp"
#include "levelset/marchingtets.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace qelcuda;
using namespace qelcuda::fractallevelset;
using qelcu_test::capture_stdout;

// The box is a cube, but the cells are cubes only when nx, ny and nz are equal. Tests vary the
// grid, the box and the level; the other two function parameters stay fixed.
marchingtet_pars make_pars(int nx, int ny, int nz, float lo, float hi, float level)
{
    marchingtet_pars p;
    p.box_min = cuvec3f(lo, lo, lo);
    p.box_max = cuvec3f(hi, hi, hi);
    p.nx = nx;
    p.ny = ny;
    p.nz = nz;
    p.fpars.ipar = 64;
    p.fpars.level = level;
    p.fpars.fpar = 10.0f;
    return p;
}

// What the pipelines must produce, from one thread walking thread by thread over the cells that
// each GPU thread visits (I, I + T, ...), in the same order.
struct Reference {
    std::vector<int> counts; // per GPU thread
    std::vector<float> mesh;
    float area = 0.0f;       // per-thread float sums, then added in thread order
};

Reference reference_walk(marchingtet_pars pars, long nthreads_total)
{
    Reference r;
    // The cast comes first so that the whole product is formed in 64 bits.
    const long ncells = (long)pars.nx * pars.ny * pars.nz;
    r.counts.assign(nthreads_total, 0);
    for (long I = 0; I < nthreads_total; ++I) {
        float sum = 0.0f;
        for (long i = I; i < ncells; i += nthreads_total) {
            mtcube cube;
            mtgetcube(pars, i, cube);
            cube.eval_function(pars.fpars);
            const int n = cube.count_triangles();
            r.counts[I] += n;
            // The offset counts floats, not triangles, and is taken before the mesh grows by 9
            // floats per triangle. The resize must precede the fill, which writes into the new
            // room, and data() is fetched afterwards because growing may move the storage.
            long offset = (long)r.mesh.size();
            r.mesh.resize(r.mesh.size() + 9 * (size_t)n);
            cube.fill_trianglebuffer(r.mesh.data(), offset);
            // Float addition is not associative, so the grouping matters: each thread adds up its
            // own cells from zero, and only then are the threads' sums added. One running sum over
            // all cells could differ in the last bits and break the exact comparisons.
            sum = cube.count_triarea() + sum;
        }
        r.area = r.area + sum;
    }
    return r;
}

// The block size is fixed at 256, so this suits only launches made by the pipelines, not the
// direct ones with smaller blocks.
std::string launch_line(const char* kernel, int nblocks)
{
    return "debug: launching " + std::string(kernel) + " with <" + std::to_string(nblocks) + ",256>\n";
}

std::string count_line(long count)
{
    return "marchingtets_gpu: triangle count = " + std::to_string(count) + "\n";
}

// Reads every element, so that a length beyond the storage shows up under the sanitizers.
bool bag_consistent(const bagoftriangles& bag)
{
    if (bag.trianglebuffer.length < 0 || (bag.trianglebuffer.length > 0 && bag.trianglebuffer.data == nullptr))
        return false;
    // The volatile sink keeps the compiler from dropping reads whose result is otherwise unused.
    volatile float sink = 0.0f;
    for (int i = 0; i < bag.trianglebuffer.length; ++i)
        sink = sink + bag.trianglebuffer.data[i];
    (void)sink;
    return true;
}

std::vector<float> bag_contents(const bagoftriangles& bag)
{
    return std::vector<float>(bag.trianglebuffer.data, bag.trianglebuffer.data + bag.trianglebuffer.length);
}

// Bit-for-bit comparison (NaN-safe, -0 distinguished).
bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    // The sizes are compared first so that memcmp stays within both vectors. The empty case is
    // settled before it because data() of an empty vector may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Gives the bag known contents, so that a test can tell whether a pipeline kept, replaced or
// emptied them.
void fill_bag(bagoftriangles& bag, int n, float value)
{
    bag.trianglebuffer.resize(n);
    for (int i = 0; i < n; ++i)
        bag.trianglebuffer.data[i] = value;
}

struct GridCase {
    const char* name;
    marchingtet_pars pars;
    // Written out by hand rather than taken from mt_nblocks, so the expected launch line also
    // checks that function's result.
    int nblocks; // 256-thread blocks of the launch
};

// Grids where the surface crosses the box: fewer cells than threads, several cells per thread
// with strides that carry from x into y and from y into z, a single cell, an off-centre box and
// a flat grid.
std::vector<GridCase> crossing_grids()
{
    // The block counts follow from the cells: 7 * 5 * 6 = 210 fit one block and leave 46 threads
    // idle, 16 * 16 * 15 = 3840 is the first count to need two, and 31 * 16 * 16 = 7936 the first
    // to need three.
    return {
        {"7x5x6 fewer cells than threads", make_pars(7, 5, 6, -1.2f, 1.2f, 0.5f), 1},
        {"16x16x15 several cells per thread", make_pars(16, 16, 15, -1.2f, 1.2f, 0.5f), 2},
        {"31x16x16 three blocks", make_pars(31, 16, 16, -1.2f, 1.2f, 0.5f), 3},
        {"7x5x30 stride 256 = 4 + 7 (1 + 5 * 7)", make_pars(7, 5, 30, -1.2f, 1.2f, 0.5f), 1},
        {"1x1x1 one cell", make_pars(1, 1, 1, -1.0f, 1.0f, 0.5f), 1},
        {"off-centre box", make_pars(12, 9, 20, -0.3f, 0.9f, 0.3f), 1},
        {"40x40x1 flat", make_pars(40, 40, 1, -0.8f, 0.8f, 0.5f), 1},
    };
}

class Pipelines : public qelcu_test::DeviceMemoryGuard {
};

TEST_F(Pipelines, MeshEqualsReferenceWalkInThreadMajorOrder)
{
    for (const GridCase& g : crossing_grids()) {
        SCOPED_TRACE(g.name);
        const Reference ref = reference_walk(g.pars, g.nblocks * 256L);
        const long count = (long)ref.mesh.size() / 9;
        // Without triangles the comparison below would hold for two empty meshes and prove
        // nothing.
        ASSERT_GT(count, 0);

        bagoftriangles bag;
        const std::string out = capture_stdout([&] { marchingtets_gpu(g.pars, &bag); });
        EXPECT_EQ(out, launch_line("marchingtets_gpu_tricount", g.nblocks) + count_line(count));
        ASSERT_EQ(bag.trianglebuffer.length, 9 * count);
        EXPECT_TRUE(same_bits(bag_contents(bag), ref.mesh));
    }
}

// Counts below 1 are outside the data model; the cells must still be those mtgetcube gives.
TEST_F(Pipelines, NegativeCountsFollowTheCellAddressing)
{
    // The two negative counts cancel: -3 * -2 * 4 = 24 cells, which one block of 256 threads
    // covers.
    const marchingtet_pars p = make_pars(-3, -2, 4, -1.2f, 1.2f, 0.5f);
    const Reference ref = reference_walk(p, 256);
    bagoftriangles bag;
    capture_stdout([&] { marchingtets_gpu(p, &bag); });
    EXPECT_TRUE(same_bits(bag_contents(bag), ref.mesh));
    float area = -1.0f;
    capture_stdout([&] { area = marchingtets_area_gpu(p); });
    EXPECT_EQ(area, ref.area);
}

TEST_F(Pipelines, OneCellYieldsOneTriangleForEachTetrahedron)
{
    // Centre +0.5, face centres -0.5, corners -2.5: every tetrahedron has vertex 0 alone on its side.
    bagoftriangles bag;
    // The field here is the level minus the squared distance from the origin: 0.5 - 0 at the
    // centre, 0.5 - 1 at a face centre and 0.5 - 3 at a corner.
    capture_stdout([&] { marchingtets_gpu(make_pars(1, 1, 1, -1.0f, 1.0f, 0.5f), &bag); });
    ASSERT_EQ(bag.trianglebuffer.length, 24 * 9);
    // Each triangle's vertices lie on the edges from the centre: to a face centre halfway (t = 1/2),
    // to a corner a sixth of the way (t = 0.5 / 3).
    for (int k = 0; k < 24 * 3; ++k) {
        const float* v = bag.trianglebuffer.data + 3 * k;
        const double r = std::sqrt((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]);
        const bool face = std::fabs(r - 0.5) < 1e-6;
        // A corner lies sqrt(3) from the centre, so a sixth of the way is about 0.2887, well apart
        // from the 0.5 expected on the edges to face centres.
        const bool corner = std::fabs(r - std::sqrt(3.0) / 6.0) < 1e-6;
        EXPECT_TRUE(face || corner) << "vertex " << k << " at distance " << r;
    }
}

TEST_F(Pipelines, AreaEqualsTheTwoStageSumAndTheBagsTriangles)
{
    for (const GridCase& g : crossing_grids()) {
        SCOPED_TRACE(g.name);
        const Reference ref = reference_walk(g.pars, g.nblocks * 256L);
        float area = -1.0f;
        const std::string out = capture_stdout([&] { area = marchingtets_area_gpu(g.pars); });
        EXPECT_EQ(out, launch_line("marchingtets_gpu_areacount", g.nblocks));
        // Same summation order as the reference: equal bit for bit.
        EXPECT_EQ(area, ref.area);

        // Against the meshing pipeline's triangles, summed in another order.
        bagoftriangles bag;
        capture_stdout([&] { marchingtets_gpu(g.pars, &bag); });
        // Summed in double, so that this side adds little rounding of its own. The two areas still
        // round differently, hence the relative tolerance below instead of equality.
        double bag_area = 0.0;
        for (int k = 0; k < bag.trianglebuffer.length / 9; ++k) {
            const float* f = bag.trianglebuffer.data + 9 * k;
            triangle t;
            t.p0 = cuvec3f(f[0], f[1], f[2]);
            t.p1 = cuvec3f(f[3], f[4], f[5]);
            t.p2 = cuvec3f(f[6], f[7], f[8]);
            bag_area += t.area();
        }
        EXPECT_NEAR(area, bag_area, 1e-5 * bag_area);
    }
}

TEST_F(Pipelines, SphereAreaApproachesTwoPi)
{
    float area = 0.0f;
    capture_stdout([&] { area = marchingtets_area_gpu(make_pars(40, 40, 40, -1.2f, 1.2f, 0.5f)); });
    // The surface is the sphere with squared radius 0.5, whose area is 4 * pi * 0.5 = 2 * pi. Its
    // radius of about 0.707 fits inside the box of half-width 1.2, so nothing is cut off. One
    // percent allows for flat triangles standing in for the curved surface.
    EXPECT_NEAR(area, 2.0 * M_PI, 0.01 * 2.0 * M_PI);
}

TEST_F(Pipelines, GridsWithoutTrianglesEmptyTheBagAndHaveZeroArea)
{
    // A grid without cells still launches one block. With a negative level the field is below zero
    // everywhere. The last two boxes miss the surface: the nearest corner of one has squared
    // distance 3 * 0.64 = 1.92, above 0.5, and the farthest corner of the other 3 * 0.04 = 0.12,
    // below it.
    const GridCase cases[] = {
        {"no cells along x", make_pars(0, 4, 4, -1.2f, 1.2f, 0.5f), 1},
        {"no cells along z", make_pars(4, 4, 0, -1.2f, 1.2f, 0.5f), 1},
        {"negative level", make_pars(10, 10, 10, -1.2f, 1.2f, -0.25f), 1},
        {"box beyond the sphere", make_pars(10, 10, 10, 0.8f, 1.2f, 0.5f), 1},
        {"box inside the sphere", make_pars(10, 10, 10, -0.2f, 0.2f, 0.5f), 1},
    };
    for (const GridCase& g : cases) {
        SCOPED_TRACE(g.name);
        bagoftriangles bag;
        // Three triangles' worth of old floats, which must be gone afterwards even though the
        // pipeline has nothing to put in their place.
        fill_bag(bag, 27, 1.0f);
        std::string out = capture_stdout([&] { marchingtets_gpu(g.pars, &bag); });
        EXPECT_EQ(out, launch_line("marchingtets_gpu_tricount", g.nblocks) + count_line(0));
        EXPECT_EQ(bag.trianglebuffer.length, 0);
        EXPECT_TRUE(bag_consistent(bag));

        float area = -1.0f;
        out = capture_stdout([&] { area = marchingtets_area_gpu(g.pars); });
        EXPECT_EQ(out, launch_line("marchingtets_gpu_areacount", g.nblocks));
        EXPECT_EQ(area, 0.0f);
    }
}

TEST_F(Pipelines, MeshingAgainReplacesTheBagsContents)
{
    const marchingtet_pars big = make_pars(16, 16, 15, -1.2f, 1.2f, 0.5f);
    const marchingtet_pars small = make_pars(7, 5, 6, -1.2f, 1.2f, 0.5f);
    const Reference ref_big = reference_walk(big, 512);
    const Reference ref_small = reference_walk(small, 256);
    // The order of sizes is what makes the runs below a shrink and then a growth.
    ASSERT_GT(ref_big.mesh.size(), ref_small.mesh.size());

    bagoftriangles bag;
    capture_stdout([&] {
        marchingtets_gpu(big, &bag);
        marchingtets_gpu(small, &bag);
    });
    EXPECT_TRUE(same_bits(bag_contents(bag), ref_small.mesh)) << "shrinking";
    capture_stdout([&] { marchingtets_gpu(big, &bag); });
    EXPECT_TRUE(same_bits(bag_contents(bag), ref_big.mesh)) << "growing";
    capture_stdout([&] { marchingtets_gpu(big, &bag); });
    EXPECT_TRUE(same_bits(bag_contents(bag), ref_big.mesh)) << "same size";
}

TEST(LaunchGeometry, BlocksForCellCounts)
{
    // The pairs straddle the steps: 3839 cells still get one block and 3840 get two, 7935 get two
    // and 7936 three, so the steps lie 4096 cells apart. No cells at all still give one block.
    const struct {
        long ncells;
        long nblocks;
    } cases[] = {{0, 1}, {255, 1}, {3839, 1}, {3840, 2}, {7935, 2}, {7936, 3}, {1953125, 477}};
    for (const auto& c : cases)
        EXPECT_EQ(mt_nblocks(c.ncells), c.nblocks) << "N = " << c.ncells;

    marchingtet_pars p = make_pars(125, 125, 125, -1.2f, 1.2f, 0.5f);
    EXPECT_EQ(mt_ncells(p), 1953125);
    // 46340 * 46340 = 2147395600 is just below 2^31, so only the factor 17 takes the product out
    // of 32 bits.
    p.nx = 46340;
    p.ny = 46340;
    p.nz = 17; // nx * ny still fits 32 bits; the cell count needs 64
    EXPECT_EQ(mt_ncells(p), 46340L * 46340L * 17L);
}

TEST_F(Pipelines, GridBeyondTheThreadCountIsRefused)
{
    // 3.65e10 cells need more than 2^31 GPU threads.
    const marchingtet_pars p = make_pars(46340, 46340, 17, -1.2f, 1.2f, 0.5f);
    bagoftriangles bag;
    fill_bag(bag, 18, 2.0f);
    // Taken after fill_bag, whose resize may allocate. The same count at the end shows that both
    // pipelines refuse the grid before they allocate anything.
    const long calls = qelcu_host::allocation_calls();
    std::string out = capture_stdout([&] { marchingtets_gpu(p, &bag); });
    const std::string ncells = std::to_string(46340L * 46340L * 17L);
    EXPECT_EQ(out, "marchingtets_gpu error: grid of " + ncells + " cells is too large to launch\n");
    EXPECT_EQ(bag.trianglebuffer.length, 18);
    // Starts at -1 so that the 0 expected below must come from the pipeline's return.
    float area = -1.0f;
    out = capture_stdout([&] { area = marchingtets_area_gpu(p); });
    EXPECT_EQ(out, "marchingtets_area_gpu error: grid of " + ncells + " cells is too large to launch\n");
    EXPECT_EQ(area, 0.0f);
    EXPECT_EQ(qelcu_host::allocation_calls(), calls);
}

TEST_F(Pipelines, CountingKernelDefinesEveryThreadsCount)
{
    for (const GridCase& g : crossing_grids()) {
        SCOPED_TRACE(g.name);
        const int T = g.nblocks * 256;
        const Reference ref = reference_walk(g.pars, T);
        int* dev = nullptr;
        ASSERT_EQ(cudaMalloc((void**)&dev, T * sizeof(int)), cudaSuccess);
        // No real count is negative, so a thread that wrote nothing would show up as -7. In the
        // 210-cell grid, threads 210 to 255 have no cell and must still write 0, because the
        // prefix sum reads every entry.
        std::vector<int> counts(T, -7);
        cudaMemcpy(dev, counts.data(), T * sizeof(int), cudaMemcpyHostToDevice); // garbage to overwrite
        qelcu_launch(marchingtets_gpu_tricount, g.nblocks, 256, g.pars, dev);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        cudaMemcpy(counts.data(), dev, T * sizeof(int), cudaMemcpyDeviceToHost);
        cudaFree(dev);
        EXPECT_EQ(counts, ref.counts);
    }
}

TEST_F(Pipelines, OffsetsAreNineTimesTheExclusivePrefixSum)
{
    const std::vector<int> counts = {3, 0, 2, 48, 0, 0, 1, 7};
    // The counts before each entry add up to 0, 3, 3, 5, 53, 53, 53 and 54, and each triangle
    // takes 9 floats: the fifth offset is 53 * 9 = 477. Threads without triangles share the offset
    // of the next one. The total returned, 61, is in triangles, not floats.
    const std::vector<long> expected = {0, 27, 27, 45, 477, 477, 477, 486};
    int* dcounts = nullptr;
    long* doffsets = nullptr;
    ASSERT_EQ(cudaMalloc((void**)&dcounts, 8 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc((void**)&doffsets, 8 * sizeof(long)), cudaSuccess);
    cudaMemcpy(dcounts, counts.data(), 8 * sizeof(int), cudaMemcpyHostToDevice);
    std::vector<int> hcounts(8, -1);
    std::vector<long> hoffsets(8, -1);

    EXPECT_EQ(mt_count_tris_and_accum_offset(hcounts.data(), dcounts, hoffsets.data(), doffsets, 2, 4), 61);
    EXPECT_EQ(hcounts, counts);
    EXPECT_EQ(hoffsets, expected);
    // The offsets are read back from the device as well, since the host copy being right does not
    // show that it was sent.
    std::vector<long> sent(8, -1);
    cudaMemcpy(sent.data(), doffsets, 8 * sizeof(long), cudaMemcpyDeviceToHost);
    EXPECT_EQ(sent, expected);

    // An empty launch sums nothing and touches nothing.
    std::vector<long> untouched(8, -1);
    EXPECT_EQ(mt_count_tris_and_accum_offset(hcounts.data(), dcounts, untouched.data(), doffsets, 0, 256), 0);
    EXPECT_EQ(untouched, std::vector<long>(8, -1));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaFree(dcounts);
    cudaFree(doffsets);
}

// Each failure point, one at a time: the message, no leak (fixture), a consistent bag, no error
// left behind for the next pipeline to misreport, and a sound run afterwards.
TEST_F(Pipelines, MeshingSurvivesEveryAllocationFailure)
{
    const GridCase g = crossing_grids()[1];
    const Reference ref = reference_walk(g.pars, g.nblocks * 256L);
    const long count = (long)ref.mesh.size() / 9;
    const std::string counting = launch_line("marchingtets_gpu_tricount", g.nblocks) + count_line(count);

    bagoftriangles probe;
    const long before = qelcu_host::allocation_calls();
    capture_stdout([&] { marchingtets_gpu(g.pars, &probe); });
    // Pins the number of allocations that the table below walks through. If the pipeline gains or
    // loses one, the test stops here, and the table needs a new row or new numbering.
    ASSERT_EQ(qelcu_host::allocation_calls() - before, 6)
        << "device and host count and offset buffers, the device mesh buffer, the bag's storage";

    // k is the position of the failing allocation within one run. Up to the fourth nothing has
    // been launched, so only the error is printed; from the fifth on, the counting pass has
    // already logged its two lines.
    const struct {
        int k;
        std::string output;
        bool bag_kept; // otherwise emptied
    } cases[] = {
        {1, "marchingtets_gpu error: failed to allocate counting buffers\n", true},
        {2, "marchingtets_gpu error: failed to allocate counting buffers\n", true},
        {3, "marchingtets_gpu error: failed to allocate offset buffers\n", true},
        {4, "marchingtets_gpu error: failed to allocate offset buffers\n", true},
        {5, counting + "marchingtets_gpu error: failed to allocate mesh buffer, bag emptied\n", false},
        {6, counting + "marchingtets_gpu error: failed to allocate the bag's storage\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("failing allocation " + std::to_string(c.k));
        bagoftriangles bag;
        fill_bag(bag, 45, 3.0f);
        // Counted with the filled bag in place, and expected unchanged in every case. That
        // includes the fifth, where the bag's length drops to 0.
        const long live = qelcu_host::live_allocations();
        qelcu_host::fail_allocation(c.k);
        const std::string out = capture_stdout([&] { marchingtets_gpu(g.pars, &bag); });
        // Disarms the failure, so that neither the checks nor the second run below can trip over
        // it.
        qelcu_host::fail_allocation(0);
        EXPECT_EQ(out, c.output);
        EXPECT_EQ(qelcu_host::live_allocations(), live);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_TRUE(bag_consistent(bag));
        if (c.bag_kept)
            EXPECT_TRUE(same_bits(bag_contents(bag), std::vector<float>(45, 3.0f)));
        else
            EXPECT_EQ(bag.trianglebuffer.length, 0);

        // Runs on the same bag that went through the failure, so whatever state that left must be
        // fit for resizing and refilling.
        const std::string again = capture_stdout([&] { marchingtets_gpu(g.pars, &bag); });
        EXPECT_EQ(again, counting);
        EXPECT_TRUE(same_bits(bag_contents(bag), ref.mesh));
    }
}

TEST_F(Pipelines, AreaSurvivesItsAllocationFailure)
{
    const GridCase g = crossing_grids()[1];
    const long before = qelcu_host::allocation_calls();
    float area = 0.0f;
    capture_stdout([&] { area = marchingtets_area_gpu(g.pars); });
    ASSERT_EQ(qelcu_host::allocation_calls() - before, 2) << "device and host sum buffers";
    // A failed run returns 0, so a good run must give something else for the two to be told apart.
    ASSERT_GT(area, 0.0f);

    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        qelcu_host::fail_allocation(k);
        float failed = -1.0f;
        const std::string out = capture_stdout([&] { failed = marchingtets_area_gpu(g.pars); });
        qelcu_host::fail_allocation(0);
        // The area pipeline prints the same text as the meshing one here, under the meshing
        // pipeline's name.
        EXPECT_EQ(out, "marchingtets_gpu error: failed to allocate counting buffers\n");
        EXPECT_EQ(failed, 0.0f);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
    float again = 0.0f;
    capture_stdout([&] { again = marchingtets_area_gpu(g.pars); });
    EXPECT_EQ(again, area);
}

// A pending runtime error is what a failed kernel leaves: the counts are then not trusted.
TEST_F(Pipelines, FailedCountingPassLeavesTheBagAlone)
{
    const GridCase g = crossing_grids()[0];
    bagoftriangles bag;
    fill_bag(bag, 9, 4.0f);
    // Freeing an address that was never allocated records an error, which stays pending until
    // cudaGetLastError reads and clears it. Calling that here would undo the setup: the pipeline's
    // own check after the launch must be the one to find it.
    ASSERT_NE(cudaFree(reinterpret_cast<void*>(0x10)), cudaSuccess); // leaves an error pending
    const std::string out = capture_stdout([&] { marchingtets_gpu(g.pars, &bag); });
    // There is no triangle count line, because the pipeline stops before it adds up the counts.
    EXPECT_EQ(out, launch_line("marchingtets_gpu_tricount", 1) +
                       "marchingtets_gpu_tricount error: invalid device pointer\n"
                       "marchingtets_gpu error: counting pass failed, bag left unchanged\n");
    EXPECT_TRUE(same_bits(bag_contents(bag), std::vector<float>(9, 4.0f)));
}

TEST_F(Pipelines, AreaGoesOnAfterAKernelError)
{
    const GridCase g = crossing_grids()[0];
    const Reference ref = reference_walk(g.pars, 256);
    // The same planted error as for the meshing pipeline, but here it is only reported: the sums
    // are still added up and returned.
    ASSERT_NE(cudaFree(reinterpret_cast<void*>(0x10)), cudaSuccess);
    float area = 0.0f;
    const std::string out = capture_stdout([&] { area = marchingtets_area_gpu(g.pars); });
    EXPECT_EQ(out, launch_line("marchingtets_gpu_areacount", 1) +
                       "marchingtets_gpu_areacount error: invalid device pointer\n");
    EXPECT_EQ(area, ref.area);
}

TEST_F(Pipelines, DebugKernelKeepsTheLastCellsFieldValues)
{
    // 10 cells on two blocks of 4 threads: threads 0 and 1 visit a second cell (8 and 9).
    const marchingtet_pars p = make_pars(5, 2, 1, -1.0f, 1.0f, 0.5f);
    const int T = 8;
    float* dev = nullptr;
    ASSERT_EQ(cudaMalloc((void**)&dev, 15 * T * sizeof(float)), cudaSuccess);
    // The filler makes any value the kernel fails to write stand out in the comparisons below.
    std::vector<float> garbage(15 * T, 99.0f);
    cudaMemcpy(dev, garbage.data(), garbage.size() * sizeof(float), cudaMemcpyHostToDevice);
    qelcu_launch(marchingtets_gpu_debug, 2, 4, p, dev);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    std::vector<float> host(15 * T, -1.0f);
    // Copies the device buffer into host and prints it, so the device memory may be freed only
    // afterwards. The checks below all work on this host copy.
    const std::string out = capture_stdout([&] { mt_debug1(host.data(), dev, T, 15); });
    cudaFree(dev);

    auto last_cell_values = [&](long cell) {
        mtcube cube;
        mtgetcube(p, cell, cube);
        marchingtet_pars q = p;
        cube.eval_function(q.fpars);
        return std::vector<float>(cube.fevals, cube.fevals + 15);
    };
    // Thread I visits I and I + 8 below 10.
    for (int I = 0; I < T; ++I) {
        // Thread 0 ends on cell 8 and thread 1 on cell 9. For thread 2 the next cell would be 10,
        // past the end, so it keeps cell 2. Each thread owns 15 consecutive floats, one per field
        // value of a cell, and a later cell overwrites an earlier one.
        const long last = I + 8 < 10 ? I + 8 : I;
        EXPECT_TRUE(same_bits(std::vector<float>(host.begin() + 15 * I, host.begin() + 15 * I + 15),
                              last_cell_values(last)))
            << "thread " << I;
    }

    // Built from the copied values themselves, so this checks only the format and the order of the
    // lines; the values were checked above.
    std::string expected;
    char line[64];
    for (int j = 0; j < 15 * T; ++j) {
        std::snprintf(line, sizeof line, "debug buffer [%d]: %1.3f\n", j, (double)host[j]);
        expected += line;
    }
    EXPECT_EQ(out, expected);
}

TEST_F(Pipelines, DebugKernelZeroesThreadsWithoutCells)
{
    const marchingtet_pars p = make_pars(3, 1, 1, -1.0f, 1.0f, 0.5f);
    float* dev = nullptr;
    ASSERT_EQ(cudaMalloc((void**)&dev, 15 * 8 * sizeof(float)), cudaSuccess);
    std::vector<float> host(15 * 8, 99.0f);
    cudaMemcpy(dev, host.data(), host.size() * sizeof(float), cudaMemcpyHostToDevice);
    qelcu_launch(marchingtets_gpu_debug, 1, 8, p, dev);
    cudaMemcpy(host.data(), dev, host.size() * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(dev);
    // Three cells occupy threads 0 to 2, so threads 3 to 7 own floats 45 to 119, which must be
    // zeroed over the 99 put there.
    for (int i = 3 * 15; i < 8 * 15; ++i)
        EXPECT_EQ(host[i], 0.0f) << "float " << i;
    EXPECT_NE(host[0], 0.0f);
}

} // namespace
