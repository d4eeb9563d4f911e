#include "float_format.hpp"

#include <cstdint>
#include <cstring>

// The word stores below put the first character in the lowest byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "float_format assumes a little-endian host");

namespace qelcuda {
namespace fractallevelset {

namespace {

typedef unsigned __int128 u128;

// The two characters of 0..99, first digit in the low byte.
struct digit_pair_table {
    std::uint16_t p[100];
    constexpr digit_pair_table() : p()
    {
        for (int i = 0; i < 100; ++i)
            p[i] = static_cast<std::uint16_t>(('0' + i / 10) | (('0' + i % 10) << 8));
    }
};
constexpr digit_pair_table digit_pairs;

// 5^k for k = 0..50 (5^50 < 2^117) and 10^j for j = 0..33 (10^33 < 2^110).
struct power_tables {
    u128 pow5[51];
    u128 pow10[34];
    constexpr power_tables() : pow5(), pow10()
    {
        u128 p = 1;
        for (int k = 0; k < 51; ++k) {
            pow5[k] = p;
            p *= 5;
        }
        p = 1;
        for (int j = 0; j < 34; ++j) {
            pow10[j] = p;
            p *= 10;
        }
    }
};
constexpr power_tables powers;

inline void store8(char* out, std::uint64_t w)
{
    std::memcpy(out, &w, 8);
}

// The part of q' cut off below its last digit, compared with one half of that digit:
// cmp < 0, == 0 or > 0; zero tells whether it is exactly nothing.
struct remainder_class {
    int cmp;
    bool zero;
};

template <typename U>
inline remainder_class classify_shift(const U& p, int s)
{
    const U mask = (static_cast<U>(1) << s) - 1;
    const U r = p & mask;
    const U half = static_cast<U>(1) << (s - 1);
    return {r < half ? -1 : (r == half ? 0 : 1), r == 0};
}

template <typename U>
inline remainder_class classify_div(const U& r, const U& d)
{
    // r < d, so 2r cannot wrap for the widths used here (d < 2^127 and d < 2^63 below).
    const U r2 = r + r;
    return {r2 < d ? -1 : (r2 == d ? 0 : 1), r == 0};
}

} // namespace

char* format_g6(char* out, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    *out = '-';
    out += bits >> 31;
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    std::uint32_t m = bits & 0x7FFFFF;

    if (biased == 0xFF) {
        std::memcpy(out, m != 0 ? "nan" : "inf", 4);
        return out + 3;
    }
    int e;
    if (biased == 0) {
        if (m == 0) {
            *out = '0';
            return out + 1;
        }
        e = -149;
    } else {
        m |= 0x800000;
        e = biased - 150;
    }

    // The value is m * 2^e. With b = floor(log2 value), est = floor(b log10 2) is the decimal
    // exponent or one below it, so q' = value * 10^(5 - est) lies in [1e5, 1e7).
    const int b = e + 31 - __builtin_clz(m);
    const int est = (b * 78913) >> 18;
    const int k = 5 - est;

    std::uint32_t qp;
    remainder_class rest;
    if (k > 0) {
        // value * 10^k = m * 5^k / 2^s with s = -e - k, here always 6..106.
        const int s = -e - k;
        if (k <= 17) {
            // m * 5^17 < 2^64.
            const std::uint64_t p = static_cast<std::uint64_t>(m) * static_cast<std::uint64_t>(powers.pow5[k]);
            qp = static_cast<std::uint32_t>(p >> s);
            rest = classify_shift(p, s);
        } else {
            const u128 p = static_cast<u128>(m) * powers.pow5[k];
            qp = static_cast<std::uint32_t>(p >> s);
            rest = classify_shift(p, s);
        }
    } else {
        // value / 10^j as the quotient of two integers.
        const int j = -k;
        if (e <= 0) {
            // Below 2^24: j <= 1 and the denominator is 10^j * 2^-e.
            const std::uint64_t d = static_cast<std::uint64_t>(powers.pow10[j]) << -e;
            qp = static_cast<std::uint32_t>(m / d);
            rest = classify_div(static_cast<std::uint64_t>(m % d), d);
        } else if (e <= 39) {
            // Below 2^63: j <= 13.
            const std::uint64_t n = static_cast<std::uint64_t>(m) << e;
            const std::uint64_t d = static_cast<std::uint64_t>(powers.pow10[j]);
            qp = static_cast<std::uint32_t>(n / d);
            rest = classify_div(n % d, d);
        } else {
            const u128 n = static_cast<u128>(m) << e;
            const u128 d = powers.pow10[j];
            qp = static_cast<std::uint32_t>(n / d);
            rest = classify_div(n % d, d);
        }
    }

    // Round to six digits, ties to even, as the C library does.
    int x;
    std::uint32_t q;
    bool up;
    if (qp >= 1000000) {
        q = qp / 10;
        const std::uint32_t d = qp - 10 * q;
        x = est + 1;
        up = d > 5 || (d == 5 && (!rest.zero || (q & 1) != 0));
    } else {
        q = qp;
        x = est;
        up = rest.cmp > 0 || (rest.cmp == 0 && (q & 1) != 0);
    }
    q += up ? 1 : 0;
    if (q == 1000000) {
        q = 100000;
        ++x;
    }

    // The six digits as characters in one word, first digit lowest.
    const std::uint32_t hi2 = q / 10000;
    const std::uint32_t lo4 = q - hi2 * 10000;
    const std::uint32_t mid2 = lo4 / 100;
    const std::uint32_t lo2 = lo4 - mid2 * 100;
    const std::uint64_t w = static_cast<std::uint64_t>(digit_pairs.p[hi2]) |
                            (static_cast<std::uint64_t>(digit_pairs.p[mid2]) << 16) |
                            (static_cast<std::uint64_t>(digit_pairs.p[lo2]) << 32);
    // Significant digits left once trailing zeros are dropped (the first digit is never 0).
    const int nd = 6 - (__builtin_clzll(w ^ 0x303030303030ull) - 16) / 8;

    if (x >= -4 && x < 6) {
        if (x >= 0) {
            // Decimal point after digit x.
            const int cut = 8 * (x + 1);
            const std::uint64_t low = w & ((static_cast<std::uint64_t>(1) << cut) - 1);
            store8(out, low | (static_cast<std::uint64_t>('.') << cut) | ((w >> cut) << (cut + 8)));
            return out + (nd > x + 1 ? nd + 1 : x + 1);
        }
        // "0." and -x - 1 zeros before the digits.
        store8(out, 0x3030303030302e30ull);
        store8(out + 1 - x, w);
        return out + 1 - x + nd;
    }
    store8(out, (w & 0xFF) | (static_cast<std::uint64_t>('.') << 8) | ((w >> 8) << 16));
    out += nd > 1 ? nd + 1 : 1;
    const int ax = x < 0 ? -x : x;
    const std::uint32_t tail = static_cast<std::uint32_t>('e') |
                               (static_cast<std::uint32_t>(x < 0 ? '-' : '+') << 8) |
                               (static_cast<std::uint32_t>(digit_pairs.p[ax]) << 16);
    std::memcpy(out, &tail, 4);
    return out + 4;
}

} // namespace fractallevelset
} // namespace qelcuda
