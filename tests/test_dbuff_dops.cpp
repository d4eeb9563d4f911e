// Device-buffer reductions, set-all and the LCG fills.
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "arrays/qelcuarray_dops.hpp"
#include "random/qelcurandlcg.hpp"
#include "random/qelcurandom1.hpp"

namespace {

using qelcu_test::bits_differ;
using qelcu_test::count_mismatches;

using qelcu_test::DeviceMemoryGuard;
namespace lcg = qelcuda::random::lcg;

// A device copy of a host vector, released with the fixture's check for leaks.
template <typename T>
struct DeviceVector {
    T* ptr = nullptr;
    size_t n = 0;
    // The object owns its device buffer until the destructor frees it, so tests pass on only ptr
    // and let the object go out of scope before the fixture tears down.
    explicit DeviceVector(const std::vector<T>& v) : n(v.size())
    {
        // A non-fatal check, because the fatal ASSERT macros expand to a return statement that a
        // constructor cannot contain.
        EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&ptr), sizeof(T) * n), cudaSuccess);
        cudaMemcpy(ptr, v.data(), sizeof(T) * n, cudaMemcpyHostToDevice);
    }
    ~DeviceVector() { cudaFree(ptr); }
    std::vector<T> read() const
    {
        std::vector<T> v(n);
        cudaMemcpy(v.data(), ptr, sizeof(T) * n, cudaMemcpyDeviceToHost);
        return v;
    }
};

// Floats of widely varying magnitude, so that sums depend on their grouping.
std::vector<float> mixed_values(int n, uint32_t seed)
{
    qelcuda::random::xs64ss_state st(seed);
    std::vector<float> v(static_cast<size_t>(n));
    // Both factors draw from st and C++ leaves their order open, so the values may differ between
    // compilers. That does no harm as long as the reference and the device sum use the same
    // vector.
    for (float& x : v)
        x = qelcuda::random::randf(&st) * std::ldexp(1.0f, qelcuda::random::randint(-12, 12, &st));
    return v;
}

// The two-stage sum for a grid of b blocks of t threads: strided per-thread sums, then the slots
// in order.
float staged_sum(const std::vector<float>& v, int b, int t)
{
    // Slot j adds elements j, j + P, j + 2P and so on. With 101 elements, b = 10 and t = 3, P is
    // 30: slot 0 takes elements 0, 30, 60 and 90, slot 10 takes 10, 40, 70 and 100. A slot that
    // starts past the end adds 0.0f.
    const int P = b * t;
    float total = 0.0f;
    for (int j = 0; j < P; ++j) {
        float s = 0.0f;
        for (size_t i = static_cast<size_t>(j); i < v.size(); i += static_cast<size_t>(P))
            s = s + v[i];
        total = total + s;
    }
    return total;
}

// Device buffers live in locals of the test bodies, so they are freed before the base class's
// TearDown runs.
class Dops : public DeviceMemoryGuard {};

TEST_F(Dops, SumUsesItsLaunchShapeAtTheBoundaries)
{
    // Beyond N = 100 the expected shapes are 10 blocks of floor(sqrt(N / 10)) threads, at most
    // 512. N = 5000 gives sqrt(500), so 22; 2621440 / 10 is 512 squared, and one element fewer
    // gives 511; 3000000 would give 547 and stays at 512.
    struct Case { int N, blocks, threads; };
    const Case cases[] = {{1, 1, 1},    {100, 1, 1},       {101, 10, 3},       {399, 10, 6},
                          {5000, 10, 22}, {2621439, 10, 511}, {2621440, 10, 512}, {3000000, 10, 512}};
    for (const Case& c : cases) {
        const std::vector<float> v = mixed_values(c.N, static_cast<uint32_t>(c.N));
        DeviceVector<float> d(v);
        const float expect = staged_sum(v, c.blocks, c.threads);
        float got = 0;
        const std::string out = qelcu_test::capture_stdout([&] { got = qelcuda::dbuff_sum(d.ptr, c.N); });
        // Exact equality is intended: float addition rounds at each step, so a sum grouped or
        // ordered differently from staged_sum would normally show here.
        EXPECT_EQ(got, expect) << "N " << c.N;
        EXPECT_EQ(out, "");
        if (c.N > 100) { // the data tell the shapes apart
            // One more thread per block regroups the sum. If the result stayed the same, the match
            // above would prove nothing about the launch shape. For N = 1 regrouping changes
            // nothing, so the one-thread cases skip this.
            EXPECT_NE(staged_sum(v, c.blocks, c.threads + 1), expect) << "weak data for N " << c.N;
        }
    }
}

