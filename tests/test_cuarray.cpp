// cuarray<T>: resize rules, the device-side copy and the self-check.
#include "test_support.hpp"

#include <new>

#include "arrays/qelcuarray.hpp"

namespace {

using qelcuda::cuarray;
using qelcu_test::DeviceMemoryGuard;

TEST(CuarrayResize, KeepsGrowsShrinksAndEmpties)
{
    // A fresh array has length 0 and null data. The steps below share this one object, so each
    // resize starts from the state the previous one left.
    cuarray<int> a;
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);
    a.resize(0);
    EXPECT_EQ(a.data, nullptr) << "resize(0) on a fresh array does nothing";

    a.resize(4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.data[i], 0);
        a.data[i] = i + 1;
    }
    int* same = a.data;
    a.resize(4);
    EXPECT_EQ(a.data, same) << "same length keeps the storage";
    // Growing from 4 to 7 must carry over the four values written above and zero the three new
    // elements.
    a.resize(7);
    const int grown[7] = {1, 2, 3, 4, 0, 0, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(a.data[i], grown[i]);
    a.resize(2);
    ASSERT_EQ(a.length, 2);
    EXPECT_EQ(a.data[0], 1);
    EXPECT_EQ(a.data[1], 2);
    a.resize(0);
    EXPECT_EQ(a.length, 0);
    EXPECT_NE(a.data, nullptr) << "a zero-length block remains until released";
    a.resize(3);
    EXPECT_EQ(a.length, 3);
    EXPECT_EQ(a.data[2], 0);
}

TEST(CuarrayResize, NegativeLengthEmptiesThenThrows)
{
    cuarray<float> a;
    a.resize(5);
    // The length is 5 before this call. The throw must still leave length 0 and null data, so the
    // old elements are gone once the exception is caught.
    EXPECT_THROW(a.resize(-1), std::bad_array_new_length);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);
}

class CuarrayDevice : public DeviceMemoryGuard {};

// Reads the device-side record and its elements back to the host.
std::vector<float> read_device_copy(cuarray<float>* dptr, int* length)
{
    cuarray<float> rec;
    EXPECT_EQ(cudaMemcpy(&rec, dptr, sizeof rec, cudaMemcpyDeviceToHost), cudaSuccess);
    *length = rec.length;
    // A negative length would convert to a huge size_t, so it is clamped to 0 before sizing the
    // vector.
    std::vector<float> v(rec.length > 0 ? rec.length : 0);
    if (rec.data != nullptr && rec.length > 0) {
        EXPECT_EQ(cudaMemcpy(v.data(), rec.data, v.size() * sizeof(float), cudaMemcpyDeviceToHost),
                  cudaSuccess);
    }
    EXPECT_TRUE(rec.length > 0 || rec.data == nullptr);
    // The pointer read back is a device address that the device record still refers to. Clearing
    // it keeps rec, a host array, from leaving scope with it.
    rec.data = nullptr;
    rec.length = 0;
    return v;
}

TEST_F(CuarrayDevice, SendOverwriteReplacesTheCopyWithoutLeaking)
{
    cuarray<float> a;
    a.resize(3);
    a.data[0] = 1.5f;
    a.data[1] = -2.0f;
    a.data[2] = 7.0f;
    cuarray<float>* d = nullptr;
    ASSERT_EQ(a._device_send_overwrite(&d), qelcuda::qelcu_success);
    ASSERT_NE(d, nullptr);
    // Taken after the first send, this count is the baseline for the second: one record and one
    // buffer out, one of each in, so it must not change.
    const long long live = qelcu_host::live_allocations();
    EXPECT_EQ(live - live_before_, 2) << "a record and an element buffer";

    // The host array grows from 3 to 5 with zeros, so element 3 reads back as 0 and element 4 as
    // the 9 set next.
    a.resize(5);
    a.data[4] = 9.0f;
    ASSERT_EQ(a._device_send_overwrite(&d), qelcuda::qelcu_success);
    EXPECT_EQ(qelcu_host::live_allocations(), live) << "the old copy is released first";
    int n = 0;
    const std::vector<float> v = read_device_copy(d, &n);
    ASSERT_EQ(n, 5);
    const float expect[5] = {1.5f, -2.0f, 7.0f, 0.0f, 9.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(v[i], expect[i]);

    a._device_free(&d);
    EXPECT_EQ(d, nullptr);
    a._device_free(&d); // a null device pointer: nothing happens
}

TEST_F(CuarrayDevice, EmptyArraysSendAnEmptyRecord)
{
    cuarray<float> fresh;
    cuarray<float> emptied;
    emptied.resize(4);
    emptied.resize(0); // zero-length block, data not null
    for (cuarray<float>* a : {&fresh, &emptied}) {
        cuarray<float>* d = nullptr;
        ASSERT_EQ(a->_device_send_overwrite(&d), qelcuda::qelcu_success);
        // Starting at -1 shows that the 0 checked below came from the record.
        int n = -1;
        read_device_copy(d, &n);
        EXPECT_EQ(n, 0);
        a->_device_free(&d);
    }
}

TEST_F(CuarrayDevice, FailureCodesNameTheFailedStep)
{
    cuarray<float> a;
    a.resize(10);
    cuarray<float> empty;
    struct Case { cuarray<float>* array; int fail_at; int code; };
    // fail_at picks which allocation of the send fails. The ten-element array gives -1 for its
    // first and -2 for its second; the empty one gives -4 for its first.
    for (Case c : {Case{&a, 1, -1}, Case{&a, 2, -2}, Case{&empty, 1, -4}}) {
        cuarray<float>* d = nullptr;
        qelcu_host::fail_allocation(c.fail_at);
        EXPECT_EQ(c.array->_device_send_overwrite(&d), c.code);
        // Clears the error left by the forced failure, so the later check sees only what
        // _device_free raises.
        cudaGetLastError();
        // Whatever was left behind is released cleanly by _device_free.
        c.array->_device_free(&d);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "case " << c.code;
        EXPECT_EQ(qelcu_host::live_allocations(), live_before_);
    }
}

TEST_F(CuarrayDevice, SelfCheckPrintsLengthStatusAndSum)
{
    const std::string out = qelcu_test::capture_stdout(qelcuda::test_cuarray);
    // 4950 is 0 + 1 + ... + 99, or 99 * 100 / 2.
    EXPECT_EQ(out, "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}

TEST_F(CuarrayDevice, SelfCheckSurvivesMissingDeviceMemory)
{
    cuarray<float> a;
    a.resize(3);
    a.data[0] = 1.0f;
    qelcu_host::fail_allocation(1);
    // Neither -1 nor the true sum of 1 equals the expected 0, so the check proves what the failed
    // call returns.
    float sum = -1.0f;
    const std::string out = qelcu_test::capture_stdout([&] { sum = qelcuda::test_cuarray_sum(&a); });
    EXPECT_EQ(sum, 0.0f);
    EXPECT_NE(out.find("test_cuarray_sum Error: "), std::string::npos) << out;
}

} // namespace
