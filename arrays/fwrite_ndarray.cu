#include "fwrite_ndarray.hpp"

namespace qelcuda {

template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data)
{
    if (fp == nullptr) {
        std::printf("fwrite_ndarray: fp=NULL\n");
        return qelcu_failure;
    }
    // A non-positive dimension makes the array empty for good.
    long count = 1;
    for (int i = 0; i < shape->length; ++i) {
        if (shape->data[i] > 0)
            count *= shape->data[i];
        else
            count = 0;
    }
    if (static_cast<long>(data->length) != count) {
        std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n",
                    static_cast<long>(data->length), count);
        return qelcu_failure;
    }
    const int ndims = shape->length;
    bool written = std::fwrite(&ndims, sizeof(int), 1, fp) == 1;
    if (written && ndims > 0) {
        const size_t dims = static_cast<size_t>(ndims);
        written = std::fwrite(shape->data, sizeof(int), dims, fp) == dims;
        const size_t n = static_cast<size_t>(data->length);
        if (written && count != 0)
            written = std::fwrite(data->data, sizeof(T), n, fp) == n;
    }
    return written ? qelcu_success : qelcu_failure;
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

} // namespace qelcuda
