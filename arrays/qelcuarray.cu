#include "qelcuarray.hpp"

#include <cstdio>

namespace qelcuda {

// One GPU thread walks the whole array, storing the running sum after every element.
__global__ void test_cuarray_sum_kf(cuarray<float>* darr, float* dsum)
{
    *dsum = 0.0f;
    for (int i = 0; i < darr->length; ++i)
        *dsum = *dsum + darr->data[i];
}

float test_cuarray_sum(cuarray<float>* arr)
{
    float result = 0.0f;
    cuarray<float>* darr = nullptr;
    float* dsum = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&dsum), sizeof(float));

    const int res = arr->_device_send_overwrite(&darr);
    std::printf("error: res=%d\n", res);

    // A kernel never runs on a missing buffer; the pending error (if any) is reported instead.
    if (darr != nullptr && dsum != nullptr)
        qelcu_launch(test_cuarray_sum_kf, 1, 1, darr, dsum);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess)
        std::printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));
    else if (darr == nullptr || dsum == nullptr)
        std::printf("test_cuarray_sum Error: %s\n", "device buffer missing");

    cudaMemcpy(&result, dsum, sizeof(float), cudaMemcpyDeviceToHost);
    arr->_device_free(&darr);
    cudaFree(dsum);
    return result;
}

void test_cuarray()
{
    cuarray<float> q1;
    q1.resize(100);
    for (int i = 0; i < 100; ++i)
        q1.data[i] = static_cast<float>(i);
    std::printf("q1.length=%d\n", q1.length);
    std::printf("sum of array: %1.6g\n", static_cast<double>(test_cuarray_sum(&q1)));
}

} // namespace qelcuda
