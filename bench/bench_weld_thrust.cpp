// Thrust's CPU sorts of the weld's keys, for the comparison in bench_weld.cpp. A source of its
// own: CCCL brings the CUDA runtime's declarations where a toolkit is installed, which the host
// runtime's stand-ins may not meet.
#if defined(QELCU_BENCH_THRUST)

#define THRUST_DEVICE_SYSTEM THRUST_DEVICE_SYSTEM_OMP
#include <thrust/sort.h>
#include <thrust/system/cpp/execution_policy.h>
#include <thrust/system/omp/execution_policy.h>
#include <thrust/unique.h>

#include <cstddef>
#include <cstdint>

std::size_t bench_thrust_omp_sort_unique(std::uint64_t* keys, std::size_t n)
{
    thrust::sort(thrust::omp::par, keys, keys + n);
    return (std::size_t)(thrust::unique(thrust::omp::par, keys, keys + n) - keys);
}

std::size_t bench_thrust_cpp_sort_unique(std::uint64_t* keys, std::size_t n)
{
    thrust::sort(thrust::cpp::par, keys, keys + n);
    return (std::size_t)(thrust::unique(thrust::cpp::par, keys, keys + n) - keys);
}

#endif
