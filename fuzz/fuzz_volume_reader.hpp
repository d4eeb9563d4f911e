// The body of every volume reader's fuzz target: arbitrary bytes as a file of one format held in
// memory, opened, then its samples (at most a few million) read in pieces.
#pragma once

#include "io/readers/volume_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline int fuzz_volume_reader(const uint8_t* data, size_t size, qelcuda::io::volume_format format)
{
    qelcuda::io::volume_open_options opt;
    opt.format = format;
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
