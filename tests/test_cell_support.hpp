// Bit-level comparisons of floats and vectors for the vector and cell tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "math/cuvec3f.hpp"

namespace qelcu_test {

inline std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Same bit patterns in every component (so -0 differs from +0, and NaN equals NaN of the same bits).
inline testing::AssertionResult same_bits(const qelcuda::cuvec3f& got, const qelcuda::cuvec3f& want)
{
    if (bits(got.x) == bits(want.x) && bits(got.y) == bits(want.y) && bits(got.z) == bits(want.z))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.z << "), want ("
                                       << want.x << ", " << want.y << ", " << want.z << ")";
}

inline testing::AssertionResult same_bits(float got, float want)
{
    if (bits(got) == bits(want))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got " << got << " (0x" << std::hex << bits(got) << "), want " << want
                                       << " (0x" << bits(want) << ")";
}

// same_bits, but any NaN matches any NaN: the sign of a NaN that arithmetic yields is the
// compiler's choice (it may swap the operands of a sum of two NaNs), so two compiled paths that
// agree on every number may still differ there.
inline testing::AssertionResult same_number(float got, float want)
{
    if (got != got && want != want)
        return testing::AssertionSuccess();
    return same_bits(got, want);
}

} // namespace qelcu_test
