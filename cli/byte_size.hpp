// A byte count as the summaries print it: "292.0 MB", "2.63 GB", "812 bytes".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qelcuda {
namespace cli {

inline std::string human_bytes(std::uint64_t n)
{
    char s[32];
    if (n >= 1000000000ULL)
        std::snprintf(s, sizeof s, "%.2f GB", (double)n / 1e9);
    else if (n >= 1000000ULL)
        std::snprintf(s, sizeof s, "%.1f MB", (double)n / 1e6);
    else
        std::snprintf(s, sizeof s, "%llu bytes", (unsigned long long)n);
    return s;
}

} // namespace cli
} // namespace qelcuda
