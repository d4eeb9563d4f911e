// curarray<T>: a ragged array of N sub-arrays kept on the host and mirrored on one GPU device.
// The mirror is a record of the same type in device memory whose lengths and sub-array pointers
// live on the device, so a kernel walks every sub-array through one pointer. Push makes the
// mirror match the host, pull the host match the mirror. Every operation works on the array's
// device and restores the caller's current device before it returns. Instantiated for int.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

template <typename T>
class curarray {
public:
    int device;          // device holding the mirror; -1 when there is none
    curarray<T>* devptr; // device address of the mirror's record; null on the device side
    int N;               // number of sub-arrays
    int* lengths;        // N lengths (host array on the host, device array in the mirror)
    T** hostarrays;      // N host sub-arrays, null when empty; null in the mirror
    T** devarrays;       // N device sub-array addresses, null when empty

    __host__ __device__ curarray()
        : device(-1), devptr(nullptr), N(0), lengths(nullptr), hostarrays(nullptr),
          devarrays(nullptr)
    {
    }
    // Releases the mirror, then the host side.
    ~curarray();

    curarray(const curarray&) = delete;
    curarray& operator=(const curarray&) = delete;

    // Gives host sub-array j the length n, keeping its leading elements and appending zeros;
    // n = 0 leaves it null. The mirror is not touched until the next push. Nothing happens for
    // a j outside 0 .. N-1, a negative n, or when the host allocation fails.
    void resize_array(int j, int n);
};

// Makes a host record with N empty sub-arrays on the current device and builds its mirror.
// Host allocations throw the standard allocation exceptions; *q is then left null and nothing
// allocated is kept.
template <typename T>
void curarray_new(curarray<T>** q, int N);

// (Re)builds the whole mirror from the host side on the current device. When a device
// allocation fails, the partial mirror is released and the array is left without one.
template <typename T>
void curarray_device_new(curarray<T>* q);

// Host to device: reallocates only the device sub-arrays whose length changed, copies every
// non-empty one. Refuses (with a message) an array without a mirror or whose mirror has another N.
// When an allocation fails the partial mirror is released (the array is left without one, so a
// later pull refuses and the host keeps its data) and the result is qelcu_failure.
template <typename T>
int curarray_push(curarray<T>* q);

// Device to host: reallocates host sub-arrays whose length differs from the device's, copies
// every non-empty one back. Refuses like curarray_push. A host sub-array that cannot be
// reallocated keeps its data and length; the pull then says so and returns qelcu_failure.
template <typename T>
int curarray_pull(curarray<T>* q);

// Releases the mirror; nothing happens when there is none. Afterwards device is -1.
template <typename T>
int curarray_device_delete(curarray<T>* q);

// Self-check: each GPU thread fills its sub-arrays with 0, 1, ..., length - 1.
__global__ void test_qelcurarray1_kf1(curarray<int>* dq);
int test_qelcurarray1();

} // namespace qelcuda
