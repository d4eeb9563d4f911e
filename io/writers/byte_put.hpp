// Bytes into a writer's buffer: a literal text, a little-endian 32-bit count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qelcuda {
namespace io {

// The literal's characters without its terminating zero; returns the end of what it wrote.
template <std::size_t N>
inline char* put_text(char* p, const char (&s)[N])
{
    std::memcpy(p, s, N - 1);
    return p + (N - 1);
}

inline char* put_le32(char* p, std::uint32_t v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
    p[2] = static_cast<char>((v >> 16) & 0xFF);
    p[3] = static_cast<char>((v >> 24) & 0xFF);
    return p + 4;
}

} // namespace io
} // namespace qelcuda
