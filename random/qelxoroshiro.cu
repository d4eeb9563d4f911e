#include "qelxoroshiro.hpp"

#include "qelcusplitmix.hpp"

namespace qelcuda {
namespace random {
namespace xoroshiro {

xs64ss_state xs64ss_globalstate;
xs128pp_state xs128pp_globalstate;

namespace {

__host__ __device__ inline uint32_t rotl32(uint32_t x, int k)
{
    return (x << k) | (x >> (32 - k));
}

} // namespace

__host__ __device__ xs64ss_state::xs64ss_state() : s0(0), s1(0)
{
}

__host__ __device__ xs64ss_state::xs64ss_state(uint32_t seed)
{
    uint32_t v = seed;
    splitmix32_next(&v);
    s0 = splitmix32_next(&v);
    s1 = splitmix32_next(&v);
}

__host__ __device__ xs64ss_state::xs64ss_state(uint32_t s0_, uint32_t s1_) : s0(s0_), s1(s1_)
{
}

__host__ __device__ xs128pp_state::xs128pp_state() : s0(0), s1(0)
{
}

__host__ __device__ xs128pp_state::xs128pp_state(uint64_t seed)
{
    uint64_t v = seed;
    splitmix64_next(&v);
    s0 = splitmix64_nextint(&v);
    s1 = splitmix64_nextint(&v);
}

__host__ __device__ xs128pp_state::xs128pp_state(uint64_t s0_, uint64_t s1_) : s0(s0_), s1(s1_)
{
}

__host__ __device__ uint32_t xs64ss_next(xs64ss_state* st)
{
    const uint32_t s0 = st->s0;
    const uint32_t r = rotl32(s0 * 0x9E3779BBu, 5) * 5u;
    const uint32_t t = st->s1 ^ s0;
    st->s0 = rotl32(s0, 26) ^ t ^ (t << 9);
    st->s1 = rotl32(t, 13);
    return r;
}

void xs64ss_seed(uint32_t seed)
{
    xs64ss_globalstate = xs64ss_state(seed);
}

__host__ __device__ uint64_t xs128pp_rotl(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

__host__ __device__ uint64_t xs128pp_next(xs128pp_state* st)
{
    const uint64_t s0 = st->s0;
    const uint64_t r = s0 + st->s1;
    const uint64_t t = st->s1 ^ s0;
    st->s0 = xs128pp_rotl(s0, 24) ^ t ^ (t << 16);
    st->s1 = xs128pp_rotl(t, 37);
    return r;
}

__host__ __device__ void xs128pp_jump(xs128pp_state* st)
{
    const uint64_t jump[2] = {0xdf900294d8f554a5ull, 0x170865df4b3201fcull};
    uint64_t a = 0;
    uint64_t b = 0;
    for (int w = 0; w < 2; ++w) {
        for (int k = 0; k < 64; ++k) {
            if (jump[w] & (uint64_t(1) << k)) {
                a ^= st->s0;
                b ^= st->s1;
            }
            xs128pp_next(st);
        }
    }
    st->s0 = a;
    st->s1 = b;
}

void xs128pp_seed(uint64_t seed)
{
    xs128pp_globalstate = xs128pp_state(seed);
}

} // namespace xoroshiro
} // namespace random
} // namespace qelcuda
