#include "qelcurandom1_hbuff.hpp"

namespace qelcuda {
namespace random {

namespace {

// Distributions as function objects, so that the workers call them directly.
struct randf_draw {
    float operator()(xs64ss_state* st) const { return randf(st); }
};
struct rand_draw {
    double operator()(xs64ss_state* st) const { return rand(st); }
};
struct randnf_draw {
    float operator()(xs64ss_state* st) const { return randnf(st); }
};
struct randn_draw {
    double operator()(xs64ss_state* st) const { return randn(st); }
};
struct randint_draw {
    int operator()(int lo, int hi, xs64ss_state* st) const { return randint(lo, hi, st); }
};

int status_of(int driver_result)
{
    return driver_result == 1 ? qelcu_success : qelcu_failure;
}

template <typename T, typename Dist>
int fill(T* buffer, int N, xs64ss_state* st)
{
    if (st == nullptr)
        st = &global_randstate;
    return status_of(hbuff_rand_threadedexec(rand_threadfunc1<T, Dist>, Dist(), buffer,
                                             static_cast<long>(N), st));
}

} // namespace

int hbuff_randf(float* buffer, int N, xs64ss_state* st)
{
    return fill<float, randf_draw>(buffer, N, st);
}

int hbuff_rand(double* buffer, int N, xs64ss_state* st)
{
    return fill<double, rand_draw>(buffer, N, st);
}

int hbuff_randnf(float* buffer, int N, xs64ss_state* st)
{
    return fill<float, randnf_draw>(buffer, N, st);
}

int hbuff_randn(double* buffer, int N, xs64ss_state* st)
{
    return fill<double, randn_draw>(buffer, N, st);
}

int hbuff_randint(int* buffer, int N, int lo, int hi, xs64ss_state* st)
{
    if (st == nullptr)
        st = &global_randstate;
    return status_of(hbuff_rand_threadedexec2(rand_threadfunc2<int, randint_draw>, randint_draw(),
                                              buffer, static_cast<long>(N), lo, hi, st));
}

} // namespace random
} // namespace qelcuda
