#include "volume_reorder.hpp"

#include "../qelcu_constants.hpp"

namespace qelcuda {
namespace fields {

namespace {

struct volume_layout_sizes {
    long long n[3];
    long long stride[3];
};

__global__ void volume_reorder_kf(const float* piece, long long first, long long count, volume_layout_sizes l,
                                  float* volume)
{
    const long long step = (long long)gridDim.x * blockDim.x;
    for (long long e = (long long)blockIdx.x * blockDim.x + threadIdx.x; e < count; e += step) {
        const long long f = first + e;
        const long long i = (f / l.stride[0]) % l.n[0];
        const long long j = (f / l.stride[1]) % l.n[1];
        const long long k = (f / l.stride[2]) % l.n[2];
        volume[i + l.n[0] * (j + l.n[1] * k)] = piece[e];
    }
}

} // namespace

bool volume_reorder_piece(const float* dev_piece, long long first, long long count, const long long n[3],
                          const long long stride[3], float* dev_volume, std::string& error)
{
    volume_layout_sizes l;
    for (int a = 0; a < 3; ++a) {
        l.n[a] = n[a];
        l.stride[a] = stride[a];
    }
    long long blocks = (count + 255) / 256;
    blocks = blocks < 1 ? 1 : (blocks > 4096 ? 4096 : blocks);
    qelcu_launch(volume_reorder_kf, (int)blocks, 256, dev_piece, first, count, l, dev_volume);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) {
        error = std::string("reordering the samples failed: ") + cudaGetErrorString(err);
        return false;
    }
    return true;
}

} // namespace fields
} // namespace qelcuda