TEST_F(Dops, SumOfExactValuesNullAndEmpty)
{
    // The values 0 to 100 add up to 5050, and every partial sum is an integer far below 2^24, so
    // float holds it exactly and grouping cannot matter.
    std::vector<float> v(101);
    for (int i = 0; i < 101; ++i)
        v[i] = static_cast<float>(i);
    DeviceVector<float> d(v);
    EXPECT_EQ(qelcuda::dbuff_sum(d.ptr, 101), 5050.0f);
    // The same buffer with a smaller count must leave out the last value, 100, and now falls on
    // the one-thread side of the shape change.
    EXPECT_EQ(qelcuda::dbuff_sum(d.ptr, 100), 4950.0f);
    EXPECT_EQ(qelcuda::dbuff_sum(d.ptr, 0), 0.0f);
    EXPECT_EQ(qelcuda::dbuff_sum(d.ptr, -3), 0.0f);
    // T cannot be deduced from nullptr, so it is spelled out.
    EXPECT_EQ(qelcuda::dbuff_sum<float>(nullptr, 50), 0.0f);
}

TEST_F(Dops, SumReportsAMissingSlotArray)
{
    DeviceVector<float> d(std::vector<float>(200, 1.0f));
    // Allocations of the sum: the host slot array, then the device one.
    struct Case { int k; const char* message; };
    for (Case c : {Case{1, "qelcu::dbuff_sum error: could not allocate the host slot array\n"},
                   Case{2, "qelcu::dbuff_sum error: out of memory\n"}}) {
        // Armed after d exists, so that the buffer's own allocation is not counted and k refers to
        // the allocations inside dbuff_sum.
        qelcu_host::fail_allocation(c.k);
        // Starting from -1 shows that the 0 below was really returned by the failed sum.
        float got = -1;
        const std::string out = qelcu_test::capture_stdout([&] { got = qelcuda::dbuff_sum(d.ptr, 200); });
        EXPECT_EQ(got, 0.0f);
        EXPECT_EQ(out, c.message);
    }
    // The injected failure hits one allocation only; the next call must give the full sum again.
    EXPECT_EQ(qelcuda::dbuff_sum(d.ptr, 200), 200.0f);
}

TEST_F(Dops, MinMaxAtTheShapeBoundaries)
{
    for (int N : {1, 2, 25, 26, 51, 1000, 40000}) {
        // A permutation of 1 .. N (7919 is prime), halved: the bounds are known exactly.
        std::vector<float> v(static_cast<size_t>(N));
        // 7919 divides none of these N, so i * 7919 % N takes each value 0 .. N - 1 once. For N =
        // 25, i = 1 gives 19, stored as 0.5 * 20 = 10. Halves of integers up to 40000 are exact in
        // float.
        for (int i = 0; i < N; ++i)
            v[i] = 0.5f * static_cast<float>((static_cast<long>(i) * 7919 % N) + 1);
        DeviceVector<float> d(v);
        float lo = 0, hi = 0;
        EXPECT_EQ(qelcu_test::capture_stdout([&] { qelcuda::dbuff_minmax(d.ptr, N, &lo, &hi); }), "");
        EXPECT_EQ(lo, 0.5f) << N;
        EXPECT_EQ(hi, 0.5f * static_cast<float>(N)) << N;
    }
    // With a single negative value, a maximum that started from 0 instead of from the data would
    // come out as 0.
    std::vector<float> one = {-3.25f};
    DeviceVector<float> d1(one);
    float lo = 0, hi = 0;
    qelcuda::dbuff_minmax(d1.ptr, 1, &lo, &hi);
    EXPECT_EQ(lo, -3.25f);
    EXPECT_EQ(hi, -3.25f);
}

