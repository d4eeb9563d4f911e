// Device fills on xoroshiro64** states: launch shape, per-thread state derivation and the
// strided layout, against a straightforward single-threaded computation.
#include "test_support.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "random/qelcurandom1_dbuff.hpp"

namespace {

using qelcu_test::bits_differ;
using qelcu_test::count_mismatches;

namespace rnd = qelcuda::random;
using qelcu_test::DeviceMemoryGuard;
using rnd::xs64ss_state;

bool same(const xs64ss_state& a, const xs64ss_state& b)
{
    return a.s0 == b.s0 && a.s1 == b.s1;
}

// The fill as specified: N / 131072 + 1 blocks of 128 threads; thread j starts from the
// caller's state with j added to s0 and one step, and draws elements j, j + P, ... in turn;
// the caller's state is then advanced the same way by P.
template <typename T, typename Draw>
std::vector<T> reference_fill(int N, xs64ss_state* st, Draw draw)
{
    const int P = 128 * (N / 131072 + 1);
    std::vector<T> out(static_cast<size_t>(N));
    for (int j = 0; j < P; ++j) {
        xs64ss_state s(st->s0 + static_cast<uint32_t>(j), st->s1);
        rnd::xoroshiro::xs64ss_next(&s);
        for (int i = j; i < N; i += P)
            out[static_cast<size_t>(i)] = draw(&s);
    }
    *st = xs64ss_state(st->s0 + static_cast<uint32_t>(P), st->s1);
    rnd::xoroshiro::xs64ss_next(st);
    return out;
}

class DeviceFill : public DeviceMemoryGuard {
protected:
    // Runs fill on a device buffer of N elements (prefilled with a marker) and returns the
    // buffer and the printed text.
    template <typename T, typename Fill>
    std::vector<T> run(int N, xs64ss_state* st, Fill fill, std::string* out = nullptr)
    {
        std::vector<T> host(static_cast<size_t>(N), T(-99));
        T* d = nullptr;
        EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&d), sizeof(T) * host.size()), cudaSuccess);
        cudaMemcpy(d, host.data(), sizeof(T) * host.size(), cudaMemcpyHostToDevice);
        int result = 0;
        const std::string text = qelcu_test::capture_stdout([&] { result = fill(d, N, st); });
        EXPECT_EQ(result, 1);
        cudaMemcpy(host.data(), d, sizeof(T) * host.size(), cudaMemcpyDeviceToHost);
        cudaFree(d);
        if (out != nullptr)
            *out = text;
        else
            EXPECT_EQ(text, "");
        return host;
    }

    template <typename T, typename Fill, typename Draw>
    void check(const char* name, int N, Fill fill, Draw draw)
    {
        xs64ss_state st(static_cast<uint32_t>(N) + 1000u);
        xs64ss_state ref_st = st;
        const std::vector<T> got = run<T>(N, &st, fill);
        const std::vector<T> expect = reference_fill<T>(N, &ref_st, draw);
        EXPECT_EQ(count_mismatches(got, expect), 0) << name << " N " << N;
        EXPECT_TRUE(same(st, ref_st)) << name << " N " << N;
    }
};

TEST_F(DeviceFill, EveryFillMatchesTheDerivationAtTheBlockBoundaries)
{
    for (int N : {1, 129, 131071, 131072, 262145}) {
        check<float>("dbuff_randf", N, rnd::dbuff_randf, rnd::randf);
        check<int>(
            "dbuff_randint", N,
            [](int* b, int n, xs64ss_state* s) { return rnd::dbuff_randint(b, n, 3, 40, s); },
            [](xs64ss_state* s) { return rnd::randint(3, 40, s); });
    }
    for (int N : {1, 131072}) {
        check<double>("dbuff_rand", N, rnd::dbuff_rand, rnd::rand);
        check<float>("dbuff_randnf", N, rnd::dbuff_randnf, rnd::randnf);
        check<double>("dbuff_randn", N, rnd::dbuff_randn, rnd::randn);
    }
}

TEST_F(DeviceFill, CallerStateAdvancesByTheThreadCountOfTheGrid)
{
    struct Case { int N, threads; };
    for (Case c : {Case{131071, 128}, Case{131072, 256}, Case{0, 128}}) {
        xs64ss_state st(5u), expect(5u);
        run<float>(c.N, &st, rnd::dbuff_randf);
        rnd::rand_state_increment(c.threads, &expect);
        EXPECT_TRUE(same(st, expect)) << c.N;
    }
}

TEST_F(DeviceFill, ConsecutiveCallsDifferCopiesAgreeNullUsesTheGlobalState)
{
    const int N = 4000;
    xs64ss_state st(8u), copy = st;
    const std::vector<float> a = run<float>(N, &st, rnd::dbuff_randf);
    const std::vector<float> b = run<float>(N, &st, rnd::dbuff_randf);
    const std::vector<float> c = run<float>(N, &copy, rnd::dbuff_randf);
    EXPECT_GT(count_mismatches(a, b), N / 2);
    EXPECT_EQ(count_mismatches(a, c), 0);

    rnd::rand_seed(8);
    const std::vector<float> g = run<float>(N, nullptr, rnd::dbuff_randf);
    EXPECT_EQ(count_mismatches(a, g), 0);
    EXPECT_TRUE(same(rnd::global_randstate, copy));
}

TEST_F(DeviceFill, FailuresAreReportedAndNothingIsWritten)
{
    xs64ss_state st(1u);
    std::string out;
    // The device state array cannot be allocated (the test's buffer, then the host states).
    qelcu_host::fail_allocation(3);
    std::vector<float> v = run<float>(300, &st, rnd::dbuff_randf, &out);
    EXPECT_EQ(out.rfind("dbuff_randf: cuda error ", 0), 0u) << out;
    EXPECT_EQ(count_mismatches(v, std::vector<float>(300, -99.0f)), 0);

    // A missing buffer: nothing runs, the state still advances.
    xs64ss_state s0(1u), expect(1u);
    const std::string text = qelcu_test::capture_stdout([&] {
        EXPECT_EQ(rnd::dbuff_randint(nullptr, 1000, 0, 5, &s0), 1);
    });
    EXPECT_EQ(text, "dbuff_randf: cuda error invalid argument\n");
    rnd::rand_state_increment(128, &expect);
    EXPECT_TRUE(same(s0, expect));

    // Negative counts give an empty or negative grid, and the launch fails.
    for (int N : {-1, -131072, -1000000}) {
        xs64ss_state s(1u);
        double dummy = 0;
        const std::string printed = qelcu_test::capture_stdout([&] {
            EXPECT_EQ(rnd::dbuff_randn(&dummy, N, &s), 1);
        });
        EXPECT_EQ(printed.rfind("dbuff_randf: cuda error ", 0), 0u) << N << ": " << printed;
    }
}

} // namespace
