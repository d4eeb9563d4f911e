// Checks format_g6 against the C library's "%1.6g" of the float promoted to double (or against
// std::to_chars general/6) on every float bit pattern, in parallel.
//   qelcu_check_float_format [--ref printf|to_chars] [--threads N] [--first HEX] [--count N]
// Exit status 0 when every pattern checked gives identical bytes, 1 otherwise, 2 on bad usage.
#include "io/writers/float_format.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qelcuda::io::format_g6;
using qelcuda::io::format_g6_room;

enum class reference { printf_g, to_chars_g };

// Writes the expected text into buf and returns its length without a terminator. to_chars adds no
// null, so callers have to go by the length.
int reference_text(reference ref, float f, char* buf, int size)
{
    if (ref == reference::printf_g)
        return std::snprintf(buf, static_cast<size_t>(size), "%1.6g", static_cast<double>(f));
    const std::to_chars_result r =
        std::to_chars(buf, buf + size, static_cast<double>(f), std::chars_format::general, 6);
    return static_cast<int>(r.ptr - buf);
}

// Shared by main and the workers. main sets the range before any thread starts; afterwards the
// workers change the two atomics freely, and reported only under report_lock.
struct shared_state {
    reference ref;
    std::uint64_t first;
    // Exclusive, and 64 bits wide because a full run ends at 2^32, which a 32-bit integer can't
    // hold.
    std::uint64_t end;
    std::atomic<std::uint64_t> next;
    std::atomic<std::uint64_t> mismatches;
    std::mutex report_lock;
    int reported = 0;
};

// Patterns claimed at a time. A full run takes 2^32 / 2^16 = 65,536 claims, so threads seldom meet
// on the counter and still share the work evenly.
constexpr std::uint64_t chunk = 1u << 16;

void worker(shared_state* st)
{
    char want[64];
    char got[64];
    for (;;) {
        // fetch_add hands each caller a different chunk. next may run past end by a chunk per
        // thread, which is harmless in 64 bits.
        const std::uint64_t lo = st->next.fetch_add(chunk);
        if (lo >= st->end)
            return;
        const std::uint64_t hi = lo + chunk < st->end ? lo + chunk : st->end;
        std::uint64_t bad = 0;
        for (std::uint64_t i = lo; i < hi; ++i) {
            // Loses nothing, since main caps end at 2^32.
            const std::uint32_t bits = static_cast<std::uint32_t>(i);
            float f;
            std::memcpy(&f, &bits, 4);
            const int nw = reference_text(st->ref, f, want, sizeof want);
            const int ng = static_cast<int>(format_g6(got, f) - got);
            // Lengths are compared first, so memcmp runs only when both texts have nw bytes.
            if (nw != ng || std::memcmp(want, got, static_cast<size_t>(nw)) != 0) {
                ++bad;
                // The lock covers the test, the increment and the print, so at most 20 mismatches
                // are printed, while bad counts them all.
                std::lock_guard<std::mutex> g(st->report_lock);
                if (st->reported < 20) {
                    ++st->reported;
                    std::printf("mismatch 0x%08x: want \"%.*s\" got \"%.*s\"\n", bits, nw, want,
                                ng, got);
                }
            }
        }
        if (bad != 0)
            st->mismatches.fetch_add(bad);
    }
}

void usage()
{
    std::fprintf(stderr, "usage: qelcu_check_float_format [--ref printf|to_chars] [--threads N] "
                         "[--first HEX] [--count N]\n");
}

} // namespace

int main(int argc, char** argv)
{
    shared_state st;
    st.ref = reference::printf_g;
    st.first = 0;
    std::uint64_t count = 1ull << 32;
    unsigned nthreads = std::thread::hardware_concurrency();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option needs a value, so a flag in last place is bad usage.
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const char* v = argv[++i];
        if (a == "--ref" && std::strcmp(v, "printf") == 0)
            st.ref = reference::printf_g;
        else if (a == "--ref" && std::strcmp(v, "to_chars") == 0)
            st.ref = reference::to_chars_g;
        else if (a == "--threads")
            nthreads = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        else if (a == "--first")
            st.first = std::strtoull(v, nullptr, 16);
        else if (a == "--count")
            count = std::strtoull(v, nullptr, 10);
        else {
            usage();
            return 2;
        }
    }
    // hardware_concurrency may return 0 when it can't tell, and --threads 0 or a non-numeric value
    // also gives 0.
    if (nthreads == 0)
        nthreads = 1;
    if (st.first > (1ull << 32))
        st.first = 1ull << 32;
    // Cuts the range at the last pattern: --first ffff0000 --count 100000 ends at 2^32 and checks
    // 65,536 patterns.
    st.end = st.first + count < (1ull << 32) ? st.first + count : (1ull << 32);
    st.next = st.first;
    st.mismatches = 0;

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < nthreads; ++t)
        pool.emplace_back(worker, &st);
    // The workers hold a pointer to st on this stack, and the totals are final only after the
    // joins.
    for (std::thread& t : pool)
        t.join();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const std::uint64_t checked = st.end - st.first;
    // The printed range is inclusive, hence end - 1. An empty range prints end itself, so that
    // --first 0 --count 0 doesn't wrap below zero.
    std::printf("checked %llu float patterns 0x%08llx..0x%08llx against %s on %u threads in "
                "%.1f s: %llu mismatches\n",
                static_cast<unsigned long long>(checked),
                static_cast<unsigned long long>(st.first),
                static_cast<unsigned long long>(st.end - (checked ? 1 : 0)),
                st.ref == reference::printf_g ? "printf(\"%1.6g\")" : "std::to_chars(general, 6)",
                nthreads, secs, static_cast<unsigned long long>(st.mismatches.load()));
    return st.mismatches.load() == 0 ? 0 : 1;
}
