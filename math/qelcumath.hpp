// Scalar helpers: absolute values, a remainder that is never negative for a positive modulus,
// floor division, NaN-ignoring minimum and maximum, angles in [0, 2pi), azimuth and elevation.
//
// fabs, mod, min and max share their names with functions of the C and standard libraries and of
// the CUDA headers. Call each by its qualified name: qelcuda::fabs, qelcuda::min, ... for these;
// ::fabs, ::fmod, std::fabs, std::min (host) and ::min (device) for the others. Unqualified calls
// are traps: under `using namespace qelcuda`, fabs(float) is ambiguous with the global float
// overload that nvcc declares, and inside namespace qelcuda, fabs(double) finds the float version
// here.
#pragma once

#include "../qelcu_constants.hpp"

namespace qelcuda {

// -x if x < 0, else x: -0 and NaN come back unchanged.
__host__ __device__ double dabs(const double& x);
__host__ __device__ float fabs(const float& x);

// The remainder of x / m with the sign of x, plus m when it is negative: in [0, m) for m > 0.
__host__ __device__ double mod(const double& x, const double& m);
__host__ __device__ float mod(const float& x, const float& m);
// a - b * trunc(a / b), plus b when it is negative: in [0, b) for b > 0. b must not be 0.
__host__ __device__ int mod(const int& a, const int& b);
__host__ __device__ long mod(const long& a, const long& b);

// a / b rounded toward negative infinity; 0 when b is 0.
__host__ __device__ int truediv(const int& a, const int& b);
__host__ __device__ long truediv(const long& a, const long& b);

// The smaller / larger of a and b, ignoring a NaN operand. On ties (+0 and -0) min returns a and
// max returns b. Provided for double and float.
template <typename T>
__host__ __device__ T min(const T& a, const T& b);
template <typename T>
__host__ __device__ T max(const T& a, const T& b);

// The angle atan2(a, b) moved into [0, 2pi): the direction of the point (b, a), counter-clockwise
// from the first axis. 0 when a*a + b*b is 0 (also by underflow) or NaN.
__host__ __device__ double arg(const double& a, const double& b);
// The same in single precision, returned as double.
__host__ __device__ double argf(const float& a, const float& b);

// Azimuth (from +y toward +x, in [0, 2pi)) and elevation above the x-y plane of (x, y, z).
// The origin and NaN coordinates give 0 and 0; the z axis gives az = 0, el = +-pi/2.
// A null output pointer is not written.
__host__ __device__ void get_azel(const double& x, const double& y, const double& z, double* az, double* el);
__host__ __device__ void get_azel(const double& x, const double& y, const double& z, double& az, double& el);
__host__ __device__ void get_azelf(const float& x, const float& y, const float& z, float& az, float& el);

// Host self-check: prints the library's pi.
void test_qelcumath1();

} // namespace qelcuda
