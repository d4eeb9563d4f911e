#include "float_format.hpp"

#include <cstdint>
#include <cstring>

// The word stores below put the first character in the lowest byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "float_format assumes a little-endian host");

namespace qelcuda {
namespace io {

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

inline constexpr int est_exponent(int b)
{
    // floor(b log10 2) for |b| < 1000
    return (b * 78913) >> 18;
}

// The rounding below works in fixed point with this many fraction bits on its fast path.
constexpr int fast_fraction_bits = 40;

// Per binary exponent b = floor(log2 v) of a float (-149..127, and 128 so that any biased
// exponent indexes the table):
// - next_decade: the smallest 24-bit normalised significand M (value M * 2^(b-23)) that reaches
//   10^(est + 1), or 2^24 when no float of the binade does; so the decimal exponent is
//   x = est + (M >= next_decade).
// - for normal floats with 10^(5-x) = 5^k 2^k, k >= 0 and s = 23 - b - k <= 40 in both cases
//   (b = -31..16: |v| from 2^-31 to below 2^17), fast is set and mul[i] = 5^k * 2^(40-s) for
//   x = est + i: then M * mul[i] = v * 10^(5-x) * 2^40 exactly, below 1e6 * 2^40 < 2^60.
struct binade {
    std::uint64_t mul[2] = {0, 0};
    std::uint32_t next_decade = 0;
    int est = 0;
    bool fast = false;
};

// 5^k for k = 0..50 (5^50 < 2^117), 10^j for j = 0..38 (10^38 < 2^127), and the binades.
struct power_tables {
    u128 pow5[51];
    u128 pow10[39];
    binade binades[278];
    constexpr power_tables() : pow5(), pow10(), binades()
    {
        u128 p = 1;
        for (int k = 0; k < 51; ++k) {
            pow5[k] = p;
            p *= 5;
        }
        p = 1;
        for (int j = 0; j < 39; ++j) {
            pow10[j] = p;
            p *= 10;
        }
        for (int b = -149; b <= 128; ++b) {
            binade& t = binades[b + 149];
            t.est = est_exponent(b);
            // Threshold 10^d for significands M with value M * 2^(b-23).
            const int sh = b - 23;
            const int d = t.est + 1;
            u128 m = u128(1) << 24;
            if (d >= 0 && d <= 38) {
                if (sh >= 0)
                    m = (pow10[d] + ((u128(1) << sh) - 1)) >> sh;
                else
                    m = pow10[d] << -sh;
            } else if (d < 0) {
                // ceil(2^-sh / 10^-d) = ceil(2^a / 5^c); 5^c never divides 2^a.
                const int a = -sh + d;
                const int c = -d;
                const u128 pow2_minus_1 = a >= 128 ? ~u128(0) : (u128(1) << a) - 1;
                m = pow2_minus_1 / pow5[c] + 1;
            }
            t.next_decade = static_cast<std::uint32_t>(m < (u128(1) << 24) ? m : (u128(1) << 24));

            t.fast = b >= -126 && b <= 127;
            for (int i = 0; i < 2; ++i) {
                const int k = 5 - (t.est + i);
                const int s = 23 - b - k;
                if (k < 0 || s > fast_fraction_bits)
                    t.fast = false;
                else
                    t.mul[i] = static_cast<std::uint64_t>(pow5[k] << (fast_fraction_bits - s));
            }
        }
    }
};
constexpr power_tables powers;

inline void store8(char* out, std::uint64_t w)
{
    std::memcpy(out, &w, 8);
}

template <typename U>
inline std::uint32_t round_shift(const U& p, int s)
{
    // p / 2^s rounded to nearest, ties to even: adding half - 1 and the quotient's lowest bit
    // carries into the quotient exactly when the cut-off part is above one half, or is one half
    // and the quotient is odd.
    const U half_minus_1 = (static_cast<U>(1) << (s - 1)) - 1;
    return static_cast<std::uint32_t>((p + half_minus_1 + ((p >> s) & 1)) >> s);
}

template <typename U>
inline std::uint32_t round_div(const U& n, const U& d)
{
    // n / d rounded to nearest, ties to even; d < 2^127, so 2r does not wrap.
    const U q = n / d;
    const U r2 = (n - q * d) * 2;
    return static_cast<std::uint32_t>(q + ((r2 > d) | ((r2 == d) & ((q & 1) != 0))));
}

// The whole conversion, inlined into each entry point below.
__attribute__((always_inline)) inline char* put_g6(char* out, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    *out = '-';
    out += bits >> 31;
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    std::uint32_t m = bits & 0x7FFFFF;

    int x;
    std::uint32_t q;
    const binade& bin = powers.binades[biased + 22]; // b = biased - 127 for normal floats
    if (biased != 0 && biased != 0xFF && bin.fast) {
        // q = v * 10^(5-x) rounded to an integer, ties to even, in fixed point: adding one half
        // less one unit and the integer part's lowest bit carries into the integer part exactly
        // when the fraction is above one half, or is one half and the integer part is odd.
        m |= 0x800000;
        const int up = m >= bin.next_decade ? 1 : 0;
        x = bin.est + up;
        const std::uint64_t p = static_cast<std::uint64_t>(m) * bin.mul[up];
        constexpr std::uint64_t half_minus_1 = (std::uint64_t(1) << (fast_fraction_bits - 1)) - 1;
        q = static_cast<std::uint32_t>((p + half_minus_1 + ((p >> fast_fraction_bits) & 1)) >> fast_fraction_bits);
    } else {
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

        // The value is m * 2^e, b = floor(log2 value).
        const int lz = __builtin_clz(m);
        const int b = e + 31 - lz;
        const binade& t = powers.binades[b + 149];
        x = t.est + ((m << (lz - 8)) >= t.next_decade ? 1 : 0);

        // q = value * 10^(5 - x) rounded to an integer, ties to even: 1e5 <= q <= 1e6.
        const int k = 5 - x;
        if (k > 0) {
            // m * 5^k / 2^s with s = -e - k, here always 6..106.
            const int s = -e - k;
            if (k <= 16)
                q = round_shift(static_cast<std::uint64_t>(m) * static_cast<std::uint64_t>(powers.pow5[k]), s);
            else
                q = round_shift(static_cast<u128>(m) * powers.pow5[k], s);
        } else {
            // value / 10^j as a quotient of integers: below 2^24 the denominator takes 2^-e
            // (and j <= 2); below 2^63 (j <= 13) it fits 64 bits.
            const int j = -k;
            if (e <= 0)
                q = round_div(static_cast<std::uint64_t>(m),
                              static_cast<std::uint64_t>(powers.pow10[j]) << -e);
            else if (e <= 39)
                q = round_div(static_cast<std::uint64_t>(m) << e, static_cast<std::uint64_t>(powers.pow10[j]));
            else
                q = round_div(static_cast<u128>(m) << e, powers.pow10[j]);
        }
    }
    // Rounding up to 1e6 moves to the next decade.
    if (q == 1000000) {
        q = 100000;
        ++x;
    }

    // The six digits as characters in one word, first digit lowest: q / 10^4 in fixed point
    // with 40 fraction bits, then two digits at a time. The multiplier is rounded up; its error,
    // below q * 2^-40 < 1e-6, grows to below 1e-2 through the two multiplications by 100, too
    // little to change a digit.
    constexpr std::uint64_t frac40 = (std::uint64_t(1) << 40) - 1;
    std::uint64_t t = static_cast<std::uint64_t>(q) * 109951163u; // ceil(2^40 / 10^4)
    const std::uint32_t pair0 = static_cast<std::uint32_t>(t >> 40);
    t = (t & frac40) * 100;
    const std::uint32_t pair1 = static_cast<std::uint32_t>(t >> 40);
    t = (t & frac40) * 100;
    const std::uint32_t pair2 = static_cast<std::uint32_t>(t >> 40);
    const std::uint64_t w = static_cast<std::uint64_t>(digit_pairs.p[pair0]) |
                            (static_cast<std::uint64_t>(digit_pairs.p[pair1]) << 16) |
                            (static_cast<std::uint64_t>(digit_pairs.p[pair2]) << 32);
    // Significant digits left once trailing zeros are dropped (the first digit is never 0).
    const int nd = 6 - static_cast<int>(static_cast<unsigned>(__builtin_clzll(w ^ 0x303030303030ull) - 16) >> 3);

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

} // namespace

char* format_g6(char* out, float f)
{
    return put_g6(out, f);
}

char* format_g6_xyz(char* out, float x, float y, float z)
{
    out = put_g6(out, x);
    *out++ = ' ';
    out = put_g6(out, y);
    *out++ = ' ';
    return put_g6(out, z);
}

} // namespace io
} // namespace qelcuda
