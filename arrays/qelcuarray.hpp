// cuarray<T>: a resizable host array of plain values with an optional device-side copy.
// The device-side copy is a record of the same type in device memory whose data pointer holds
// the address of a device buffer with a copy of the elements.
#pragma once

#include "../qelcu_constants.hpp"

#include <new>

namespace qelcuda {

template <typename T>
class cuarray {
public:
    int length;
    T* data;

    __host__ __device__ cuarray();
    __host__ __device__ ~cuarray();

    cuarray(const cuarray&) = delete;
    cuarray& operator=(const cuarray&) = delete;

    // Changes the number of elements to n, keeping the leading ones; new ones are T().
    // Throws the standard allocation exceptions (n < 0 first empties the array). The storage
    // comes from qelcu_host_new, so the runtime's allocation failure switch reaches it.
    void resize(int n);

    // Replaces the device-side copy held in *dptr by a fresh one made from this array.
    // Returns qelcu_success, or -1 .. -4 naming the failed step.
    int _device_send_overwrite(cuarray<T>** dptr);

    // Releases the device-side copy held in *dptr and nulls *dptr.
    void _device_free(cuarray<T>** dptr);
};

template <typename T>
__host__ __device__ cuarray<T>::cuarray() : length(0), data(nullptr)
{
}

template <typename T>
__host__ __device__ cuarray<T>::~cuarray()
{
    // On the device this releases to the device heap, on the host to the host allocator.
    if (data != nullptr) {
        delete[] data;
        data = nullptr;
    }
    length = 0;
}

template <typename T>
void cuarray<T>::resize(int n)
{
    if (n == length)
        return;
    if (n <= 0) {
        if (data != nullptr) {
            delete[] data;
            data = nullptr;
        }
        length = 0;
        // A zero-length block; a negative n throws std::bad_array_new_length, leaving the array empty.
        data = new T[n];
        return;
    }
    T* fresh = qelcu_host_new<T>(static_cast<size_t>(n));
    if (fresh == nullptr)
        throw std::bad_alloc();
    const T def = T();
    if (data == nullptr) {
        for (int i = 0; i < n; ++i)
            fresh[i] = def;
    } else {
        const int keep = length < n ? length : n;
        for (int i = 0; i < keep; ++i)
            fresh[i] = data[i];
        for (int i = keep; i < n; ++i)
            fresh[i] = def;
        delete[] data;
    }
    data = fresh;
    length = n;
}

template <typename T>
void cuarray<T>::_device_free(cuarray<T>** dptr)
{
    if (*dptr == nullptr)
        return;
    cuarray<T> record;
    cudaMemcpy(&record, *dptr, sizeof(cuarray<T>), cudaMemcpyDeviceToHost);
    if (record.data != nullptr) {
        cudaFree(record.data);
        record.data = nullptr;
    }
    record.length = 0;
    cudaFree(*dptr);
    *dptr = nullptr;
}

template <typename T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr)
{
    _device_free(dptr);
    // The temporary describes device memory it does not own: it is reset before it goes out of
    // scope so that its destructor never hands a device address to the host allocator.
    cuarray<T> record;
    int status = qelcu_success;
    if (length >= 0 && data != nullptr) {
        if (cudaMalloc(reinterpret_cast<void**>(dptr), sizeof(cuarray<T>)) != cudaSuccess) {
            status = -1;
        } else if (cudaMalloc(reinterpret_cast<void**>(&record.data),
                              static_cast<size_t>(length) * sizeof(T)) != cudaSuccess) {
            // Leave an empty record behind, so that a later _device_free releases it cleanly
            // instead of freeing whatever the uninitialised record pointed at.
            record.data = nullptr;
            cudaMemcpy(*dptr, &record, sizeof(cuarray<T>), cudaMemcpyHostToDevice);
            status = -2;
        } else {
            record.length = length;
            cudaMemcpy(*dptr, &record, sizeof(cuarray<T>), cudaMemcpyHostToDevice);
            if (cudaMemcpy(record.data, data, static_cast<size_t>(length) * sizeof(T),
                           cudaMemcpyHostToDevice) != cudaSuccess)
                status = -3;
        }
    } else {
        if (cudaMalloc(reinterpret_cast<void**>(dptr), sizeof(cuarray<T>)) != cudaSuccess)
            status = -4;
        else
            cudaMemcpy(*dptr, &record, sizeof(cuarray<T>), cudaMemcpyHostToDevice);
    }
    record.length = 0;
    record.data = nullptr;
    return status;
}

// Self-check for float arrays: sums an array on the device.
__global__ void test_cuarray_sum_kf(cuarray<float>* darr, float* dsum);
float test_cuarray_sum(cuarray<float>* arr);
void test_cuarray();

} // namespace qelcuda
