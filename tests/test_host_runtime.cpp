// The host runtime layer: launches, errors, copies and the device allocation registry.
#include "test_support.hpp"

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qelcu_test::DeviceMemoryGuard;

// Each simulated thread records its indices in its own slot.
__global__ void record_indices_kf(unsigned* seen, int* hits, unsigned* dims)
{
    // The flat index is unique in the launch: with 7 threads a block, thread 3 of block 2 is 2 * 7
    // + 3 = 17. As no two threads share a slot, the plain writes below need no lock.
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    // The factor 10000 exceeds the largest block of 1024 threads, so both indices can be read
    // back: block 2, thread 3 gives 20003.
    seen[i] = blockIdx.x * 10000u + threadIdx.x;
    hits[i] += 1;
    // One thread alone writes dims, which all threads share; letting each write it would be a data
    // race.
    if (i == 0) {
        dims[0] = gridDim.x;
        dims[1] = blockDim.x;
    }
}

// Arguments are copies: a thread changing its parameter changes nobody else's.
__global__ void private_arguments_kf(int counter, int* out)
{
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    counter += 1;
    out[i] = counter;
}

// The pointer is copied for each thread but the counter behind it is shared, and threads may run
// on several workers at once, hence the atomic.
__global__ void count_runs_kf(std::atomic<int>* runs) { runs->fetch_add(1); }

class HostRuntime : public DeviceMemoryGuard {};

TEST_F(HostRuntime, EverySimulatedThreadRunsOnceWithItsIndices)
{
    struct Shape { int blocks, threads; };
    for (Shape s : {Shape{1, 1}, Shape{3, 7}, Shape{477, 256}, Shape{1000, 1024}, Shape{2, 1}}) {
        const size_t n = static_cast<size_t>(s.blocks) * s.threads;
        // No thread writes ~0u, as the largest value here is 999 * 10000 + 1023, so a slot that
        // was skipped keeps a value that cannot pass.
        std::vector<unsigned> seen(n, ~0u);
        std::vector<int> hits(n, 0);
        unsigned dims[2] = {0, 0};
        qelcu_launch(record_indices_kf, s.blocks, s.threads, seen.data(), hits.data(), dims);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(dims[0], unsigned(s.blocks));
        EXPECT_EQ(dims[1], unsigned(s.threads));
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(hits[i], 1) << "thread " << i;
            // Undoes the flat index: for 3 blocks of 7, slot 17 gives 17 / 7 = 2 and 17 % 7 = 3,
            // so 20003 is expected.
            ASSERT_EQ(seen[i], (i / s.threads) * 10000u + i % s.threads);
        }
    }
}

TEST_F(HostRuntime, KernelArgumentsAreCopiedPerThread)
{
    std::vector<int> out(64, 0);
    // Each of the 64 threads starts from 41 and must store 42. Were the argument shared between
    // threads, later ones would store 43 and more.
    qelcu_launch(private_arguments_kf, 4, 16, 41, out.data());
    for (int v : out)
        EXPECT_EQ(v, 42);
}

