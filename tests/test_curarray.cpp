// curarray<T>: the host side, push and pull against the device mirror, refusals, device
// handling, failing device allocations and the self-check.
#include "test_support.hpp"

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "arrays/qelcurarray.hpp"

namespace {

using qelcuda::curarray;
using qelcu_test::capture_stdout;
using qelcu_test::DeviceMemoryGuard;

// What the mirror holds, read back through the runtime.
struct Mirror {
    // The starting values -2 and -1 are neither a usable device number nor a possible count.
    int device = -2;
    bool devptr_null = false;
    bool hostarrays_null = false;
    int N = -1;
    std::vector<int> lengths;
    std::vector<int*> devarrays;
    std::vector<std::vector<int>> data; // empty for a null sub-array
};

// Reads in dependency order: the record first, then the two arrays it points to, then each
// non-null sub-array. q->devptr must name a live mirror. The sizes come from the record's own N,
// so a record with a wrong N would make these copies run past the arrays behind it.
Mirror read_mirror(const curarray<int>* q)
{
    Mirror m;
    // A full curarray<int> serves as the landing buffer for the raw bytes, which is why its fields
    // have to be reset before it goes out of scope.
    curarray<int> rec;
    EXPECT_EQ(cudaMemcpy(&rec, q->devptr, sizeof rec, cudaMemcpyDeviceToHost), cudaSuccess);
    m.device = rec.device;
    m.devptr_null = rec.devptr == nullptr;
    m.hostarrays_null = rec.hostarrays == nullptr;
    m.N = rec.N;
    m.lengths.resize(rec.N);
    m.devarrays.resize(rec.N);
    // rec.lengths and rec.devarrays are device addresses, so their contents are fetched with
    // cudaMemcpy and not dereferenced here.
    EXPECT_EQ(cudaMemcpy(m.lengths.data(), rec.lengths, rec.N * sizeof(int), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpy(m.devarrays.data(), rec.devarrays, rec.N * sizeof(int*), cudaMemcpyDeviceToHost),
              cudaSuccess);
    m.data.resize(rec.N);
    for (int j = 0; j < rec.N; ++j) {
        // A null sub-array leaves data[j] empty, which compares equal to what host_data returns
        // for a null host sub-array.
        if (m.devarrays[j] == nullptr)
            continue;
        m.data[j].resize(m.lengths[j]);
        // The registry refuses a copy that runs past the allocation: the buffer really holds
        // the mirrored length.
        EXPECT_EQ(cudaMemcpy(m.data[j].data(), m.devarrays[j], m.lengths[j] * sizeof(int),
                             cudaMemcpyDeviceToHost),
                  cudaSuccess)
            << "sub-array " << j;
    }
    // The copy names device memory: empty it before its destructor runs.
    rec.device = -1;
    rec.devptr = nullptr;
    rec.N = 0;
    rec.lengths = nullptr;
    rec.hostarrays = nullptr;
    rec.devarrays = nullptr;
    return m;
}

// Copies the elements out, so the result stays valid after a later resize or pull replaces the
// storage. The length used is the host's, which may differ from the mirror's until the next push
// or pull.
std::vector<int> host_data(const curarray<int>* q, int j)
{
    if (q->hostarrays[j] == nullptr)
        return {};
    return std::vector<int>(q->hostarrays[j], q->hostarrays[j] + q->lengths[j]);
}

// The mirror agrees with the host on every length, device address and element.
void expect_in_step(const curarray<int>* q)
{
    // A fatal assertion leaves just this helper; the calling test carries on with its next
    // statement.
    ASSERT_NE(q->devptr, nullptr);
    const Mirror m = read_mirror(q);
    EXPECT_EQ(m.device, q->device);
    // The mirror's record does not carry the host-side pointers: its own devptr and hostarrays are
    // null, while its device matches the host's.
    EXPECT_TRUE(m.devptr_null);
    EXPECT_TRUE(m.hostarrays_null);
    // Fatal because the loop runs to the host's N and indexes vectors sized by the mirror's N.
    ASSERT_EQ(m.N, q->N);
    for (int j = 0; j < q->N; ++j) {
        EXPECT_EQ(m.lengths[j], q->lengths[j]) << "sub-array " << j;
        EXPECT_EQ(m.devarrays[j], q->devarrays[j]) << "sub-array " << j;
        EXPECT_EQ(m.data[j], host_data(q, j)) << "sub-array " << j;
        // Null and zero length go together on both sides: a sub-array has storage exactly when it
        // has elements.
        EXPECT_EQ(q->hostarrays[j] == nullptr, q->lengths[j] == 0) << "sub-array " << j;
        EXPECT_EQ(q->devarrays[j] == nullptr, q->lengths[j] == 0) << "sub-array " << j;
    }
}

// Owns one array per test. live_before_, the baseline of the leak checks below, is inherited from
// the guard.
class Curarray : public DeviceMemoryGuard {
protected:
    void TearDown() override
    {
        // The array goes first, so its device memory is already released when the base class's
        // TearDown runs. A test that has deleted q itself leaves null here, and deleting null does
        // nothing.
        delete q;
        q = nullptr;
        DeviceMemoryGuard::TearDown();
    }

    // A mirrored array with the given sub-array lengths, element i of sub-array j = 100 j + i.
    void make(const std::vector<int>& lengths)
    {
        // The mirror is built here, while the sub-arrays are still empty, and the resizes below
        // change the host alone. After make({3, 0, 2}) the mirror's lengths are still 0, 0, 0, so
        // a test needs a push or curarray_device_new before the two sides agree. The old value of
        // q is overwritten, so loops delete the previous array first.
        qelcuda::curarray_new(&q, static_cast<int>(lengths.size()));
        ASSERT_NE(q, nullptr);
        for (int j = 0; j < q->N; ++j) {
            q->resize_array(j, lengths[j]);
            for (int i = 0; i < lengths[j]; ++i)
                q->hostarrays[j][i] = 100 * j + i;
        }
    }

    // A test that deletes q must also set it to null, or TearDown would delete it a second time.
    curarray<int>* q = nullptr;
};

TEST_F(Curarray, NewMakesEmptySubarraysAndTheirMirror)
{
    // Zero-sized device arrays are null and take no allocation.
    struct Case { int N; long long allocations; };
    // With N = 0 just the record is allocated. Otherwise there are three allocations: lengths,
    // pointer array and record. 100 empty sub-arrays therefore cost no more than one.
    for (Case c : {Case{0, 1}, Case{1, 3}, Case{100, 3}}) {
        SCOPED_TRACE(c.N);
        qelcuda::curarray_new(&q, c.N);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->device, 0);
        EXPECT_EQ(q->N, c.N);
        EXPECT_EQ(qelcu_host::live_allocations() - live_before_, c.allocations);
        for (int j = 0; j < c.N; ++j) {
            EXPECT_EQ(q->lengths[j], 0);
            EXPECT_EQ(q->hostarrays[j], nullptr);
            EXPECT_EQ(q->devarrays[j], nullptr);
        }
        expect_in_step(q);
        delete q;
        q = nullptr;
        // Destroying the array takes its mirror along, so each round ends at the baseline.
        EXPECT_EQ(qelcu_host::live_allocations(), live_before_);
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Curarray, NewWithAFailingHostAllocationKeepsNothing)
{
    curarray<int> other;
    curarray<int>* p = &other; // must be overwritten with null, not written through
    const long long calls = qelcu_host::allocation_calls();
    // A count of -1 makes the array new expression throw. The exception reaches the caller, and p
    // has already been set to null by then.
    EXPECT_THROW(qelcuda::curarray_new(&p, -1), std::bad_array_new_length);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(qelcu_host::allocation_calls(), calls) << "no mirror is attempted";
    qelcuda::curarray_new<int>(nullptr, 3); // nowhere to put the record: nothing happens
    EXPECT_EQ(qelcu_host::allocation_calls(), calls);
}

TEST_F(Curarray, ResizeArrayKeepsGrowsShrinksAndEmpties)
{
    // Element values follow from make: sub-array 3 starts as 300, 301, 302. Growth fills the new
    // tail with zeros, and a shrink moves to new storage just as growth does.
    struct Case { int from; int n; std::vector<int> expect; bool same_storage; };
    const Case cases[] = {
        {3, 3, {300, 301, 302}, true},
        {3, 5, {300, 301, 302, 0, 0}, false},
        {3, 2, {300, 301}, false},
        {3, 0, {}, false},
        {0, 4, {0, 0, 0, 0}, false},
        {0, 0, {}, true},
        {3, -1, {300, 301, 302}, true}, // a negative length changes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.n);
        make({0, 0, 0, c.from});
        const Mirror before = read_mirror(q);
        // Kept for comparing addresses; it is not dereferenced after the resize, which may have
        // freed it.
        int* old = q->hostarrays[3];
        q->resize_array(3, c.n);
        EXPECT_EQ(q->lengths[3], static_cast<int>(c.expect.size()));
        EXPECT_EQ(host_data(q, 3), c.expect);
        EXPECT_EQ(q->hostarrays[3] == nullptr, c.expect.empty());
        // For 0 -> 0 both pointers are null and count as the same storage; for 3 -> 0 a real
        // address becomes null.
        EXPECT_EQ(q->hostarrays[3] == old, c.same_storage);
        const Mirror after = read_mirror(q);
        EXPECT_EQ(after.lengths, before.lengths) << "the mirror waits for a push";
        EXPECT_EQ(after.devarrays, before.devarrays);
        delete q;
        q = nullptr;
    }
}

TEST_F(Curarray, ResizeArrayIgnoresSubarraysOutsideTheArray)
{
    make({2, 1});
    // Valid indices are 0 and 1, so -1 and 2 lie just outside on either side and 1000 lies far
    // outside.
    for (int j : {-1, 2, 1000})
        q->resize_array(j, 4);
    EXPECT_EQ(host_data(q, 0), (std::vector<int>{0, 1}));
    EXPECT_EQ(host_data(q, 1), (std::vector<int>{100}));
}

TEST_F(Curarray, PushWithoutLengthChangesCopiesAndReallocatesNothing)
{
    make({5, 0, 3, 1});
    // This first push does allocate, because the mirror from make still has zero lengths. Only
    // after it does a push have nothing to reallocate.
    ASSERT_EQ(qelcuda::curarray_push(q), qelcuda::qelcu_success);
    expect_in_step(q);
    // A copy of the address table, since the push could rewrite q->devarrays in place.
    const std::vector<int*> addresses(q->devarrays, q->devarrays + q->N);
    // The last element of the first sub-array and the sole element of the last one: the far ends
    // of what the push has to copy.
    q->hostarrays[0][4] = -1;
    q->hostarrays[3][0] = -2;
    // The two counters differ: allocation_calls includes host scratch arrays, while
    // live_allocations does not include the array's host storage. It returns to live_before_ after
    // curarray_device_delete although the host data is still held.
    const long long calls = qelcu_host::allocation_calls();
    const long long live = qelcu_host::live_allocations();
    const std::string out = capture_stdout([&] { qelcuda::curarray_push(q); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(qelcu_host::allocation_calls() - calls, 2) << "the two host scratch arrays only";
    EXPECT_EQ(qelcu_host::live_allocations(), live);
    EXPECT_EQ(std::vector<int*>(q->devarrays, q->devarrays + q->N), addresses);
    expect_in_step(q); // the new values arrived
}

TEST_F(Curarray, PushAfterLengthChangesReallocatesOnlyThoseSubarrays)
{
    // Sub-arrays 0, 3, 5 and 7 are left alone below as controls, so buffers on both sides of the
    // changed ones must survive.
    make({5, 5, 5, 5, 5, 5, 0, 5});
    ASSERT_EQ(qelcuda::curarray_push(q), qelcuda::qelcu_success);
    const std::vector<int*> before(q->devarrays, q->devarrays + q->N);
    q->resize_array(1, 7); // grows
    q->resize_array(2, 3); // shrinks
    q->resize_array(4, 0); // empties
    q->resize_array(6, 2); // fills an empty one
    q->hostarrays[6][1] = 61;
    const long long calls = qelcu_host::allocation_calls();
    const long long live = qelcu_host::live_allocations();
    ASSERT_EQ(qelcuda::curarray_push(q), qelcuda::qelcu_success);
    // Sub-array 4 is missing from the count because emptying it frees a buffer and allocates none.
    EXPECT_EQ(qelcu_host::allocation_calls() - calls, 2 + 3) << "host scratch, then sub-arrays 1, 2 and 6";
    EXPECT_EQ(qelcu_host::live_allocations() - live, 0) << "1 and 2 replaced, 4 released, 6 added";
    for (int j : {0, 3, 5, 7})
        EXPECT_EQ(q->devarrays[j], before[j]) << "sub-array " << j << " kept its buffer";
    EXPECT_EQ(q->devarrays[4], nullptr);
    EXPECT_NE(q->devarrays[6], nullptr);
    expect_in_step(q);
    // The five old values come from make; the two zeros are the tail that resize_array filled on
    // the host and the push carried over.
    EXPECT_EQ(read_mirror(q).data[1], (std::vector<int>{100, 101, 102, 103, 104, 0, 0}));
}

TEST_F(Curarray, PullBringsBackWhatAKernelWrote)
{
    // Lengths cycle 0, 1, 2, 3, so sub-arrays 0, 4 and 8 are empty and the kernel and the pull
    // both meet null sub-arrays.
    std::vector<int> lengths;
    for (int j = 0; j < 11; ++j)
        lengths.push_back(j % 4);
    make(lengths);
    ASSERT_EQ(qelcuda::curarray_push(q), qelcuda::qelcu_success);
    const std::vector<int*> host_before(q->hostarrays, q->hostarrays + q->N);
    // Fewer threads than sub-arrays, so the kernel strides.
    qelcu_launch(qelcuda::test_qelcurarray1_kf1, 2, 2, q->devptr);
    // The kernel runs asynchronously: its writes and errors can be relied on only after this wait.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::string out = capture_stdout([&] { EXPECT_EQ(qelcuda::curarray_pull(q), qelcuda::qelcu_success); });
    EXPECT_EQ(out, "");
    for (int j = 0; j < q->N; ++j) {
        SCOPED_TRACE(j);
        std::vector<int> expect;
        // The kernel stores the element index k, whereas make stored 100 j + k. Sub-array 5, of
        // length 1, must change from 500 to 0, so stale host data would show.
        for (int k = 0; k < j % 4; ++k)
            expect.push_back(k);
        EXPECT_EQ(host_data(q, j), expect);
        EXPECT_EQ(q->hostarrays[j], host_before[j]) << "same lengths: host storage kept";
        if (j % 4 == 0) {
            EXPECT_EQ(q->hostarrays[j], nullptr);
            EXPECT_EQ(q->devarrays[j], nullptr);
        }
    }
    expect_in_step(q);
}

TEST_F(Curarray, PullTakesTheDeviceLengthsOverUnpushedHostChanges)
{
    make({4, 4, 0, 4});
    ASSERT_EQ(qelcuda::curarray_push(q), qelcuda::qelcu_success);
    // One change of each kind, none of them pushed: sub-array 0 grows, 1 is emptied, 2 is filled
    // and 3 keeps its length but gets a new value.
    q->resize_array(0, 6);
    q->resize_array(1, 0);
    q->resize_array(2, 3);
    q->hostarrays[3][0] = -5; // same length: simply overwritten
    // The mirror still has lengths 4, 4, 0, 4, and the pull restores exactly these: it shrinks 0,
    // allocates 1 again and frees 2.
    ASSERT_EQ(qelcuda::curarray_pull(q), qelcuda::qelcu_success);
    EXPECT_EQ(host_data(q, 0), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(host_data(q, 1), (std::vector<int>{100, 101, 102, 103}));
    EXPECT_EQ(q->lengths[2], 0);
    EXPECT_EQ(q->hostarrays[2], nullptr);
    EXPECT_EQ(host_data(q, 3), (std::vector<int>{300, 301, 302, 303}));
    expect_in_step(q);
}

TEST_F(Curarray, DeviceNewRebuildsTheMirrorAndDeviceDeleteReleasesIt)
{
    make({3, 0, 2});
    EXPECT_EQ(read_mirror(q).lengths, (std::vector<int>{0, 0, 0})) << "built before the resizes";
    const long long live = qelcu_host::live_allocations();
    qelcuda::curarray_device_new(q); // replaces the existing mirror
    // The old mirror held 3 allocations with all sub-arrays empty. The new one holds those 3 plus
    // buffers for sub-arrays 0 and 2, which makes 5, a difference of 2.
    EXPECT_EQ(qelcu_host::live_allocations() - live, 2) << "two sub-arrays more, nothing leaked";
    expect_in_step(q);

    // Both rounds must report success and leave the same state, so deleting a mirror may be
    // repeated.
    for (int round = 0; round < 2; ++round) { // a second delete finds no mirror
        EXPECT_EQ(qelcuda::curarray_device_delete(q), qelcuda::qelcu_success);
        EXPECT_EQ(q->device, -1);
        EXPECT_EQ(q->devptr, nullptr);
        EXPECT_EQ(q->devarrays[0], nullptr);
        EXPECT_EQ(qelcu_host::live_allocations(), live_before_);
        EXPECT_EQ(host_data(q, 2), (std::vector<int>{200, 201})) << "the host side stays";
    }
    // Rebuilding also works from the state without a mirror and takes device from -1 back to 0.
    qelcuda::curarray_device_new(q);
    EXPECT_EQ(q->device, 0);
    expect_in_step(q);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Curarray, PushAndPullRefuseAnArrayWithoutAMirror)
{
    make({2, 3});
    qelcuda::curarray_device_delete(q);
    // Default-constructed, so it never had a mirror, unlike q, which has lost one. Both must be
    // refused with the same message.
    curarray<int> fresh;
    struct Case { curarray<int>* array; int (*op)(curarray<int>*); const char* message; };
    const Case cases[] = {
        {q, qelcuda::curarray_push<int>, "curarray_push: the array has no device mirror\n"},
        {q, qelcuda::curarray_pull<int>, "curarray_pull: the array has no device mirror\n"},
        {&fresh, qelcuda::curarray_push<int>, "curarray_push: the array has no device mirror\n"},
        {&fresh, qelcuda::curarray_pull<int>, "curarray_pull: the array has no device mirror\n"},
    };
    for (const Case& c : cases) {
        // The refusal comes before the scratch arrays are allocated, so even the count of attempts
        // must not move.
        const long long calls = qelcu_host::allocation_calls();
        int status = 0;
        EXPECT_EQ(capture_stdout([&] { status = c.op(c.array); }), c.message);
        EXPECT_EQ(status, qelcuda::qelcu_failure);
        EXPECT_EQ(qelcu_host::allocation_calls(), calls);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
    EXPECT_EQ(host_data(q, 1), (std::vector<int>{100, 101, 102}));
    EXPECT_EQ(q->devarrays[1], nullptr);
    // A null array is refused through the return value as well.
    EXPECT_EQ(qelcuda::curarray_push<int>(nullptr), qelcuda::qelcu_failure);
    EXPECT_EQ(qelcuda::curarray_pull<int>(nullptr), qelcuda::qelcu_failure);
}

TEST_F(Curarray, PushAndPullRefuseAMirrorWithAnotherCount)
{
    make({2, 3, 1});
    ASSERT_EQ(qelcuda::curarray_push(q), qelcuda::qelcu_success);
    // Make the mirror's record claim 7 sub-arrays.
    void* count = reinterpret_cast<char*>(q->devptr) + offsetof(curarray<int>, N);
    const int seven = 7, three = 3;
    // Only N is changed; the lengths and pointer arrays on the device still have three entries.
    ASSERT_EQ(cudaMemcpy(count, &seven, sizeof seven, cudaMemcpyHostToDevice), cudaSuccess);
    // Host changes that would show if either call went ahead: a push would reallocate sub-array 0
    // and send the -1, and a pull would shrink sub-array 0 back to 2.
    q->resize_array(0, 5);
    q->hostarrays[1][0] = -1;
    const long long calls = qelcu_host::allocation_calls();
    int status = 0;
    EXPECT_EQ(capture_stdout([&] { status = qelcuda::curarray_push(q); }),
              "curarray_push: the device record has N=7, the host has N=3\n");
    EXPECT_EQ(status, qelcuda::qelcu_failure);
    EXPECT_EQ(capture_stdout([&] { status = qelcuda::curarray_pull(q); }),
              "curarray_pull: the device record has N=7, the host has N=3\n");
    EXPECT_EQ(status, qelcuda::qelcu_failure);
    // The count spans both calls. The push stops at the N check before allocating its scratch
    // arrays, so both attempts belong to the pull.
    EXPECT_EQ(qelcu_host::allocation_calls() - calls, 2) << "the pull's host scratch, nothing on the device";
    EXPECT_EQ(host_data(q, 0), (std::vector<int>{0, 1, 0, 0, 0})) << "pull left the host alone";
    // The true count must be back before read_mirror, which would otherwise copy seven entries
    // from three-entry arrays.
    ASSERT_EQ(cudaMemcpy(count, &three, sizeof three, cudaMemcpyHostToDevice), cudaSuccess);
    const Mirror m = read_mirror(q);
    EXPECT_EQ(m.lengths, (std::vector<int>{2, 3, 1})) << "push left the mirror alone";
    // The element is still 101's neighbour 100 and not the host's -1, so no data was sent before
    // the refusal.
    EXPECT_EQ(m.data[1], (std::vector<int>{100, 101, 102}));
}

TEST_F(Curarray, OperationsSwitchToTheArraysDeviceAndReportAMissingOne)
{
    make({2});
    ASSERT_EQ(qelcuda::curarray_push(q), qelcuda::qelcu_success);
    // Just the host record is altered; the mirror itself stays allocated on device 0.
    q->device = 1; // this machine has device 0 only
    q->hostarrays[0][0] = 42;
    EXPECT_EQ(capture_stdout([&] { qelcuda::curarray_push(q); }),
              "curarray_push cuda error: :invalid device ordinal\n");
    EXPECT_EQ(capture_stdout([&] { qelcuda::curarray_pull(q); }), "dbg1 :invalid device ordinal\n");
    // Taken after the two failed calls. The drop of 4 below (lengths, pointer array, record and
    // one sub-array) shows that neither of them had released the mirror, unlike a push that fails
    // in an allocation.
    const long long live = qelcu_host::live_allocations();
    qelcuda::curarray_device_delete(q);
    // The failed device selection is left as the pending error. Reading it here also resets it.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(qelcu_host::live_allocations() - live, -4) << "the mirror is released all the same";
    // Starts at a value that is not a device, so the check for 0 cannot pass unless the call fills
    // it in.
    int device = -1;
    EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 0) << "the caller's device is restored";
}

TEST_F(Curarray, DestroyingAnArrayWithoutAMirrorSelectsNoDevice)
{
    { curarray<int> fresh; }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    make({3, 1});
    // From here device is -1. If the destructor tried to select that device, the error would still
    // be pending at the check after the delete.
    qelcuda::curarray_device_delete(q);
    delete q;
    q = nullptr;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    make({3, 1});
    delete q; // with its mirror
    q = nullptr;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Curarray, AFailedDeviceAllocationInDeviceNewLeavesNoMirror)
{
    // Allocations of the rebuild: lengths, sub-arrays 0 and 2, pointer array, record.
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        // Sub-array 1 is empty and needs no allocation, which is why five allocations cover the
        // whole rebuild.
        make({2, 0, 4});
        const long long live = qelcu_host::live_allocations();
        // Makes the k-th allocation from here on fail; 0 turns this off again. It is armed after
        // make, whose own allocations would otherwise be counted.
        qelcu_host::fail_allocation(k);
        qelcuda::curarray_device_new(q);
        qelcu_host::fail_allocation(0);
        // curarray_device_new leaves the error for its caller to read, whereas a failed push
        // prints it and leaves none pending.
        EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
        EXPECT_EQ(q->device, -1);
        EXPECT_EQ(q->devptr, nullptr);
        for (int j = 0; j < q->N; ++j)
            EXPECT_EQ(q->devarrays[j], nullptr);
        // live was taken with the old mirror in place, whose 3 allocations are lengths, pointer
        // array and record. They are gone whichever step of the rebuild failed.
        EXPECT_EQ(qelcu_host::live_allocations(), live - 3) << "the old mirror went, nothing new stayed";
        EXPECT_EQ(host_data(q, 2), (std::vector<int>{200, 201, 202, 203}));
        qelcuda::curarray_device_new(q); // and a later rebuild succeeds
        expect_in_step(q);
        delete q;
        q = nullptr;
    }
}

// What a pull prints and returns on an array whose failed push released the mirror.
void expect_pull_refused(curarray<int>* q)
{
    int status = 0;
    EXPECT_EQ(capture_stdout([&] { status = qelcuda::curarray_pull(q); }),
              "curarray_pull: the array has no device mirror\n");
    EXPECT_EQ(status, qelcuda::qelcu_failure);
}

TEST_F(Curarray, AFailedPushNeverCostsTheHostItsDataAtTheNextPull)
{
    // Allocations of the push: the two host scratch arrays, then device sub-array 0.
    struct Case { int k; const char* message; };
    const Case cases[] = {
        {1, "curarray_push: out of host memory\n"},
        {2, "curarray_push: out of host memory\n"},
        {3, "curarray_push cuda error: :out of memory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        // The new mirror has length 0 for both sub-arrays, so the push has to allocate a buffer
        // for sub-array 0; sub-array 1 stays empty and needs none.
        qelcuda::curarray_new(&q, 2);
        q->resize_array(0, 3);
        for (int i = 0; i < 3; ++i)
            q->hostarrays[0][i] = 40 + i;
        // Armed after the resize, because host sub-array storage counts as an allocation too.
        qelcu_host::fail_allocation(c.k);
        int status = 0;
        EXPECT_EQ(capture_stdout([&] { status = qelcuda::curarray_push(q); }), c.message);
        EXPECT_EQ(status, qelcuda::qelcu_failure);
        qelcu_host::fail_allocation(0);
        EXPECT_EQ(q->devptr, nullptr) << "the partial mirror is released";
        EXPECT_EQ(q->device, -1);
        // Holds for all three cases: even when a host scratch array is what fails, the device
        // mirror is given up.
        EXPECT_EQ(qelcu_host::live_allocations(), live_before_);
        // Had the mirror survived with its old length 0, this pull would have taken that length
        // and freed 40, 41, 42. The refusal is what protects the host data checked next.
        expect_pull_refused(q);
        EXPECT_EQ(q->lengths[0], 3);
        EXPECT_EQ(host_data(q, 0), (std::vector<int>{40, 41, 42}));
        qelcuda::curarray_device_new(q); // a rebuilt mirror carries the host's data
        expect_in_step(q);
        delete q;
        q = nullptr;
    }
}

TEST_F(Curarray, AFailureInTheMiddleOfAPushReleasesEverySubarrayAndKeepsTheHost)
{
    // Four sub-arrays in step, then all four grown: the push reallocates each in turn. Its
    // allocations: two host scratch arrays, then sub-arrays 0 .. 3.
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        make({3, 4, 5, 6});
        ASSERT_EQ(qelcuda::curarray_push(q), qelcuda::qelcu_success);
        std::vector<std::vector<int>> expect;
        for (int j = 0; j < 4; ++j) {
            // The lengths go from 3, 4, 5, 6 to 8, 9, 10, 11, so no sub-array can keep its device
            // buffer.
            q->resize_array(j, 8 + j);
            // Index 7 lies in the newly grown part of each sub-array, so the comparison covers
            // more than the values from make.
            q->hostarrays[j][7] = -j;
            expect.push_back(host_data(q, j));
        }
        // With k = 5, for example, sub-arrays 0 and 1 already have new buffers when the allocation
        // for 2 fails, and 3 still has its old one. The release has to cope with this mixture.
        qelcu_host::fail_allocation(k);
        const std::string out = capture_stdout([&] { qelcuda::curarray_push(q); });
        qelcu_host::fail_allocation(0);
        EXPECT_EQ(out, k <= 2 ? "curarray_push: out of host memory\n" : "curarray_push cuda error: :out of memory\n");
        EXPECT_EQ(q->devptr, nullptr);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(q->devarrays[j], nullptr) << "sub-array " << j;
        EXPECT_EQ(qelcu_host::live_allocations(), live_before_) << "old and new device sub-arrays all released";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        expect_pull_refused(q);
        // A second push does not rebuild the mirror by itself; that takes curarray_device_new.
        EXPECT_EQ(capture_stdout([&] { qelcuda::curarray_push(q); }), "curarray_push: the array has no device mirror\n");
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(host_data(q, j), expect[j]) << "sub-array " << j;

        // Rebuilt, the mirror works as before: a kernel's values come back.
        qelcuda::curarray_device_new(q);
        expect_in_step(q);
        qelcu_launch(qelcuda::test_qelcurarray1_kf1, 2, 2, q->devptr);
        ASSERT_EQ(qelcuda::curarray_pull(q), qelcuda::qelcu_success);
        // Sub-array 3 has 8 + 3 = 11 elements, each holding its index.
        EXPECT_EQ(host_data(q, 3), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        delete q;
        q = nullptr;
    }
}

TEST_F(Curarray, APullThatCannotReallocateASubarrayKeepsItsHostData)
{
    make({2, 3, 0});
    ASSERT_EQ(qelcuda::curarray_push(q), qelcuda::qelcu_success);
    // Unpushed host changes: the pull takes the device's lengths back, sub-arrays 0 and 2 need
    // new host storage. Allocations: two scratch arrays, then sub-array 0's storage.
    q->resize_array(0, 5);
    q->resize_array(2, 1);
    q->hostarrays[2][0] = 7;
    // The length is unchanged, so this sub-array needs no new storage and the pull overwrites the
    // -1 with 100 despite the failure next to it.
    q->hostarrays[1][0] = -1;
    qelcu_host::fail_allocation(3);
    int status = 0;
    EXPECT_EQ(capture_stdout([&] { status = qelcuda::curarray_pull(q); }),
              "curarray_pull: out of host memory, some sub-arrays kept their host data\n");
    EXPECT_EQ(status, qelcuda::qelcu_failure);
    // Sub-array 0 keeps the host's length 5 while the mirror still has 2, so the two sides differ
    // until the next push.
    EXPECT_EQ(host_data(q, 0), (std::vector<int>{0, 1, 0, 0, 0})) << "kept, not freed";
    EXPECT_EQ(host_data(q, 1), (std::vector<int>{100, 101, 102})) << "the others are pulled";
    EXPECT_EQ(q->lengths[2], 0);
    EXPECT_EQ(q->hostarrays[2], nullptr) << "the device's empty sub-array replaced the host's";
    ASSERT_EQ(qelcuda::curarray_push(q), qelcuda::qelcu_success); // and the host's length wins the next push
    expect_in_step(q);
}

// Sizes of the first five sub-arrays, printed twice: after the first round, where each length is
// 5, and after the second, where the length is j % 5.
const char* const self_check_output =
    "test_qelcurarray1:\n"
    "array[0], size 5\narray[1], size 5\narray[2], size 5\narray[3], size 5\narray[4], size 5\n"
    "array[0], size 0\narray[1], size 1\narray[2], size 2\narray[3], size 3\narray[4], size 4\n";

TEST_F(Curarray, SelfCheckPrintsTheSizesAndNothingElse)
{
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = qelcuda::test_qelcurarray1(); }), self_check_output);
    EXPECT_EQ(result, 0);
    // The same check once more as a separate program, which also covers its exit status and
    // everything it prints.
    const auto r = qelcu_test::run_command(std::string(QELCU_SELFCHECK_EXE) + " test_qelcurarray1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, self_check_output);
}

// The self-check's output when its k-th allocation fails. In order: 1-3 build the mirror;
// 4-103 the host sub-arrays (length 5); the first push takes 104-105 (host scratch) and 106-205
// (device sub-arrays), its pull 206-207; the second resizes take 208-287, one per sub-array j with
// j % 5 != 0; the second push 288-289 and 290-369, its pull 370-371; the last pull 372-373.
// A failed push releases the mirror, so the host keeps every size it printed.
std::string self_check_output_failing(int k)
{
    const std::string no_push = "curarray_push: the array has no device mirror\n";
    const std::string no_pull = "curarray_pull: the array has no device mirror\n";
    const std::string oom = "curarray_push cuda error: :out of memory\n";
    const std::string push_host = "curarray_push: out of host memory\n";
    const std::string pull_host = "curarray_pull: out of host memory\n"; // its scratch arrays
    // The sizes expected in the two printouts. A failed host allocation alters one entry at most,
    // and only if it falls on a printed sub-array.
    int first[5] = {5, 5, 5, 5, 5};
    int second[5] = {0, 1, 2, 3, 4};
    // Messages by position: head comes from the first push and pull, before the first sizes;
    // middle from the second push and pull; tail from the last pull, before the second sizes.
    std::string head, middle, tail;
    if (k <= 3) {
        // Without a mirror from the start, both pushes and all three pulls are refused, while the
        // host side still goes through its sizes.
        head = "debug error trap 1: out of memory\n" + no_push + no_pull;
        middle = no_push + no_pull;
        tail = no_pull;
    } else if (k <= 103) {
        // k - 4 is the index of the sub-array whose allocation fails: k = 6 gives 2. From k = 9 on
        // the sub-array is not among the five printed, so the output is the normal one.
        if (k - 4 < 5)
            first[k - 4] = 0; // never allocated: stays empty until the second resize
    } else if (k <= 205) {
        // The failed push releases the mirror, so each later push and pull is refused in turn.
        head = (k <= 105 ? push_host : oom) + no_pull;
        middle = no_push + no_pull;
        tail = no_pull;
    } else if (k <= 207) {
        // A pull that lacks scratch memory leaves the mirror in place, so one message is all that
        // appears and the later calls work.
        head = pull_host;
    } else if (k <= 287) {
        const int m = k - 207; // the m-th sub-array not divisible by 5 keeps length 5
        // Skips one index after every four: m = 4 gives j = 4, m = 5 gives j = 6. So k = 211 means
        // m = 4, and sub-array 4 is printed with size 5 instead of 4.
        const int j = m + (m - 1) / 4;
        if (j < 5)
            second[j] = 5;
    } else if (k <= 369) {
        // The second push fails after the first sizes were printed, so head stays empty and the
        // refusals start with the second pull.
        middle = (k <= 289 ? push_host : oom) + no_pull;
        tail = no_pull;
    } else if (k <= 371) {
        middle = pull_host;
    } else {
        tail = pull_host;
    }
    std::string out = "test_qelcurarray1:\n" + head;
    for (int j = 0; j < 5; ++j)
        out += "array[" + std::to_string(j) + "], size " + std::to_string(first[j]) + "\n";
    out += middle + tail;
    for (int j = 0; j < 5; ++j)
        out += "array[" + std::to_string(j) + "], size " + std::to_string(second[j]) + "\n";
    return out;
}

TEST_F(Curarray, SelfCheckSurvivesEveryFailingAllocationWithoutLeaks)
{
    const long long calls = qelcu_host::allocation_calls();
    capture_stdout([] { qelcuda::test_qelcurarray1(); });
    // Fixes the count that the ranges in self_check_output_failing are built on: 207 through the
    // first pull, 80 for the second resizes, 82 for the second push, then 2 + 2 for the pulls. If
    // the self-check allocates differently, those ranges and this number change together.
    ASSERT_EQ(qelcu_host::allocation_calls() - calls, 373);
    for (int k = 1; k <= 373; ++k) {
        SCOPED_TRACE(k);
        qelcu_host::fail_allocation(k);
        EXPECT_EQ(capture_stdout([] { qelcuda::test_qelcurarray1(); }), self_check_output_failing(k));
        qelcu_host::fail_allocation(0);
        // Checked after each k, so a leak is reported at the allocation whose failure caused it.
        EXPECT_EQ(qelcu_host::live_allocations(), live_before_);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
}

} // namespace
