#include "removal_on_signal.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace qelcuda {
namespace mpi {

namespace {

// Read by the handler: fixed storage, set with the signals blocked.
char removal_path[PATH_MAX];
std::atomic<bool> removal_armed{false};
struct sigaction saved_action[_NSIG];
bool installed[_NSIG];

// The signals that end a process by default and that mpirun sends or forwards.
const int removal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

extern "C" void remove_and_reraise(int sig)
{
    const int saved_errno = errno;
    if (removal_armed.load(std::memory_order_acquire))
        unlink(removal_path);
    sigaction(sig, &saved_action[sig], nullptr);
    raise(sig); // delivered once the handler returns: the default action ends the process
    errno = saved_errno;
}

sigset_t handled_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : removal_signals)
        sigaddset(&set, sig);
    return set;
}

} // namespace

bool removal_on_signal::arm(const std::string& path)
{
    if (armed_ || removal_armed.load() || path.empty() || path.size() >= PATH_MAX)
        return false;
    const sigset_t set = handled_set();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    std::memcpy(removal_path, path.c_str(), path.size() + 1);
    removal_armed.store(true, std::memory_order_release);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_mask = set;
    sa.sa_handler = remove_and_reraise;
    for (int sig : removal_signals) {
        struct sigaction cur;
        // A signal the program ignores or handles itself is left as it is.
        if (sigaction(sig, nullptr, &cur) != 0 || (cur.sa_flags & SA_SIGINFO) || cur.sa_handler != SIG_DFL)
            continue;
        saved_action[sig] = cur;
        installed[sig] = sigaction(sig, &sa, nullptr) == 0;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    armed_ = true;
    return true;
}

void removal_on_signal::disarm()
{
    if (!armed_)
        return;
    const sigset_t set = handled_set();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    removal_armed.store(false, std::memory_order_release);
    for (int sig : removal_signals) {
        struct sigaction cur;
        if (installed[sig] && sigaction(sig, nullptr, &cur) == 0 && !(cur.sa_flags & SA_SIGINFO) &&
            cur.sa_handler == remove_and_reraise)
            sigaction(sig, &saved_action[sig], nullptr);
        installed[sig] = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    armed_ = false;
}

} // namespace mpi
} // namespace qelcuda
