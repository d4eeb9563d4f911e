#include "output_file.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelcuda {
namespace io {

namespace {

// Temporary files to remove when a signal ends the process; read by the signal handler, so
// plain fixed storage set and cleared under the registry lock with the signals blocked.
constexpr int max_pending = 64;
struct pending_slot {
    std::atomic<bool> used{false};
    char path[PATH_MAX];
};
pending_slot pending[max_pending];

std::mutex registry_mutex;
int open_outputs = 0; // output files open; the signal dispositions are ours while above zero

// Signals whose default action ends the process mid-write: the temporary files go first.
std::vector<int> removal_signals()
{
    std::vector<int> s = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                          SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGSYS,  SIGABRT,
                          SIGSEGV, SIGBUS,  SIGFPE,    SIGILL};
#ifdef SIGSTKFLT
    s.push_back(SIGSTKFLT);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        s.push_back(sig);
    return s;
}

// Signals that a write itself raises: caught, so that the write fails with EPIPE or EFBIG and
// the failure is reported like any other.
const int failing_signals[] = {SIGPIPE, SIGXFSZ};

struct sigaction saved_action[_NSIG];
bool installed[_NSIG];

extern "C" void remove_pending_and_reraise(int sig)
{
    const int saved_errno = errno;
    for (pending_slot& p : pending)
        if (p.used.load(std::memory_order_acquire))
            unlink(p.path);
    // The previous disposition (the default: only then is this handler installed) ends the
    // process once the handler returns and the signal is unblocked.
    sigaction(sig, &saved_action[sig], nullptr);
    raise(sig);
    errno = saved_errno;
}

extern "C" void fail_the_write(int) {}

sigset_t handled_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : removal_signals())
        sigaddset(&set, sig);
    for (int sig : failing_signals)
        sigaddset(&set, sig);
    return set;
}

// Installs the handlers where the disposition is the default one; an ignored signal or a
// program's own handler is left alone. Caller holds registry_mutex.
void install_handlers()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_mask = handled_set();
    auto install = [&](int sig, void (*handler)(int)) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            return;
        sa.sa_handler = handler;
        saved_action[sig] = old;
        if (sigaction(sig, &sa, nullptr) == 0)
            installed[sig] = true;
    };
    for (int sig : removal_signals())
        install(sig, remove_pending_and_reraise);
    for (int sig : failing_signals)
        install(sig, fail_the_write);
}

// Puts back the dispositions the handlers replaced, unless the program has changed them since.
void restore_handlers()
{
    for (int sig = 1; sig < _NSIG; ++sig) {
        if (!installed[sig])
            continue;
        struct sigaction cur;
        if (sigaction(sig, nullptr, &cur) == 0 && !(cur.sa_flags & SA_SIGINFO) &&
            (cur.sa_handler == remove_pending_and_reraise || cur.sa_handler == fail_the_write))
            sigaction(sig, &saved_action[sig], nullptr);
        installed[sig] = false;
    }
}

void acquire_signals()
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (open_outputs++ == 0)
        install_handlers();
}

void release_signals()
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (--open_outputs == 0)
        restore_handlers();
}

