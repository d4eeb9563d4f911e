#include "function.hpp"

// Four lanes at a time with SSE2 (x86-64 baseline) when the sources are built as C++ for the
// host backend; nvcc builds use the plain code, which gives the same floats.
#if defined(__SSE2__) && !defined(__CUDACC__)
#include <emmintrin.h>
#define QELCU_FIELD_SSE2 1
#endif

namespace qelcuda {
namespace fractallevelset {

__host__ __device__ float main_function(cuvec3f p, main_functionpars& fp)
{
    return -(((p.x * p.x + p.y * p.y) + p.z * p.z) - fp.level);
}

#if defined(QELCU_FIELD_SSE2)

// Four points per vector: lanes hold points 0-3, 4-7, 8-11 and 12, 13, 14, 14. Every lane
// computes -(((x*x + y*y) + z*z) - level) with the operands of main_function in their order.
__host__ __device__ void main_function_cell(const cuvec3f& lo, const cuvec3f& hi, main_functionpars& fp,
                                            float* values)
{
    // (x, y, z, z): the last lane is never used.
    const __m128 L = _mm_setr_ps(lo.x, lo.y, lo.z, lo.z);
    const __m128 U = _mm_setr_ps(hi.x, hi.y, hi.z, hi.z);
    const __m128 M = _mm_mul_ps(_mm_add_ps(L, U), _mm_set1_ps(0.5f));
    const __m128 L2 = _mm_mul_ps(L, L); // lx2 ly2 lz2
    const __m128 U2 = _mm_mul_ps(U, U);
    const __m128 M2 = _mm_mul_ps(M, M);

    const __m128 LUxy = _mm_unpacklo_ps(L2, U2); // lx2 ux2 ly2 uy2
    const __m128 MLxy = _mm_unpacklo_ps(M2, L2); // mx2 lx2 my2 ly2
    const __m128 MUxy = _mm_unpacklo_ps(M2, U2); // mx2 ux2 my2 uy2
    const __m128 MLz = _mm_unpackhi_ps(M2, L2);  // mz2 lz2 . .

    // Corners: x (l u u l), y (l l u u), z l for 0-3 and u for 4-7.
    const __m128 x0 = _mm_shuffle_ps(LUxy, LUxy, _MM_SHUFFLE(0, 1, 1, 0));
    const __m128 y0 = _mm_shuffle_ps(LUxy, LUxy, _MM_SHUFFLE(3, 3, 2, 2));
    const __m128 xy0 = _mm_add_ps(x0, y0);
    const __m128 s0 = _mm_add_ps(xy0, _mm_shuffle_ps(L2, L2, _MM_SHUFFLE(2, 2, 2, 2)));
    const __m128 s1 = _mm_add_ps(xy0, _mm_shuffle_ps(U2, U2, _MM_SHUFFLE(2, 2, 2, 2)));
    // 8-11: x (m m m l), y (m l u m), z m.
    const __m128 x2 = _mm_shuffle_ps(MLxy, MLxy, _MM_SHUFFLE(1, 0, 0, 0));
    const __m128 y2 = _mm_shuffle_ps(MLxy, MUxy, _MM_SHUFFLE(2, 3, 3, 2));
    const __m128 s2 = _mm_add_ps(_mm_add_ps(x2, y2), _mm_shuffle_ps(M2, M2, _MM_SHUFFLE(2, 2, 2, 2)));
    // 12, 13, 14, 14: x (u m m m), y m, z (m l u u).
    const __m128 x3 = _mm_shuffle_ps(MUxy, MUxy, _MM_SHUFFLE(0, 0, 0, 1));
    const __m128 y3 = _mm_shuffle_ps(M2, M2, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z3 = _mm_shuffle_ps(MLz, U2, _MM_SHUFFLE(2, 2, 1, 0));
    const __m128 s3 = _mm_add_ps(_mm_add_ps(x3, y3), z3);

    const __m128 level = _mm_set1_ps(fp.level);
    const __m128 sign = _mm_set1_ps(-0.0f);
    _mm_storeu_ps(values, _mm_xor_ps(_mm_sub_ps(s0, level), sign));
    _mm_storeu_ps(values + 4, _mm_xor_ps(_mm_sub_ps(s1, level), sign));
    _mm_storeu_ps(values + 8, _mm_xor_ps(_mm_sub_ps(s2, level), sign));
    const __m128 f3 = _mm_xor_ps(_mm_sub_ps(s3, level), sign);
    float tail[4];
    _mm_storeu_ps(tail, f3);
    values[12] = tail[0];
    values[13] = tail[1];
    values[14] = tail[2];
}

#else

__host__ __device__ void main_function_cell(const cuvec3f& lo, const cuvec3f& hi, main_functionpars& fp,
                                            float* values)
{
    const float lx = lo.x, ly = lo.y, lz = lo.z;
    const float ux = hi.x, uy = hi.y, uz = hi.z;
    const float mx = (lx + ux) * 0.5f, my = (ly + uy) * 0.5f, mz = (lz + uz) * 0.5f;
    values[0] = main_function(cuvec3f(lx, ly, lz), fp);
    values[1] = main_function(cuvec3f(ux, ly, lz), fp);
    values[2] = main_function(cuvec3f(ux, uy, lz), fp);
    values[3] = main_function(cuvec3f(lx, uy, lz), fp);
    values[4] = main_function(cuvec3f(lx, ly, uz), fp);
    values[5] = main_function(cuvec3f(ux, ly, uz), fp);
    values[6] = main_function(cuvec3f(ux, uy, uz), fp);
    values[7] = main_function(cuvec3f(lx, uy, uz), fp);
    values[8] = main_function(cuvec3f(mx, my, mz), fp);
    values[9] = main_function(cuvec3f(mx, ly, mz), fp);
    values[10] = main_function(cuvec3f(mx, uy, mz), fp);
    values[11] = main_function(cuvec3f(lx, my, mz), fp);
    values[12] = main_function(cuvec3f(ux, my, mz), fp);
    values[13] = main_function(cuvec3f(mx, my, lz), fp);
    values[14] = main_function(cuvec3f(mx, my, uz), fp);
}

#endif

} // namespace fractallevelset
} // namespace qelcuda