TEST_F(Dops, MinMaxNaNStaysOnlyWhereItWasStoredFirst)
{
    // N <= 25: one thread walks everything; N = 26: 25 threads, thread 0 owns 0 and 25.
    struct Case { int N, nan_at; bool nan_result; };
    // A comparison with NaN is false, so a running bound that starts as NaN keeps it, while a NaN
    // met later is passed over. With N = 26, element 25 is thread 0's second value, and element 1
    // is all that thread 1 has: its slot holds NaN, yet combining the slots from slot 0 on must
    // skip it.
    const Case cases[] = {{10, 0, true}, {10, 3, false}, {26, 0, true}, {26, 25, false},
                          {26, 1, false}, {26, 9, false}};
    for (const Case& c : cases) {
        std::vector<float> v(static_cast<size_t>(c.N));
        for (int i = 0; i < c.N; ++i)
            v[i] = static_cast<float>(i) - 5.0f;
        v[c.nan_at] = qelcuda::fnan;
        DeviceVector<float> d(v);
        float lo = 0, hi = 0;
        qelcuda::dbuff_minmax(d.ptr, c.N, &lo, &hi);
        EXPECT_EQ(std::isnan(lo), c.nan_result) << c.N << " " << c.nan_at;
        EXPECT_EQ(std::isnan(hi), c.nan_result) << c.N << " " << c.nan_at;
        if (!c.nan_result) {
            EXPECT_EQ(lo, c.nan_at == 0 ? -4.0f : -5.0f);
            // The stored values run from -5 to N - 6. For N = 26 the maximum is 20, or 19 when the
            // NaN replaced the last element.
            EXPECT_EQ(hi, static_cast<float>(c.N - 1) - 5.0f - (c.nan_at == c.N - 1 ? 1.0f : 0.0f));
        }
    }
}