// Blocks the handled signals in this thread for a scope, so that a file is never created
// without being registered for removal, nor renamed while still registered.
class signals_blocked {
public:
    signals_blocked()
    {
        const sigset_t set = handled_set();
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

int register_pending(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (int i = 0; i < max_pending; ++i) {
        if (!pending[i].used.load(std::memory_order_relaxed)) {
            std::memcpy(pending[i].path, path.c_str(), path.size() + 1);
            pending[i].used.store(true, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void unregister_pending(int slot)
{
    if (slot < 0)
        return;
    std::lock_guard<std::mutex> lock(registry_mutex);
    pending[slot].used.store(false, std::memory_order_release);
}

std::string dirname_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Follows symbolic links from path to the file they finally name, which need not exist (a
// dangling link leads to its target path). Returns 0 or an errno value.
int resolve_links(const std::string& path, std::string& resolved)
{
    // A pipe, socket or device reached through /proc/self/fd (as /dev/stdout is) has no path
    // to follow: it is written through the path given.
    struct stat special;
    if (stat(path.c_str(), &special) == 0 && !S_ISREG(special.st_mode) && !S_ISDIR(special.st_mode)) {
        resolved = path;
        return 0;
    }
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            resolved = p;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = p;
            return 0;
        }
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = readlink(p.c_str(), buf.data(), PATH_MAX);
        if (n < 0)
            return errno;
        std::string dest(buf.data(), static_cast<std::size_t>(n));
        p = (dest.empty() || dest[0] == '/') ? dest : dirname_of(p) + "/" + dest;
    }
    return ELOOP;
}

std::string temp_dir()
{
    const char* t = std::getenv("TMPDIR");
    return t != nullptr && *t != '\0' ? t : "/tmp";
}

std::string basename_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a temporary file's name adds to (a prefix of) the target's name: recognizably ours.
constexpr const char temp_marker[] = ".qelcu-tmp-";
constexpr std::size_t temp_suffix_length = sizeof temp_marker - 1 + 6;

// The longest file name the target's directory takes.
std::size_t name_max_of(const std::string& dir)
{
    const long n = pathconf(dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : NAME_MAX;
}

// A fresh name beside the target: its name (cut short where the suffix would pass the
// directory's name limit), the marker and six random letters or digits.
std::string temp_name_for(const std::string& target, std::size_t name_max)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned long long> counter{0};
    unsigned long long x = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           (static_cast<unsigned long long>(getpid()) << 40) ^
                           (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    const std::string base = basename_of(target);
    const std::size_t keep = name_max > temp_suffix_length ? name_max - temp_suffix_length : 0;
    std::string name = target.substr(0, target.size() - base.size()) + base.substr(0, keep) + temp_marker;
    for (int i = 0; i < 6; ++i, x /= 62)
        name += letters[x % 62];
    return name;
}

// Makes a new temporary name beside target with make(name) (which creates the file, or links it
// there, failing with EEXIST when the name is taken), registering it for removal at a
// terminating signal first: a signal delivered to another thread, which the caller's mask does
// not hold back, then still finds it. Returns make's result (slot and name set) or -1 with errno
// set (ENFILE: no registration slot left).
int make_beside(const std::string& target, const std::function<int(const std::string&)>& make, std::string& name,
                int& slot)
{
    const std::size_t name_max = name_max_of(dirname_of(target));
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temp_name_for(target, name_max);
        if (name.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return -1;
        }
        slot = register_pending(name);
        if (slot < 0) {
            errno = ENFILE;
            return -1;
        }
        const int r = make(name);
        if (r >= 0)
            return r;
        const int err = errno;
        unregister_pending(slot);
        slot = -1;
        if (err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int create_named(const std::string& name)
{
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Gives the unnamed file open at fd the name given; 0, or -1 with errno set (EEXIST when taken).
int link_unnamed(int fd, const std::string& name)
{
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return -1;
    // Without the privilege AT_EMPTY_PATH needs, through the descriptor's entry in /proc.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

// An unnamed regular file in dir for writing only (Linux O_TMPFILE), with the mode a new file
// gets, and only where it can be given a name later; -1 where not (no O_TMPFILE support in the
// file system, no /proc).
int create_unnamed(const std::string& dir)
{
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (faccessat(AT_FDCWD, proc, F_OK, 0) == 0)
        return fd;
    ::close(fd);
#else
    (void)dir;
#endif
    return -1;
}

std::string describe(const std::string& path, const char* what, int err)
{
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

} // namespace

bool check_writable(const std::string& path, std::string& error)
{
    if (path == "-") {
        if (fcntl(1, F_GETFL) < 0) {
            error = describe("standard output", "could not write", errno);
            return false;
        }
        return true;
    }
    if (path.empty()) {
        error = "no output path given";
        return false;
    }
    std::string target;
    int err = resolve_links(path, target);
    if (err != 0) {
        error = describe(path, "could not write", err);
        return false;
    }
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = describe(path, "could not write", EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
                error = describe(path, "could not write", errno);
                return false;
            }
            return true;
        }
    } else if (errno != ENOENT) {
        error = describe(path, "could not write", errno);
        return false;
    }
    // A regular or new target is written beside itself and renamed: its directory must take
    // new files, the temporary name among them (its name is cut to the directory's limit; its
    // path must fit the system's).
    if (target.size() + temp_suffix_length >= PATH_MAX) {
        error = describe(path, "could not write", ENAMETOOLONG);
        return false;
    }
    const std::string dir = dirname_of(target);
    if (stat(dir.c_str(), &st) != 0) {
        error = "could not write " + path + ": directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "could not write " + path + ": " + dir + " is not a directory";
        return false;
    }
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        error = "could not write " + path + ": directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool same_file(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty() || a == "-" || b == "-")
        return false;
    struct stat sa, sb;
    const bool a_exists = stat(a.c_str(), &sa) == 0, b_exists = stat(b.c_str(), &sb) == 0;
    if (a_exists || b_exists)
        return a_exists && b_exists && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Neither exists yet: the same name in the same directory.
    std::string ra, rb;
    if (resolve_links(a, ra) != 0 || resolve_links(b, rb) != 0)
        return false;
    auto where = [](const std::string& p) {
        char* dir = realpath(dirname_of(p).c_str(), nullptr);
        if (dir == nullptr)
            return p;
        const std::string out = std::string(dir) + "/" + basename_of(p);
        std::free(dir);
        return out;
    };
    return where(ra) == where(rb);
}

output_file::~output_file()
{
    discard();
}

void output_file::fail(const std::string& message)
{
    if (error_.empty())
        error_ = message;
}

void output_file::fail_errno(const char* what, int err)
{
    if (error_.empty())
        errno_ = err;
    fail(describe(name(), what, err));
}

bool output_file::open(const std::string& path, std::string& error, temporary kind)
{
    if (fd_ >= 0 || committed_) {
        error = "output " + path_ + " is already open";
        return false;
    }
    path_ = path;
    if (path.empty()) {
        error = "no output path given";
        return false;
    }
    acquire_signals();
    holds_signals_ = true;
    auto refuse = [&](const std::string& message, int err = 0) {
        discard();
        error = message;
        errno_ = err;
        return false;
    };
    auto refuse_errno = [&](const std::string& who, int err) { return refuse(describe(who, "could not write", err), err); };

    if (path == "-") {
        // A duplicate, so that closing it reports the errors of standard output and leaves
        // descriptor 1 to the rest of the program.
        fd_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0)
            return refuse_errno("standard output", errno);
        dir_ = temp_dir();
        return true;
    }

    int err = resolve_links(path, target_);
    if (err != 0)
        return refuse_errno(path, err);
    struct stat st;
    bool exists = stat(target_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return refuse_errno(path, errno);
    if (exists && S_ISDIR(st.st_mode))
        return refuse_errno(path, EISDIR);
    dir_ = dirname_of(target_);

    if (exists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or socket takes the bytes as they come; there is nothing to replace.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0)
            return refuse_errno(path, errno);
        return true;
    }

    // Unnamed until commit where the file system allows, so that even a killed run leaves
    // nothing; else (or when asked for) under a temporary name beside the target.
    fd_ = kind == temporary::unnamed ? create_unnamed(dir_) : -1;
    if (fd_ >= 0) {
        unnamed_ = true;
        target_existed_ = exists;
    } else {
        signals_blocked block;
        std::string name;
        int slot = -1;
        fd_ = make_beside(target_, create_named, name, slot);
        if (fd_ < 0) {
            if (errno == ENFILE) {
                error = "could not write " + path + ": too many output files open at once";
                return false;
            }
            return refuse_errno(path, errno);
        }
        temp_ = name;
        slot_ = slot;
    }
    if (exists) {
        // The replacement keeps the target's owner and group where permitted, then its mode
        // (after the owner, which would clear set-id bits).
        if (fchown(fd_, st.st_uid, st.st_gid) != 0)
            (void)!fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
        if (fchmod(fd_, st.st_mode & 07777) != 0) {
            const int e = errno;
            discard();
            error = "could not write " + path + ": keeping its mode: " + std::strerror(e);
            errno_ = e;
            return false;
        }
    }
    seekable_ = true;
    return true;
}

bool output_file::write(const void* data, std::size_t n)
{
    if (failed())
        return false;
    if (fd_ < 0) {
        fail("output " + name() + " is not open");
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            fail_errno("could not write", errno);
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        position_ += static_cast<std::uint64_t>(w);
    }
    return true;
}

bool output_file::pwrite(const void* data, std::size_t n, std::uint64_t offset)
{
    if (failed())
        return false;
    if (fd_ < 0 || !seekable_) {
        fail("output " + name() + " cannot be written at an offset");
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            fail_errno("could not write", errno);
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        offset += static_cast<std::uint64_t>(w);
    }
    return true;
}

bool output_file::copy_from(int src, std::uint64_t n)
{
    if (failed())
        return false;
    loff_t in = 0;
    // In-kernel copy between regular files; a plain read and write loop elsewhere.
    while (seekable_ && n > 0) {
        const ssize_t c = copy_file_range(src, &in, fd_, nullptr, n, 0);
        if (c < 0 && errno == EINTR)
            continue;
        if (c <= 0)
            break;
        n -= static_cast<std::uint64_t>(c);
        position_ += static_cast<std::uint64_t>(c);
    }
    std::vector<char> buf(std::size_t(1) << 20);
    while (n > 0) {
        const std::size_t want = n < buf.size() ? static_cast<std::size_t>(n) : buf.size();
        const ssize_t r = ::pread(src, buf.data(), want, in);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            fail("could not write " + name() + ": a temporary file could not be read back");
            return false;
        }
        if (!write(buf.data(), static_cast<std::size_t>(r)))
            return false;
        in += r;
        n -= static_cast<std::uint64_t>(r);
    }
    return true;
}

bool output_file::commit(std::string& error)
{
    if (fd_ < 0 && !failed()) {
        error = "output " + name() + " is not open";
        return false;
    }
    bool linked_target = false; // the unnamed file became the (new) target itself
    if (!failed() && unnamed_) {
        // A new target is the file's first name; an existing one is replaced by a rename from
        // a temporary name, as a named temporary file would be.
        signals_blocked block;
        if (!target_existed_ && link_unnamed(fd_, target_) == 0)
            linked_target = true;
        else if (!target_existed_ && errno != EEXIST)
            fail_errno("could not write", errno);
        else {
            std::string name;
            int slot = -1;
            const int fd = fd_;
            if (make_beside(target_, [fd](const std::string& n) { return link_unnamed(fd, n); }, name, slot) < 0)
                fail_errno("could not write", errno);
            else {
                temp_ = name;
                slot_ = slot;
            }
        }
    }
    if (!failed()) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            fail_errno("could not write", errno);
            if (linked_target)
                unlink(target_.c_str());
        }
    }
    if (!failed() && !temp_.empty()) {
        signals_blocked block;
        if (std::rename(temp_.c_str(), target_.c_str()) != 0)
            fail_errno("could not replace", errno);
        else {
            unregister_pending(slot_);
            slot_ = -1;
            temp_.clear();
        }
    }
    if (failed()) {
        discard();
        error = error_;
        return false;
    }
    committed_ = true;
    discard();
    return true;
}

void output_file::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        signals_blocked block;
        unlink(temp_.c_str());
        unregister_pending(slot_);
        slot_ = -1;
        temp_.clear();
    }
    if (holds_signals_) {
        holds_signals_ = false;
        release_signals();
    }
}

} // namespace io
} // namespace qelcuda
