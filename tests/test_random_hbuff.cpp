// Host-thread fills: the worker plan, the slices, agreement with a single-threaded computation
// of the per-worker state derivation, and a thread that cannot be started.
#include "test_support.hpp"

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "random/qelcu_cputhreading.hpp"
#include "random/qelcurandom1_hbuff.hpp"

namespace {

using qelcu_test::bits_differ;
using qelcu_test::count_mismatches;

namespace rnd = qelcuda::random;
using qelcuda::util::qelcpu_cputhreading_override_hardware_threads;
using qelcuda::util::qelcpu_cputhreading_threadplan;
using rnd::xs64ss_state;

TEST(Threadplan, Table)
{
    struct Case { int N, hc, expect; };
    // The rows fit min(N / 1024, hc - 2, 8) with a floor of 1: 5000 elements allow 4 workers
    // however many hardware threads there are, 7168 would allow 7 but 8 hardware threads leave 6,
    // and 16 hardware threads meet the cap of 8.
    const Case cases[] = {
        {-5, 8, 1},       {0, 8, 1},        {1024, 8, 1},     {1025, 8, 1},
        {2047, 8, 1},     {2048, 8, 2},     {5000, 64, 4},    {7168, 8, 6},
        {16777216, 8, 6}, {16777216, 16, 8}, {16777216, 0, 1}, {16777216, 1, 1},
        {16777216, 2, 1}, {16777216, 3, 1}, {16777216, 4, 2}, {16777216, 9, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qelcpu_cputhreading_threadplan(c.N, c.hc), c.expect) << c.N << " " << c.hc;

    // hardware_concurrency may return 0 when the count is unknown; the table covers that value
    // with a plan of 1.
    const int hc = static_cast<int>(std::thread::hardware_concurrency());
    EXPECT_EQ(qelcpu_cputhreading_threadplan(16777216), qelcpu_cputhreading_threadplan(16777216, hc));
    qelcpu_cputhreading_override_hardware_threads(16);
    EXPECT_EQ(qelcpu_cputhreading_threadplan(16777216), 8);
    // -1 removes the override. It would otherwise stay in force for later tests in this process.
    qelcpu_cputhreading_override_hardware_threads(-1);
    EXPECT_EQ(qelcpu_cputhreading_threadplan(16777216), qelcpu_cputhreading_threadplan(16777216, hc));
}

// Runs every worker of a plan in turn and checks that each element was written once, by the
// worker that owns it: N / n items each, the last worker up to N.
TEST(HostWorkers, SlicesCoverTheBufferOnceIncludingTheTail)
{
    struct Case { long N; int n; };
    for (Case c : {Case{16777216, 6}, Case{6004, 6}, Case{10, 3}, Case{5, 8}, Case{1, 1}}) {
        std::vector<float> buf(static_cast<size_t>(c.N), -1.0f);
        // The draw reports whose state it was given, without advancing it.
        auto owner_of = [](xs64ss_state* s) { return static_cast<float>(s->s0); };
        // The workers run one after another on this thread, each with its own number in s0, so an
        // element ends up holding the number of the worker that wrote it last.
        for (int k = 0; k < c.n; ++k) {
            xs64ss_state mark(static_cast<uint32_t>(k), 0u);
            rnd::rand_threadfunc1(k, c.n, owner_of, buf.data(), c.N, &mark);
        }
        // With fewer items than workers the quotient is 0 and the slice length becomes 1: for 5
        // items and 8 workers, elements 0 to 4 belong to workers 0 to 4 and the other three write
        // nothing.
        const long per = c.N / c.n > 0 ? c.N / c.n : 1;
        long bad = 0, first_bad = -1;
        for (long i = 0; i < c.N; ++i) {
            // The cap hands the remainder to the last worker: for N = 10 and n = 3, element 9
            // gives 9 / 3 = 3, which becomes worker 2, so that worker holds elements 6 to 9.
            const long owner = i / per < c.n - 1 ? i / per : c.n - 1;
            if (buf[static_cast<size_t>(i)] != static_cast<float>(owner) && bad++ == 0)
                first_bad = i;
        }
        EXPECT_EQ(bad, 0) << "N " << c.N << " workers " << c.n << " first at " << first_bad;
    }

    std::vector<int> ints(7, -1);
    // The value encodes all three arguments, so swapped bounds would show: 3, 4 and worker 1 give
    // 341. Seven items split as three for worker 0 and four for worker 1.
    auto bounded = [](int lo, int hi, xs64ss_state* s) { return lo * 100 + hi * 10 + static_cast<int>(s->s0); };
    for (int k = 0; k < 2; ++k) {
        xs64ss_state mark(static_cast<uint32_t>(k), 0u);
        rnd::rand_threadfunc2(k, 2, bounded, ints.data(), 7L, 3, 4, &mark);
    }
    const int expect[7] = {340, 340, 340, 341, 341, 341, 341};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(ints[i], expect[i]) << i;
}

// The fill as specified, computed on one thread: on the caller's state for a plan of one,
// else worker k on (caller state with k added to s0, one step) over its slice, and the
// caller's state then advanced the same way by the number of workers.
template <typename T, typename Draw>
std::vector<T> reference_fill(long N, int nthreads, xs64ss_state* st, Draw draw)
{
    std::vector<T> out(static_cast<size_t>(N));
    if (nthreads <= 1) {
        for (long i = 0; i < N; ++i)
            out[static_cast<size_t>(i)] = draw(st);
        return out;
    }
    const long per = N / nthreads;
    for (int k = 0; k < nthreads; ++k) {
        // The worker states come from the caller's state as it was on entry, so st must stay
        // unchanged until the loop is done.
        xs64ss_state s(st->s0 + static_cast<uint32_t>(k), st->s1);
        rnd::xoroshiro::xs64ss_next(&s);
        const long end = k == nthreads - 1 ? N : (k + 1) * per;
        for (long i = k * per; i < end; ++i)
            out[static_cast<size_t>(i)] = draw(&s);
    }
    *st = xs64ss_state(st->s0 + static_cast<uint32_t>(nthreads), st->s1);
    rnd::xoroshiro::xs64ss_next(st);
    return out;
}

bool same(const xs64ss_state& a, const xs64ss_state& b)
{
    return a.s0 == b.s0 && a.s1 == b.s1;
}

class HostFill : public testing::Test {
protected:
    // The override is process-wide, and TearDown also runs after a failed ASSERT has left a test
    // early.
    void TearDown() override { qelcpu_cputhreading_override_hardware_threads(-1); }

    // Fills N elements with fill and compares with the single-threaded computation, for the
    // buffer and for the caller's state afterwards.
    template <typename T, typename Fill, typename Draw>
    void check(const char* name, long N, Fill fill, Draw draw)
    {
        // The plan is taken under the same override that the fill will see; with another worker
        // count the reference would have other slices and states.
        const int plan = qelcpu_cputhreading_threadplan(static_cast<int>(N));
        xs64ss_state st(static_cast<uint32_t>(N) * 31u + 5u);
        // Copied before the fill, which advances st. The reference uses the same draw functions,
        // so this comparison covers the slicing and state derivation, not the distributions.
        xs64ss_state ref_st = st;
        std::vector<T> buf(static_cast<size_t>(N));
        ASSERT_EQ(fill(buf.data(), static_cast<int>(N), &st), qelcuda::qelcu_success) << name;
        const std::vector<T> expect = reference_fill<T>(N, plan, &ref_st, draw);
        EXPECT_EQ(count_mismatches(buf, expect), 0) << name << " N " << N << " workers " << plan;
        EXPECT_TRUE(same(st, ref_st)) << name << " N " << N;
    }

    void check_all(long N)
    {
        check<float>("hbuff_randf", N, rnd::hbuff_randf, rnd::randf);
        check<double>("hbuff_rand", N, rnd::hbuff_rand, rnd::rand);
        check<float>("hbuff_randnf", N, rnd::hbuff_randnf, rnd::randnf);
        check<double>("hbuff_randn", N, rnd::hbuff_randn, rnd::randn);
        check<int>(
            "hbuff_randint", N,
            [](int* b, int n, xs64ss_state* s) { return rnd::hbuff_randint(b, n, -7, 13, s); },
            [](xs64ss_state* s) { return rnd::randint(-7, 13, s); });
    }
};

TEST_F(HostFill, MatchesTheSingleThreadedDerivationOnThisMachine)
{
    // Up to 2047 elements the plan is one worker; 2048 is the first size that can get two, and
    // 100003 is odd, so an even number of workers leaves a remainder.
    for (long N : {1L, 100L, 2047L, 2048L, 100003L})
        check_all(N);
}

TEST_F(HostFill, MatchesTheSingleThreadedDerivationWithSixAndEightWorkers)
{
    qelcpu_cputhreading_override_hardware_threads(8);
    ASSERT_EQ(qelcpu_cputhreading_threadplan(100003), 6);
    check_all(100003); // per = 16667, the last worker takes one more
    // 8200 / 1024 just reaches 8 workers, with even slices of 1025 and no tail.
    qelcpu_cputhreading_override_hardware_threads(64);
    ASSERT_EQ(qelcpu_cputhreading_threadplan(8200), 8);
    check_all(8200);
}

TEST_F(HostFill, SmallFillsRunOnTheCallersStateDrawByDraw)
{
    qelcpu_cputhreading_override_hardware_threads(64);
    const xs64ss_state start(9u);
    // 2047 is the largest size that keeps a plan of one worker, even with 64 hardware threads.
    for (int N : {1, 2047}) {
        xs64ss_state a = start, b = start;
        std::vector<float> buf(static_cast<size_t>(N));
        rnd::hbuff_randf(buf.data(), N, &a);
        for (int i = 0; i < N; ++i)
            rnd::rand_next(&b);
        EXPECT_TRUE(same(a, b)) << N;
        a = start;
        b = start;
        rnd::hbuff_randnf(buf.data(), N, &a);
        // A normal value takes two steps of the state, a uniform one only one.
        for (int i = 0; i < 2 * N; ++i)
            rnd::rand_next(&b);
        EXPECT_TRUE(same(a, b)) << N;
    }
}

TEST_F(HostFill, ConsecutiveCallsDifferAndCopiesAgree)
{
    qelcpu_cputhreading_override_hardware_threads(8);
    // 500 elements are drawn on the calling thread, 50000 by six workers.
    for (int N : {500, 50000}) {
        xs64ss_state st(4u), copy = st;
        std::vector<float> a(static_cast<size_t>(N)), b(a.size()), c(a.size());
        rnd::hbuff_randf(a.data(), N, &st);
        rnd::hbuff_randf(b.data(), N, &st);
        rnd::hbuff_randf(c.data(), N, &copy);
        // Two unrelated draws may coincide now and then, so only more than half of the elements
        // have to differ.
        EXPECT_GT(count_mismatches(a, b), N / 2) << N;
        EXPECT_EQ(count_mismatches(a, c), 0) << N;
    }
}

TEST_F(HostFill, NullStateUsesAndAdvancesTheGlobalState)
{
    qelcpu_cputhreading_override_hardware_threads(8);
    for (int N : {300, 30000}) {
        rnd::rand_seed(17);
        // Copied after seeding and before the null call, so the second fill starts where the
        // global state started.
        xs64ss_state copy = rnd::global_randstate;
        std::vector<int> a(static_cast<size_t>(N)), b(a.size());
        ASSERT_EQ(rnd::hbuff_randint(a.data(), N, 0, 10, nullptr), qelcuda::qelcu_success);
        rnd::hbuff_randint(b.data(), N, 0, 10, &copy);
        EXPECT_EQ(count_mismatches(a, b), 0);
        EXPECT_TRUE(same(rnd::global_randstate, copy));
    }
}

// Makes every new thread ask for an impossible stack while it lives.
class UnstartableThreads {
public:
    UnstartableThreads()
    {
        pthread_attr_t attr;
        // The current defaults are saved first, for the destructor to put back.
        pthread_getattr_default_np(&saved_);
        pthread_attr_init(&attr);
        // 2^46 bytes is 64 TiB. Whether such a stack is refused depends on the system, which is
        // why active() tries it.
        pthread_attr_setstacksize(&attr, size_t(1) << 46);
        set_ = pthread_setattr_default_np(&attr) == 0;
        pthread_attr_destroy(&attr);
    }
    ~UnstartableThreads()
    {
        if (set_)
            pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    // True when thread creation really fails now.
    bool active() const
    {
        if (!set_)
            return false;
        try {
            // The std::thread constructor throws std::system_error when no thread can be started.
            // One that does start must be joined, since destroying a joinable thread ends the
            // program.
            std::thread t([] {});
            t.join();
            return false;
        } catch (const std::system_error&) {
            return true;
        }
    }

private:
    pthread_attr_t saved_;
    bool set_ = false;
};

TEST_F(HostFill, ThreadsThatCannotStartGiveFailureAndNoCrash)
{
    qelcpu_cputhreading_override_hardware_threads(8);
    const int N = 10000; // 6 workers
    std::vector<float> buf(N, -1.0f);
    xs64ss_state st(2u), expect_st = st;
    int result = 0;
    {
        // The guard's scope ends before the checks, so the default attributes are back for the
        // last fill; its destructor also runs when the test is skipped.
        UnstartableThreads guard;
        if (!guard.active())
            GTEST_SKIP() << "this platform starts threads with any default stack size";
        result = rnd::hbuff_randf(buf.data(), N, &st);
    }
    EXPECT_EQ(result, qelcuda::qelcu_failure);
    // Uniform draws are not negative, so -1 can only be the initial value.
    for (float v : buf)
        ASSERT_EQ(v, -1.0f) << "no worker ran";
    rnd::rand_state_increment(6, &expect_st);
    EXPECT_TRUE(same(st, expect_st)) << "the states were derived before the workers";

    // Threads work again once the platform allows them.
    EXPECT_EQ(rnd::hbuff_randf(buf.data(), N, &st), qelcuda::qelcu_success);
}

} // namespace
