// The "%1.6g" float formatter against the C library, and std::to_chars against the C library.
#include "io/writers/float_format.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using qelcuda::io::format_g6;
using qelcuda::io::format_g6_room;

// The pattern is copied with memcpy rather than read through a cast pointer, which keeps to the
// aliasing rules. Since the argument is any 32-bit value, the tests can reach subnormals,
// infinities and NaNs that no decimal literal spells.
float from_bits(std::uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

std::uint32_t to_bits(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// The reference text. Widening a float to double is exact, so the C library rounds once, from the
// true value, to six digits. The longest results, such as "-1.17549e-38", are far shorter than the
// 64 bytes.
std::string printf_g6(float f)
{
    char b[64];
    const int n = std::snprintf(b, sizeof b, "%1.6g", static_cast<double>(f));
    return std::string(b, static_cast<size_t>(n));
}

std::string to_chars_g6(float f)
{
    char b[64];
    const std::to_chars_result r =
        std::to_chars(b, b + sizeof b, static_cast<double>(f), std::chars_format::general, 6);
    EXPECT_EQ(r.ec, std::errc());
    // std::to_chars writes no terminating zero, so the string has to be cut at r.ptr.
    return std::string(b, r.ptr);
}

// Formats into a buffer of exactly format_g6_room bytes followed by a guard band that must
// stay untouched.
std::string fast_g6(float f)
{
    char b[format_g6_room + 16];
    // '#' occurs in no number, "inf" or "nan", so a changed byte in the band can only come from a
    // write past the room.
    std::memset(b, '#', sizeof b);
    const char* end = format_g6(b, f);
    for (size_t i = format_g6_room; i < sizeof b; ++i)
        if (b[i] != '#') {
            ADD_FAILURE() << "format_g6 wrote past its room for bits 0x" << std::hex << to_bits(f);
            break;
        }
    // The length comes from the returned end pointer, so the text needs no terminator.
    return std::string(b, static_cast<size_t>(end - b));
}

// Adds the floats up to ulps steps either side of f, each with both signs. Consecutive bit
// patterns of one sign are consecutive floats, so with ulps 4 an ordinary f gives 9 patterns and
// 18 entries.
void add_neighbourhood(std::vector<float>& out, float f, int ulps)
{
    const std::uint32_t b = to_bits(f);
    for (int d = -ulps; d <= ulps; ++d) {
        const std::uint32_t n = b + static_cast<std::uint32_t>(d);
        // A negative d wraps modulo 2^32. From 0.0 a step down gives 0xFFFFFFFF, a NaN with the
        // sign bit set, and this test drops it; the patterns from zero upwards stay.
        if ((n >> 31) == (b >> 31)) {
            out.push_back(from_bits(n));
            out.push_back(-from_bits(n));
        }
    }
}

float parse_float(const std::string& s)
{
    // strtof returns infinity for text that is too large instead of throwing, so "9999995e32" is
    // usable: its neighbourhood holds the largest finite floats, infinity and a few NaNs.
    return std::strtof(s.c_str(), nullptr);
}

// Random bit patterns, every kind of special value and every rounding boundary of six digits.
std::vector<float> varied_sample()
{
    std::vector<float> s;
    // A fixed seed makes a failure repeatable. The draws below share this one generator, so adding
    // a draw early on changes the later values too.
    std::mt19937 gen(20240611u);
    for (int i = 0; i < 200000; ++i)
        s.push_back(from_bits(static_cast<std::uint32_t>(gen())));

    // Zeros, the smallest and largest subnormals, the normal boundary, infinities, NaNs.
    for (std::uint32_t b = 0; b < 2048; ++b) {
        s.push_back(from_bits(b));
        s.push_back(from_bits(0x00800000u - b));
        s.push_back(from_bits(0x00800000u + b));
    }
    // The mask clears the eight exponent bits and keeps the sign and fraction, which leaves
    // subnormals of both signs, or a zero.
    for (int i = 0; i < 5000; ++i)
        s.push_back(from_bits(static_cast<std::uint32_t>(gen()) & 0x807FFFFFu));
    for (std::uint32_t b : {0x7F7FFFFFu, 0x7F800000u, 0x7F800001u, 0x7FC00000u, 0x7FFFFFFFu,
                            0x7FA00000u})
        for (std::uint32_t sign : {0u, 0x80000000u})
            s.push_back(from_bits(b | sign));

    // Powers of ten and their neighbours.
    for (int p = -45; p <= 38; ++p)
        add_neighbourhood(s, parse_float("1e" + std::to_string(p)), 4);

    // Halfway points between six-digit decimals in every decade, and their neighbours: the
    // float nearest q.5 * 10^x for q of 6 digits (999999.5 and 9.999995e-5 among them).
    const std::uint32_t qs[] = {100000, 100001, 123456, 499999, 500000, 999998, 999999};
    for (int x = -45; x <= 38; ++x) {
        // The appended 5 is the seventh digit: q = 999999 with x = 5 gives "9999995e-1", that is
        // 999999.5, and with x = -5 it gives 9.999995e-5.
        for (std::uint32_t q : qs)
            add_neighbourhood(s, parse_float(std::to_string(q) + "5e" + std::to_string(x - 6)), 3);
        for (int i = 0; i < 8; ++i) {
            // The remainder is 0 to 899999, so q has six digits whatever is drawn.
            const std::uint32_t q = 100000 + static_cast<std::uint32_t>(gen() % 900000);
            add_neighbourhood(s, parse_float(std::to_string(q) + "5e" + std::to_string(x - 6)), 2);
        }
    }

    // Exact ties: odd / 2^t in [10^(6-t), 10^(7-t)) has 7 significant digits ending in 5,
    // for t = 0..10 (1234565, 100000.5, 12345.25, ..., down to the 1e-4 decade).
    for (int t = 0; t <= 10; ++t) {
        // For t = 4 the scale is 16 and o runs from 1600 up to 16000: o = 1601 gives 100.0625,
        // seven digits with the tie in the last one.
        const double scale = std::ldexp(1.0, t);
        const double lo = std::ceil(std::pow(10.0, 6 - t) * scale);
        const double hi = std::pow(10.0, 7 - t) * scale;
        for (int i = 0; i < 3000; ++i) {
            double o = lo + std::floor(std::uniform_real_distribution<double>(0.0, 1.0)(gen) * (hi - lo));
            // An even o would cancel against the power of two and lose a decimal, so it moves to
            // the next odd number. Values from hi on belong to the next decade and are skipped.
            if (std::fmod(o, 2.0) == 0.0)
                o += 1.0;
            if (o >= hi)
                continue;
            // o stays below 10^7, which is less than 2^24, so the cast to float is exact and the
            // tie survives. One step either side then gives the nearest floats that are not ties.
            add_neighbourhood(s, static_cast<float>(std::ldexp(o, -t)), 1);
        }
    }
    return s;
}

const std::vector<float>& sample()
{
    // Built on the first call and kept until the program ends, so the tests that walk it share one
    // list.
    static const std::vector<float> s = varied_sample();
    return s;
}

TEST(FloatFormat, ToCharsGeneralSixMatchesPrintfOnVariedSample)
{
    int bad = 0;
    for (float f : sample()) {
        const std::string want = printf_g6(f);
        const std::string got = to_chars_g6(f);
        // bad grows only on a mismatch. The first ten are printed in full and the rest only
        // counted, which keeps the log readable when a whole range is wrong.
        if (want != got && ++bad <= 10)
            ADD_FAILURE() << "bits 0x" << std::hex << to_bits(f) << ": printf \"" << want
                          << "\", to_chars \"" << got << "\"";
    }
    EXPECT_EQ(bad, 0);
}

TEST(FloatFormat, MatchesPrintfOnVariedSample)
{
    int bad = 0;
    for (float f : sample()) {
        const std::string want = printf_g6(f);
        const std::string got = fast_g6(f);
        if (want != got && ++bad <= 10)
            ADD_FAILURE() << "bits 0x" << std::hex << to_bits(f) << ": printf \"" << want
                          << "\", format_g6 \"" << got << "\"";
    }
    EXPECT_EQ(bad, 0);
}

// A seeded slice of the exhaustive check: runs of consecutive bit patterns at random places.
TEST(FloatFormat, MatchesPrintfOnRunsOfConsecutivePatterns)
{
    std::mt19937 gen(77u);
    int bad = 0;
    for (int run = 0; run < 48; ++run) {
        const std::uint32_t start = static_cast<std::uint32_t>(gen());
        for (std::uint32_t i = 0; i < 2048; ++i) {
            // start + i wraps modulo 2^32, so a run beginning near the top carries on from pattern
            // 0. The 48 runs check 98304 patterns.
            const float f = from_bits(start + i);
            const std::string want = printf_g6(f);
            const std::string got = fast_g6(f);
            if (want != got && ++bad <= 10)
                ADD_FAILURE() << "bits 0x" << std::hex << to_bits(f) << ": printf \"" << want
                              << "\", format_g6 \"" << got << "\"";
        }
    }
    EXPECT_EQ(bad, 0);
}

TEST(FloatFormat, KnownForms)
{
    struct Case {
        float f;
        const char* text;
    };
    // The exponent after rounding picks the form: below -4 or from 6 upwards it is scientific.
    // Thus 0.0001 stays fixed while 0.00001 becomes "1e-05", and 999999.5 rounds up to 1000000 and
    // prints as "1e+06".
    const Case cases[] = {
        {0.0f, "0"},
        {-0.0f, "-0"},
        {1.0f, "1"},
        {1.2f, "1.2"},
        {0.5f, "0.5"},
        {-0.5f, "-0.5"},
        {0.1f, "0.1"},
        {123.456f, "123.456"},
        {0.0000001f, "1e-07"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-05"},
        {0.000123456f, "0.000123456"},
        {100000.0f, "100000"},
        {999999.0f, "999999"},
        {1000000.0f, "1e+06"},
        {123456789.0f, "1.23457e+08"},
        {7.5e-5f, "7.5e-05"},
        {-2.5e10f, "-2.5e+10"},
        // exact ties go to the even digit
        {999999.5f, "1e+06"},
        {999998.5f, "999998"},
        {100000.5f, "100000"},
        {100001.5f, "100002"},
        {1234565.0f, "1.23456e+06"},
        {1234575.0f, "1.23458e+06"},
        {12345.25f, "12345.2"},
        {12345.75f, "12345.8"},
        {from_bits(0x00000001u), "1.4013e-45"},
        {from_bits(0x7F7FFFFFu), "3.40282e+38"},
        {from_bits(0x7F800000u), "inf"},
        {from_bits(0xFF800000u), "-inf"},
        {from_bits(0x7FC00000u), "nan"},
        {from_bits(0xFFC00000u), "-nan"},
        {from_bits(0x7F800001u), "nan"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fast_g6(c.f), c.text) << "bits 0x" << std::hex << to_bits(c.f);
        // The C library is held to the same table, so a wrong entry shows up here rather than as a
        // fault of format_g6.
        EXPECT_EQ(printf_g6(c.f), c.text) << "bits 0x" << std::hex << to_bits(c.f);
    }
}

} // namespace
