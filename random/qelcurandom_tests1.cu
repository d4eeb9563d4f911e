#include "qelcurandom_tests1.hpp"

#include "../arrays/fwrite_ndarray.hpp"
#include "../arrays/qelcu_util.hpp"
#include "../arrays/qelcuarray.hpp"
#include "qelcurandom1.hpp"
#include "qelcurandom1_dbuff.hpp"
#include "qelcurandom1_hbuff.hpp"

#include <cmath>
#include <cstdio>

namespace qelcuda {
namespace random {

void qelcurand_tests1()
{
    std::printf("Random number generator basic function test:\n");
    rand_seed(1);
    std::printf("from seed 1...\n");
    for (int j = 0; j < 10; ++j)
        std::printf("randui32[%d] = %u\n", j, randui32(nullptr));
    rand_seed(1);
    std::printf("from seed 1...\n");
    for (int j = 0; j < 10; ++j)
        std::printf("randf[%d] = %1.3f\n", j, static_cast<double>(randf(nullptr)));
    rand_seed(0);
    std::printf("from seed 0...\n");
    for (int j = 0; j < 10; ++j)
        std::printf("randf[%d] = %1.3f\n", j, rand(nullptr));
    qelcurand_tests1_randstat1();
    qelcurand_tests1_randstat2();
}

namespace {

constexpr int stat_draws = 100000;

// Running statistics of stat_draws draws: the first draw counts for min and max only, the
// second is only the first previous value.
template <typename Real>
struct running_stats {
    Real min, max, mean, stdev, mindelta, maxdelta;
};

template <typename Real, typename Draw>
running_stats<Real> draw_stats(Draw draw)
{
    const Real first = draw();
    Real prev = draw();
    Real max = first;
    Real min = first;
    Real mindelta = std::fabs(prev - first);
    Real maxdelta = mindelta;
    Real sum = 0;
    Real sumsq = 0;
    for (int i = 0; i < stat_draws; ++i) {
        const Real x = draw();
        const Real d = std::fabs(x - prev);
        prev = x;
        sum += x;
        if (x > max)
            max = x;
        if (d < mindelta)
            mindelta = d;
        if (d > maxdelta)
            maxdelta = d;
        if (x < min)
            min = x;
        sumsq = x * x + sumsq;
    }
    const Real n = static_cast<Real>(stat_draws);
    const Real mean = sum / n;
    const Real stdev = std::sqrt((sumsq - sum * sum / n) / n);
    return {min, max, mean, stdev, mindelta, maxdelta};
}

template <typename Real>
void print_stats(const char* title, const char* const formats[6], const running_stats<Real>& s)
{
    std::printf(title, stat_draws);
    const Real values[6] = {s.min, s.max, s.mean, s.stdev, s.mindelta, s.maxdelta};
    for (int i = 0; i < 6; ++i)
        std::printf(formats[i], static_cast<double>(values[i]));
}

} // namespace

void qelcurand_tests1_randstat1()
{
    rand_seed(2);
    std::printf("from seed %u...\n", 2u);
    const running_stats<float> s = draw_stats<float>([] { return randnf(nullptr); });
    const char* const formats[6] = {"\tmin: %1.3g\n",   "\tmax: %1.3g\n",      "\tmean: %1.3g\n",
                                    "\tstdev: %1.3g\n", "\tmindelta: %1.3g\n", "\tmaxdelta: %1.3g\n"};
    print_stats("Statistics for randnf() N=%d\n", formats, s);
}

void qelcurand_tests1_randstat2()
{
    rand_seed(2);
    std::printf("from seed %u...\n", 2u);
    const running_stats<double> s = draw_stats<double>([] { return randn(nullptr); });
    const char* const formats[6] = {"\tmin: %1.6g\n",   "\tmax: %1.6g\n",      "\tmean: %1.6g\n",
                                    "\tstdev: %1.6g\n", "\tmindelta: %1.6g\n", "\tmaxdelta: %1.6g\n"};
    print_stats("Statistics for randn() N=%d\n", formats, s);
}

namespace {

constexpr int timed_n = 16777216; // 4096 x 4096

void set_timed_shape(cuarray<int>* shape)
{
    shape->resize(2);
    shape->data[0] = 4096;
    shape->data[1] = 4096;
}

// Writes the array as one record and closes the file. A file that could not be opened or written
// in full is reported in a line naming the routine and the path; an incomplete one is removed.
template <typename T>
int write_timed(FILE* fp, const char* routine, const char* path, const cuarray<int>* shape,
                const cuarray<T>* host)
{
    bool written = fwrite_ndarray(fp, shape, host) == qelcu_success;
    if (fp != nullptr) {
        written = std::fclose(fp) == 0 && written;
        if (!written)
            std::remove(path);
    }
    if (written)
        return qelcu_success;
    std::printf("%s error: could not write %s\n", routine, path);
    return qelcu_failure;
}

// A host fill of timed_n elements with the global state.
template <typename T, typename Fill>
int timed_host_fill(const char* routine, const char* path, const char* time_format, const Fill& fill)
{
    FILE* fp = std::fopen(path, "w+b");
    cuarray<int> shape;
    set_timed_shape(&shape);
    cuarray<T> host;
    host.resize(timed_n);
    const double t0 = util::time_msec();
    fill(host.data);
    const double t1 = util::time_msec();
    std::printf(time_format, t1 - t0);
    return write_timed(fp, routine, path, &shape, &host);
}

// A device fill of timed_n elements with the global state, copied to the host afterwards.
template <typename T, typename Fill>
int timed_device_fill(const char* routine, const char* path, const char* time_format, const Fill& fill)
{
    FILE* fp = std::fopen(path, "w+b");
    cuarray<int> shape;
    set_timed_shape(&shape);
    cuarray<T> host;
    host.resize(timed_n);
    T* dbuffer = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&dbuffer), sizeof(T) * static_cast<size_t>(timed_n));
    const double t0 = util::time_msec();
    fill(dbuffer);
    const double t1 = util::time_msec();
    std::printf(time_format, t1 - t0);
    cudaMemcpy(host.data, dbuffer, sizeof(T) * static_cast<size_t>(timed_n), cudaMemcpyDeviceToHost);
    const int status = write_timed(fp, routine, path, &shape, &host);
    cudaFree(dbuffer);
    return status;
}

} // namespace

