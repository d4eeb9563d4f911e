#include "weld_passes.hpp"

namespace qelcuda {
namespace weld {

namespace {

// First index of keys[lo .. hi) (increasing) at or above key.
__host__ __device__ inline long lower_bound(const std::uint64_t* keys, long lo, long hi, std::uint64_t key)
{
    while (lo < hi) {
        const long mid = lo + (hi - lo) / 2;
        if (keys[mid] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Index of key in the increasing keys[0 .. n), or -1.
__host__ __device__ inline long find_key(const std::uint64_t* keys, long n, std::uint64_t key)
{
    const long i = lower_bound(keys, 0, n, key);
    return i < n && keys[i] == key ? i : -1;
}

// find_key over the own keys, within the key's bucket.
__host__ __device__ inline long find_own(const weld_lookup& l, std::uint64_t key)
{
    if (l.nown == 0 || key < l.dir.base)
        return -1;
    const std::uint64_t b = (key - l.dir.base) >> l.dir.shift;
    if (b >= (std::uint64_t)l.dir.nbuckets)
        return -1;
    const long hi = l.dir.start[b + 1];
    const long i = lower_bound(l.own, l.dir.start[b], hi, key);
    return i < hi && l.own[i] == key ? i : -1;
}

__host__ __device__ inline std::uint32_t vertex_number(const weld_lookup& l, std::uint64_t key, int* missing)
{
    long i = find_own(l, key);
    if (i >= 0)
        return (std::uint32_t)(l.first_own + (std::uint64_t)i);
    i = find_key(l.border, l.nborder, key);
    if (i >= 0)
        return (std::uint32_t)(l.first_border + (std::uint64_t)i);
    *missing = 1;
    return 0xffffffffu;
}

} // namespace

__global__ void weld_directory_kf(const std::uint64_t* keys, long n, std::uint64_t base, int shift, long nbuckets,
                                  long* start)
{
    const long first = qelcu_batch_first();
    const int size = qelcu_batch_size();
    const long stride = (long)gridDim.x * (long)blockDim.x;
    for (long b0 = first; b0 <= nbuckets; b0 += stride) {
        const long end = nbuckets + 1 - b0 < (long)size ? nbuckets + 1 : b0 + size;
        for (long b = b0; b < end; ++b)
            start[b] = b == nbuckets ? n : lower_bound(keys, 0, n, base + ((std::uint64_t)b << shift));
    }
}

__global__ void weld_faces_kf(const std::uint64_t* tris, long nfaces, weld_lookup lookup, int outward,
                              std::uint32_t* faces, int* missing)
{
    const long first = qelcu_batch_first();
    const int size = qelcu_batch_size();
    const long stride = (long)gridDim.x * (long)blockDim.x;
    for (long base = first; base < nfaces; base += stride) {
        const long end = nfaces - base < (long)size ? nfaces : base + size;
        for (long t = base; t < end; ++t) {
            const std::uint32_t a = vertex_number(lookup, tris[3 * t], missing);
            const std::uint32_t b = vertex_number(lookup, tris[3 * t + 1], missing);
            const std::uint32_t c = vertex_number(lookup, tris[3 * t + 2], missing);
            faces[3 * t] = outward ? b : a;
            faces[3 * t + 1] = outward ? a : b;
            faces[3 * t + 2] = c;
        }
    }
}

} // namespace weld
} // namespace qelcuda
