// Appends an n-dimensional array to an open binary file as a self-describing record, in native
// byte order with no padding:
//   int32 ndims | int32 dims[ndims] (when ndims > 0) | T data[product of dims] (when not 0)
#pragma once

#include "../qelcu_constants.hpp"
#include "qelcuarray.hpp"

#include <cstdio>

namespace qelcuda {

// Writes one record at the file's position. A null file or a data length that differs from the
// shape's element count is reported and writes nothing (qelcu_failure). A short write returns
// qelcu_failure without a message: the caller, who knows the file, reports it. Else qelcu_success.
// Instantiated for float and int.
template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data);

} // namespace qelcuda