int qelcurand_tests2()
{
    // Every fill runs, whichever failed before it.
    const int results[4] = {qelcurand_tests2_1(), qelcurand_tests2_2(), qelcurand_tests2_3(), qelcurand_tests2_4()};
    for (int r : results)
        if (r != qelcu_success)
            return qelcu_failure;
    return qelcu_success;
}

int qelcurand_tests2_1()
{
    return timed_host_fill<float>("qelcurand_tests2_1", "../test_scripts/randf_array.bin",
                                  "hbuff_randf execution time: %1.3f msec\n",
                                  [](float* b) { hbuff_randf(b, timed_n, nullptr); });
}

int qelcurand_tests2_2()
{
    return timed_device_fill<float>("qelcurand_tests2_2", "../test_scripts/randf_array2.bin",
                                    "dbuff_randf execution time: %1.3f msec\n",
                                    [](float* d) { dbuff_randf(d, timed_n, nullptr); });
}

int qelcurand_tests2_3()
{
    return timed_host_fill<int>("qelcurand_tests2_3", "../test_scripts/randint_array.bin",
                                "hbuff_randint execution time: %1.3f msec\n",
                                [](int* b) { hbuff_randint(b, timed_n, 0, 10, nullptr); });
}

int qelcurand_tests2_4()
{
    return timed_device_fill<int>("qelcurand_tests2_4", "../test_scripts/randint_array2.bin",
                                  "dbuff_randint execution time: %1.3f msec\n",
                                  [](int* d) { dbuff_randint(d, timed_n, 0, 10, nullptr); });
}

} // namespace random
} // namespace qelcuda