TEST_F(Dops, MinMaxNullBufferAndNullOutputs)
{
    // The outputs start at 7 so that the zeros expected for a null buffer or a zero count must
    // have been written by the call.
    float lo = 7, hi = 7;
    qelcuda::dbuff_minmax<float>(nullptr, 10, &lo, &hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    lo = hi = 7;
    DeviceVector<float> d(std::vector<float>{4.0f, -1.0f, 9.0f});
    qelcuda::dbuff_minmax(d.ptr, 0, &lo, &hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    // Either output pointer may be null; the other bound is still delivered.
    qelcuda::dbuff_minmax<float>(d.ptr, 3, &lo, nullptr);
    EXPECT_EQ(lo, -1.0f);
    qelcuda::dbuff_minmax<float>(d.ptr, 3, nullptr, &hi);
    EXPECT_EQ(hi, 9.0f);
    qelcuda::dbuff_minmax<float>(d.ptr, 3, nullptr, nullptr);
    qelcuda::dbuff_minmax<float>(nullptr, 3, nullptr, nullptr);

    // Allocations of min/max: host maxima and minima, then device maxima and minima.
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        // Reset for each k, or the zeros of the previous failure would hide a call that leaves the
        // outputs alone.
        lo = hi = 7.0f;
        qelcu_host::fail_allocation(k);
        const std::string out = qelcu_test::capture_stdout([&] { qelcuda::dbuff_minmax(d.ptr, 3, &lo, &hi); });
        EXPECT_EQ(out, k <= 2 ? "qelcu::dbuff_minmax error: could not allocate the host slot arrays\n"
                              : "qelcu::dbuff_minmax error: out of memory\n");
        EXPECT_EQ(lo, 0.0f);
        EXPECT_EQ(hi, 0.0f);
    }
}

TEST_F(Dops, SetAllWritesExactlyNElements)
{
    struct Case { int nblocks, nthreads; };
    for (Case c : {Case{1, 1}, Case{3, 7}, Case{256, 512}}) {
        // Ten elements beyond the count of 1000 act as guards. The grids cover one thread, 21
        // threads, which do not divide 1000 evenly, and 131072 threads, most of which have no
        // element to write.
        DeviceVector<float> d(std::vector<float>(1010, -1.0f));
        EXPECT_EQ(qelcu_test::capture_stdout([&] { qelcuda::dbuff_setall(d.ptr, 1000, 2.5f, c.nblocks, c.nthreads); }), "");
        const std::vector<float> v = d.read();
        for (int i = 0; i < 1010; ++i)
            ASSERT_EQ(v[i], i < 1000 ? 2.5f : -1.0f) << i << " grid " << c.nblocks << "x" << c.nthreads;
    }
    DeviceVector<float> d(std::vector<float>(4, -1.0f));
    qelcuda::dbuff_setall(d.ptr, 0, 3.0f, 1, 1);
    qelcuda::dbuff_setall(d.ptr, -2, 3.0f, 1, 1);
    qelcuda::dbuff_setall<float>(nullptr, 4, 3.0f, 1, 1);
    EXPECT_EQ(d.read(), std::vector<float>(4, -1.0f));
    const std::string out = qelcu_test::capture_stdout([&] { qelcuda::dbuff_setall(d.ptr, 4, 3.0f, 0, 1); });
    // rfind with position 0 tests for a prefix, so the rest of the message is left open.
    EXPECT_EQ(out.rfind("qelcu::dbuff_setall error: ", 0), 0u) << out;
}

// The LCG fill as specified: P chained seeds (s = s + j + 1, stepped), thread j draws elements
// j, j + P, ... from its own copy.
template <typename Draw>
std::vector<float> reference_dpr32(int N, int* seed, int P, Draw draw)
{
    std::vector<float> out(static_cast<size_t>(N));
    // A null seed starts from 1 and, at the end, nothing is stored back.
    int s = seed != nullptr ? *seed : 1;
    for (int j = 0; j < P; ++j) {
        // Added as unsigned because signed overflow is undefined. From seed 15, thread 0 steps 16,
        // and thread 1 then adds 2 to the stepped value.
        s = static_cast<int>(static_cast<uint32_t>(s) + static_cast<uint32_t>(j) + 1u);
        int t = s;
        lcg::dpr32_nextseed(&t);
        // The chain continues from the stepped seed before any draw is made. The draws advance
        // only t, so the seeds do not depend on N.
        s = t;
        for (int i = j; i < N; i += P)
            out[static_cast<size_t>(i)] = draw(&t);
    }
    if (seed != nullptr)
        *seed = s;
    return out;
}

TEST_F(Dops, LcgFillsMatchTheChainedSeeds)
{
    struct Case { int N, nblocks, nthreads, seed; };
    // 1000 elements on 21 threads give long strides; 200000 on 131072 threads give the first 68928
    // threads two draws and the others one; with N = 50 only 50 threads draw, yet the seed chain
    // still runs through all of them. The last case also starts from a negative seed.
    for (Case c : {Case{1000, 3, 7, 15}, Case{200000, 256, 512, 15}, Case{50, 256, 512, -9}}) {
        DeviceVector<float> d(std::vector<float>(static_cast<size_t>(c.N), -1.0f));
        int seed = c.seed, ref_seed = c.seed;
        EXPECT_EQ(qelcu_test::capture_stdout([&] { qelcuda::dbuff_rand_dpr32(d.ptr, c.N, &seed, c.nblocks, c.nthreads); }), "");
        const std::vector<float> u = d.read();
        EXPECT_EQ(count_mismatches(u, reference_dpr32(c.N, &ref_seed, c.nblocks * c.nthreads, lcg::dpr32_randf)), 0) << c.N;
        EXPECT_EQ(seed, ref_seed) << "the last thread's seed is stored back";
        for (float x : u)
            ASSERT_TRUE(x >= 0.0f && x <= 1.0f) << x;

        // Both seeds carry on from the first fill, so this also checks that a stored seed can
        // start the next call.
        qelcuda::dbuff_rand_dpr32n(d.ptr, c.N, &seed, c.nblocks, c.nthreads);
        EXPECT_EQ(count_mismatches(d.read(), reference_dpr32(c.N, &ref_seed, c.nblocks * c.nthreads, lcg::dpr32_randnf)), 0) << c.N;
        EXPECT_EQ(seed, ref_seed);
    }
}

TEST_F(Dops, LcgFillSeedHandling)
{
    const int N = 3000;
    DeviceVector<float> d(std::vector<float>(N, -1.0f));
    int seed = 1;
    qelcuda::dbuff_rand_dpr32(d.ptr, N, nullptr, 4, 32);
    const std::vector<float> from_null = d.read();
    qelcuda::dbuff_rand_dpr32(d.ptr, N, &seed, 4, 32);
    const std::vector<float> first = d.read();
    EXPECT_EQ(count_mismatches(from_null, first), 0) << "a null seed starts from 1";
    qelcuda::dbuff_rand_dpr32(d.ptr, N, &seed, 4, 32);
    // Asking for more than half leaves room for a few values that agree by chance.
    EXPECT_GT(count_mismatches(first, d.read()), N / 2) << "a second call continues the sequence";

    // A null buffer or a zero count must return before the seed is advanced.
    int untouched = 42;
    qelcuda::dbuff_rand_dpr32(nullptr, N, &untouched, 4, 32);
    qelcuda::dbuff_rand_dpr32n(d.ptr, 0, &untouched, 4, 32);
    EXPECT_EQ(untouched, 42);

    long seed64 = 5;
    const std::vector<float> before = d.read();
    qelcuda::dbuff_rand_dpr64(d.ptr, N, &seed64, 4, 32);
    EXPECT_EQ(count_mismatches(before, d.read()), 0);
    EXPECT_EQ(seed64, 5);
}

TEST_F(Dops, LcgFillFailuresAreReportedAndSkipTheFill)
{
    const int N = 100;
    DeviceVector<float> d(std::vector<float>(N, -1.0f));
    int seed = 15;
    std::string out;
    // Allocations of the fill: the host seed array, then the device one.
    struct Case { int k; const char* message; };
    for (Case c : {Case{1, "qelcu::dbuff_rand_dpr32 error: could not allocate the seed array\n"},
                   Case{2, "qelcu::dbuff_rand_dpr32 error: out of memory\n"}}) {
        qelcu_host::fail_allocation(c.k);
        out = qelcu_test::capture_stdout([&] { qelcuda::dbuff_rand_dpr32(d.ptr, N, &seed, 2, 8); });
        EXPECT_EQ(out, c.message);
        // The seed must survive a failed fill, so that a retry gives the same numbers; the second
        // pass through the loop relies on it too.
        EXPECT_EQ(seed, 15);
        EXPECT_EQ(d.read(), std::vector<float>(N, -1.0f));
    }

    // An empty grid: the launch fails and the message says so (for both fills).
    for (auto fill : {qelcuda::dbuff_rand_dpr32, qelcuda::dbuff_rand_dpr32n}) {
        out = qelcu_test::capture_stdout([&] { fill(d.ptr, N, &seed, 0, 8); });
        // dbuff_rand_dpr32n reports under the name dbuff_rand_dpr32 as well, so one prefix serves
        // both.
        EXPECT_EQ(out.rfind("qelcu::dbuff_rand_dpr32 error: ", 0), 0u) << out;
    }
    EXPECT_EQ(d.read(), std::vector<float>(N, -1.0f));
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator aborts on impossible requests instead of returning null.
TEST_F(Dops, LcgFillWithoutHostSeedArrayIsSkipped)
{
    // At four bytes each, 2^40 seeds would take 4 TiB. Each grid dimension fits in an int but
    // their product does not.
    const int N = 100;
    DeviceVector<float> d(std::vector<float>(N, -1.0f));
    int seed = 15;
    // 2^40 seeds cannot be allocated.
    const std::string out = qelcu_test::capture_stdout([&] { qelcuda::dbuff_rand_dpr32(d.ptr, N, &seed, 1 << 20, 1 << 20); });
    EXPECT_EQ(out, "qelcu::dbuff_rand_dpr32 error: could not allocate the seed array\n");
    EXPECT_EQ(seed, 15);
    EXPECT_EQ(d.read(), std::vector<float>(N, -1.0f));
}
#endif

} // namespace
