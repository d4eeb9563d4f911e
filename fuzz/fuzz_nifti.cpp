// Feeds arbitrary bytes to the NIfTI-1 reader (plain or gzip) as a file held in memory, then reads its
// samples (at most a few million) in pieces.
#include "io/readers/volume_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qelcuda::io::volume_open_options opt;
    opt.format = qelcuda::io::volume_format::nifti;
    std::string error;
    auto r = qelcuda::io::volume_reader::open_memory(data, size, "input", opt, error);
    if (r == nullptr)
        return 0;
    std::vector<float> piece(4096);
    long long left = r->sample_count() < (1LL << 22) ? r->sample_count() : (1LL << 22);
    while (left > 0) {
        const long long n = left < 4096 ? left : 4096;
        if (!r->read_next(piece.data(), n, error))
            break;
        left -= n;
    }
    return 0;
}