TEST_F(HostRuntime, InvalidLaunchConfigurationRunsNothingAndIsReported)
{
    struct Shape { int blocks, threads; };
    // Zero and negative counts in either position, and 1025, one more than the 1024 threads a
    // block may have.
    for (Shape s : {Shape{0, 256}, Shape{1, 0}, Shape{1, 1025}, Shape{-1, 32}, Shape{4, -5}}) {
        std::atomic<int> runs{0};
        qelcu_launch(count_runs_kf, s.blocks, s.threads, &runs);
        EXPECT_EQ(runs.load(), 0);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
        // The first read returned the error and reset it. Without that reset, the error of one
        // shape would still stand when the next is checked.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the error is cleared once read";
    }
    std::atomic<int> runs{0};
    // The limit itself is valid, and the launch shows that the refused ones before it leave
    // nothing behind.
    qelcu_launch(count_runs_kf, 1, 1024, &runs);
    EXPECT_EQ(runs.load(), 1024);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(HostRuntime, CopiesBothWaysAndWithinTheDevice)
{
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 8 * sizeof(int)), cudaSuccess);
    ASSERT_NE(d, nullptr);
    const int src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int back[8] = {};
    EXPECT_EQ(cudaMemcpy(d, src, sizeof src, cudaMemcpyHostToDevice), cudaSuccess);
    // The source is ints 4 to 7 and the target ints 0 to 3, so the ranges do not overlap.
    // Afterwards the upper half must be unchanged and the lower half a copy of it.
    EXPECT_EQ(cudaMemcpy(d, d + 4, 4 * sizeof(int), cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
    const int expect[8] = {5, 6, 7, 8, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(back[i], expect[i]);
    // A copy that ends exactly at the end of the allocation is fine.
    EXPECT_EQ(cudaMemcpy(d + 7, src, sizeof(int), static_cast<cudaMemcpyKind>(1)), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(HostRuntime, RegistryRefusesBadPointersAndOverruns)
{
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(int)), cudaSuccess);
    int host[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    int local = 0;

    // The allocation is 16 bytes. Here 20 bytes are asked for from its start; the next call asks
    // for 16 from offset 4, which also ends at byte 20. The check must therefore use offset plus
    // size, not size alone.
    EXPECT_EQ(cudaMemcpy(d, host, 5 * sizeof(int), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(d + 1, host, 4 * sizeof(int), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    // For a copy to the host it is the source that has to lie in a device allocation. host has
    // room for five ints, so only the device side can be the reason for the refusal.
    EXPECT_EQ(cudaMemcpy(host, d, 5 * sizeof(int), cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(host[4], 9) << "a refused copy touches no memory";
    // A host variable is not in the registry, so it is no valid target for a copy declared as
    // going to the device.
    EXPECT_EQ(cudaMemcpy(&local, host, sizeof(int), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(nullptr, host, sizeof(int), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(d, host, sizeof(int), static_cast<cudaMemcpyKind>(7)),
              cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection) << "the latest error is kept";

    EXPECT_EQ(cudaFree(&local), cudaErrorInvalidDevicePointer);
    // Copies accept a pointer into the middle of an allocation, but a free needs the exact address
    // that cudaMalloc returned.
    EXPECT_EQ(cudaFree(d + 1), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidDevicePointer) << "double free is refused";
    EXPECT_EQ(cudaMemcpy(host, d, sizeof(int), cudaMemcpyDeviceToHost), cudaErrorInvalidValue)
        << "freed memory is no longer a device buffer";
    EXPECT_STRNE(cudaGetErrorString(cudaErrorInvalidValue), "");
}

TEST_F(HostRuntime, AllocationFailureSwitchFailsExactlyTheKthAllocation)
{
    void* p[4] = {};
    // The count starts at this call: two allocations succeed, the third fails, and the switch is
    // then spent, so the fourth succeeds.
    qelcu_host::fail_allocation(3);
    EXPECT_EQ(cudaMalloc(&p[0], 16), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&p[1], 16), cudaSuccess);
    // Set to something other than null first, so that the null seen afterwards must have been
    // written by the failing call.
    p[2] = &p;
    EXPECT_EQ(cudaMalloc(&p[2], 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(p[2], nullptr) << "a failed allocation leaves the pointer null";
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&p[3], 16), cudaSuccess) << "only the k-th allocation fails";
    // p[2] is null here, and freeing null succeeds, so the loop needs no special case for the
    // failed slot.
    for (void* q : p)
        EXPECT_EQ(cudaFree(q), cudaSuccess);
}

TEST_F(HostRuntime, HostAllocationsShareTheFailureSwitchWithDeviceAllocations)
{
    const long long calls = qelcu_host::allocation_calls();
    qelcu_host::fail_allocation(2);
    int* a = qelcu_host_new<int>(8);
    void* d = &d;
    EXPECT_EQ(cudaMalloc(&d, 16), cudaErrorMemoryAllocation) << "the second allocation, whatever its kind";
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    // Arming the switch again starts a new count, so the very next allocation, b, is the one that
    // fails.
    qelcu_host::fail_allocation(1);
    double* b = qelcu_host_new<double>(4);
    // A length of zero still yields a pointer, so for callers null means failure and not
    // emptiness.
    int* c = qelcu_host_new<int>(0);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr) << "only the k-th allocation fails";
    // Failed calls count too: a, d, b and c make four, although only a and c got memory.
    EXPECT_EQ(qelcu_host::allocation_calls() - calls, 4);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a host allocation records no runtime error";
    // A size whose bytes do not fit is refused, not wrapped.
    EXPECT_EQ(qelcu_host_new<double>(~std::size_t(0) / 4), nullptr);
    // Memory from qelcu_host_new is released with delete[], not with cudaFree. b is null and needs
    // no release.
    delete[] a;
    delete[] c;
}

TEST_F(HostRuntime, ZeroSizeAllocationAndLiveCounts)
{
    // A non-null start shows that a request for zero bytes succeeds and also sets the pointer to
    // null.
    void* p = &p;
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
    EXPECT_EQ(p, nullptr);
    // The counts are compared with these starting values, so allocations already live do not
    // disturb the test. Bytes are counted as requested: 1000 adds exactly 1000.
    const long long live = qelcu_host::live_allocations();
    const long long bytes = qelcu_host::live_bytes();
    ASSERT_EQ(cudaMalloc(&p, 1000), cudaSuccess);
    EXPECT_EQ(qelcu_host::live_allocations(), live + 1);
    EXPECT_EQ(qelcu_host::live_bytes(), bytes + 1000);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(qelcu_host::live_bytes(), bytes);
}

TEST_F(HostRuntime, SingleDeviceSelection)
{
    int dev = -1;
    EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
    EXPECT_EQ(dev, 0);
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    // The refused selection must not have changed the current device.
    EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
    EXPECT_EQ(dev, 0);
}

TEST_F(HostRuntime, PoolSizeCanChangeBetweenLaunches)
{
    const int workers = qelcu_host::worker_count();
    std::atomic<int> warmup{0};
    qelcu_launch(count_runs_kf, 64, 32, &warmup); // workers that start later must not redo it
    // The sizes go up and down, and the list ends with the original count, which restores the pool
    // for later tests. Its repetition covers setting the size the pool already has.
    for (int n : {1, 3, 4, 2, workers, workers}) {
        qelcu_host::set_worker_count(n);
        EXPECT_EQ(qelcu_host::worker_count(), n);
        std::atomic<int> runs{0};
        qelcu_launch(count_runs_kf, 100, 33, &runs);
        EXPECT_EQ(runs.load(), 3300);
    }
}

TEST_F(HostRuntime, RefusedWorkerThreadsLeaveThePoolOnTheOnesThatStarted)
{
    const int workers = qelcu_host::worker_count();
    struct Case { int request, refused, size; };
    // The k-th start of a pool of n is its worker k + 1; the calling thread always works.
    const Case cases[] = {{4, 3, 3}, {6, 1, 1}, {2, 1, 1}, {5, 4, 4}};
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.request << " workers, start " << c.refused << " refused");
        qelcu_host::fail_thread_start(c.refused);
        qelcu_host::set_worker_count(c.request);
        // Zero switches the refusal off, so that it cannot hit a later resize, including the one
        // that restores the pool.
        qelcu_host::fail_thread_start(0);
        EXPECT_EQ(qelcu_host::worker_count(), c.size);
        std::atomic<int> runs{0};
        qelcu_launch(count_runs_kf, 257, 3, &runs);
        // 257 blocks of 3 threads make 771 runs, whatever number of workers shares them.
        EXPECT_EQ(runs.load(), 771) << "every block runs";
    }
    const std::string err = testing::internal::GetCapturedStderr();
    qelcu_host::set_worker_count(workers);
    EXPECT_EQ(qelcu_host::worker_count(), workers);
    // One line, for the first shortfall only; the later ones are the same news.
    EXPECT_EQ(err, "qelcu host runtime: could start only 3 of 4 worker threads (Resource temporarily unavailable); "
                   "kernels run on 3\n");
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizer reserves more address space than the limit allows.
TEST(HostRuntimeSettings, ProgramUnderAnAddressSpaceLimitRunsOnTheThreadsItGets)
{
    // 4096 thread stacks do not fit in 3 GB: the pool stops where the platform refuses.
    const auto r = qelcu_test::run_command(std::string("(ulimit -v 3000000; QELCU_HOST_THREADS=4096 ") + QELCU_SELFCHECK_EXE +
                                           " test_cuarray 2>&1)");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = qelcu_test::split_lines(r.output);
    // One notice and three lines of program output. Stderr is merged into stdout by the command,
    // so both arrive in r.output.
    ASSERT_EQ(lines.size(), 4u) << r.output;
    EXPECT_EQ(lines[0].rfind("qelcu host runtime: could start only ", 0), 0u) << lines[0];
    // How many threads start depends on the machine, so only the text around that number is
    // compared.
    EXPECT_NE(lines[0].find(" of 4096 worker threads ("), std::string::npos) << lines[0];
    // The 1 skips the newline after the notice. The rest must match exactly, so running on fewer
    // threads may not change the results; 4950 is the sum of 0 to 99.
    EXPECT_EQ(r.output.substr(lines[0].size() + 1), "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}
#endif

TEST(HostRuntimeSettings, WorkerCountVariableIsCheckedBeforeAnyWork)
{
    const char* saved = std::getenv("QELCU_HOST_THREADS");
    // Copied at once, because the setenv calls below may invalidate the pointer that getenv
    // returned.
    const std::string keep = saved != nullptr ? saved : "";
    struct Case { const char* value; bool accepted; };
    // Only plain digits from 1 to 4096 pass. Both ends and their outer neighbours are listed, then
    // blanks, signs, an exponent and a number too large for 64 bits. A variable set to an empty
    // string is refused, whereas an unset one is accepted.
    const Case cases[] = {
        {"1", true},    {"16", true},   {"4096", true}, {"abc", false}, {"0", false},   {"-3", false},
        {"1e3", false}, {"", false},    {"4097", false}, {" 4", false}, {"4 ", false}, {"+4", false},
        {"99999999999999999999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.value + "'");
        setenv("QELCU_HOST_THREADS", c.value, 1);
        // The old text shows that an accepted value clears the message instead of leaving it as it
        // was.
        std::string error = "stale";
        const int status = qelcu_runtime_check(error);
        if (c.accepted) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(status, 2);
            EXPECT_EQ(error, std::string("QELCU_HOST_THREADS must be a worker count from 1 to 4096, not '") +
                                 c.value + "'");
        }
    }
    unsetenv("QELCU_HOST_THREADS");
    std::string error;
    EXPECT_EQ(qelcu_runtime_check(error), 0) << "unset: every hardware thread";
    // Puts the caller's setting back from the copy. If there was none, the variable stays unset,
    // as it was before.
    if (saved != nullptr)
        setenv("QELCU_HOST_THREADS", keep.c_str(), 1);
}

} // namespace
