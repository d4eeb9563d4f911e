// qelcu_mesh under hostile conditions: memory and file-size limits, readers that go away, signals
// mid-write, closed or full standard output, private and read-only targets, bad environment.
// Every run ends in bounded time; a failure has a non-zero exit and one line on standard error,
// and never leaves a temporary file or a damaged target behind.
#include "test_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using qelcu_test::read_file;
using qelcu_test::run_command;
using qelcu_test::split_lines;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif
#else
constexpr bool under_asan = false;
#endif

// The program under test; QELCU_MESH_UNDER_TEST points these tests at another build of it.
std::string mesh_exe()
{
    const char* other = std::getenv("QELCU_MESH_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : QELCU_MESH_EXE;
}

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// True when process pid is writing target's file in dir: a temporary name (target, the marker
// and six characters) there, or an unnamed file of dir open in the process (where files can be
// unnamed until complete).
bool temp_of(const std::string& dir, const std::string& target, pid_t pid)
{
    const std::string marker = target + ".qelcu-tmp-";
    for (const std::string& n : names_in(dir))
        if (n.size() == marker.size() + 6 && n.compare(0, marker.size(), marker) == 0)
            return true;
    char* real = realpath(dir.c_str(), nullptr);
    if (real == nullptr)
        return false;
    const std::string unnamed = std::string(real) + "/#";
    std::free(real);
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : names_in(fds)) {
        char link[4096];
        const ssize_t len = readlink((fds + "/" + fd).c_str(), link, sizeof link - 1);
        if (len > 0 && std::string(link, static_cast<size_t>(len)).rfind(unnamed, 0) == 0)
            return true;
    }
    return false;
}

// A qelcu_mesh process started in dir with its standard output and error in files of log_dir;
// every signal at its default disposition except those in ignored (as nohup leaves SIGHUP).
class ToolProcess {
public:
    ToolProcess(const std::vector<std::string>& args, const std::string& dir, const std::string& log_dir,
                std::vector<int> ignored = {})
    {
        std::vector<std::string> words = {mesh_exe()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        const std::string out = log_dir + "/stdout.txt", err = log_dir + "/stderr.txt";
        // Only async-signal-safe calls between fork and exec.
        pid_ = fork();
        if (pid_ == 0) {
            const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fo < 0 || fe < 0 || dup2(fo, 1) < 0 || dup2(fe, 2) < 0 || chdir(dir.c_str()) != 0)
                _exit(126);
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            for (int sig = 1; sig < NSIG; ++sig) {
                sa.sa_handler = std::find(ignored.begin(), ignored.end(), sig) != ignored.end() ? SIG_IGN : SIG_DFL;
                sigaction(sig, &sa, nullptr);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ToolProcess()
    {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    bool running()
    {
        if (done_)
            return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_)
            done_ = true;
        return !done_;
    }
    // Waits for the end (at most 30 s, then kills) and returns the wait status.
    int wait()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (running() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            done_ = true;
            hung_ = true;
        }
        return status_;
    }
    // Waits until a temporary file of target appears in dir while the process runs.
    bool wait_for_temp(const std::string& dir, const std::string& target)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            if (temp_of(dir, target, pid_))
                return running();
            if (!running())
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    pid_t pid() const { return pid_; }
    bool hung() const { return hung_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
    bool hung_ = false;
};

class MeshToolReliability : public qelcu_test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0); // an ordinary user runs the program in some cases
        work_ = dir_ + "/work";
        logs_ = dir_ + "/logs";
        ASSERT_EQ(mkdir(work_.c_str(), 0777), 0);
        ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
    }
    // Runs a shell command in the work directory (bash, with M naming the program), standard
    // error to logs/stderr.txt.
    qelcu_test::CommandResult sh(const std::string& script)
    {
        std::ofstream(logs_ + "/script.sh") << "set -o pipefail\nM='" << mesh_exe() << "'\ncd '" << work_ << "'\n"
                                            << script << "\n";
        return run_command("bash '" + logs_ + "/script.sh' 2>'" + logs_ + "/stderr.txt'");
    }
    std::string err() { return read_file(logs_ + "/stderr.txt"); }
    std::string out() { return read_file(logs_ + "/stdout.txt"); }
    void write(const std::string& name, const std::string& text) { std::ofstream(work_ + "/" + name) << text; }
    std::string work_, logs_;
};

// A failure's standard error: exactly one line, from the program, naming what it says.
void expect_one_line(const std::string& err, const std::string& mentions)
{
    const std::vector<std::string> lines = split_lines(err);
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_EQ(lines[0].rfind("qelcu_mesh: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(mentions), std::string::npos) << lines[0] << " does not say '" << mentions << "'";
}

const std::string old_mesh = "solid old\nendsolid old\n";

// True when the file still holds old_mesh (a replaced file can be large: not printed).
bool kept(const std::string& path)
{
    return read_file(path) == old_mesh;
}

TEST_F(MeshToolReliability, FailedMeshBufferUnderAMemoryLimitKeepsTheOldFile)
{
    if (under_asan)
        GTEST_SKIP() << "the address sanitizer reserves more virtual memory than any limit leaves";
    // Four workers keep the process's own footprint (thread stacks) the same on every machine;
    // limits from generous to tight fail the writer's buffers or the mesh buffer.
    bool mesh_buffer_failed = false;
    for (const char* limit : {"200000", "120000", "80000"}) {
        SCOPED_TRACE(std::string("ulimit -v ") + limit);
        write("keep.stl", old_mesh);
        const auto r = sh(std::string("(ulimit -v ") + limit +
                          "; QELCU_HOST_THREADS=4 exec \"$M\" --cells 300 --method tets --out keep.stl)");
        EXPECT_EQ(r.status, 1) << r.output;
        expect_one_line(err(), "");
        EXPECT_TRUE(kept(work_ + "/keep.stl")) << "the old file was replaced";
        EXPECT_EQ(names_in(work_), std::vector<std::string>{"keep.stl"});
        if (err().find("cannot allocate the mesh buffer") != std::string::npos)
            mesh_buffer_failed = true;
    }
    EXPECT_TRUE(mesh_buffer_failed) << "no limit made the mesh buffer fail";
}

TEST_F(MeshToolReliability, ReaderThatGoesAwayEndsTheRunWithAnError)
{
    // The program is its own reader only if it opens the output for reading too; then it never
    // sees EPIPE and waits forever. timeout bounds the run: 124 is a hang.
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"/dev/stdout into head", "timeout 20 \"$M\" --cells 60 --out /dev/stdout | head -c 100 > head.out; "
                                  "echo ${PIPESTATUS[0]}"},
        {"FIFO", "mkfifo fifo && { head -c 100 fifo > head.out & } && timeout 20 \"$M\" --cells 60 --out fifo > /dev/null; "
                 "echo $?; wait; rm fifo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = sh(c.script);
        EXPECT_EQ(r.output, "1\n") << "exit status (124: hung)";
        expect_one_line(err(), "Broken pipe");
        EXPECT_EQ(read_file(work_ + "/head.out").rfind("solid levelset\n", 0), 0u) << "the reader got the mesh";
        EXPECT_EQ(names_in(work_), std::vector<std::string>{"head.out"});
    }
}

TEST_F(MeshToolReliability, FileSizeLimitIsAnErrorAndLeavesNoTemporaryFile)
{
    write("t.stl", old_mesh);
    const auto r = sh("(ulimit -f 100; exec \"$M\" --cells 60 --out t.stl)");
    EXPECT_EQ(r.status, 1);
    expect_one_line(err(), "t.stl: File too large");
    EXPECT_TRUE(kept(work_ + "/t.stl")) << "the old file was replaced";
    EXPECT_EQ(names_in(work_), std::vector<std::string>{"t.stl"});
}

TEST_F(MeshToolReliability, SignalMidWriteRemovesTheTemporaryFile)
{
    // Signals whose default action ends the process: it ends by that signal, with the old file
    // kept and the temporary one gone. SIGHUP ignored by the parent (nohup) stays ignored: the
    // run completes.
    struct Case {
        int sig;
        std::vector<int> ignored;
        bool survives;
    };
    for (const Case& c : {Case{SIGQUIT, {}, false}, Case{SIGUSR1, {}, false}, Case{SIGALRM, {}, false},
                          Case{SIGTERM, {}, false}, Case{SIGHUP, {SIGHUP}, true}}) {
        SCOPED_TRACE(strsignal(c.sig));
        write("t.stl", old_mesh);
        // Large enough that the write takes a while; the sanitizers slow everything down.
        ToolProcess p({"--cells", under_asan ? "80" : "160", "--out", "t.stl"}, work_, logs_, c.ignored);
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for_temp(work_, "t.stl")) << "the run ended before writing: " << err();
        ASSERT_EQ(kill(p.pid(), c.sig), 0);
        const int st = p.wait();
        ASSERT_FALSE(p.hung());
        if (c.survives) {
            ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << ": " << err();
            const std::string mesh = read_file(work_ + "/t.stl");
            EXPECT_EQ(mesh.rfind("solid levelset\n", 0), 0u);
            const std::string end = "endfacet\nendsolid levelset\n";
            ASSERT_GT(mesh.size(), end.size());
            EXPECT_EQ(mesh.substr(mesh.size() - end.size()), end) << "the file is not complete";
        } else {
            if (WIFEXITED(st) && WEXITSTATUS(st) == 0)
                GTEST_SKIP() << "the write finished before the signal arrived";
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << "status " << st << ": " << err();
            EXPECT_TRUE(kept(work_ + "/t.stl")) << "the old file was replaced";
        }
        EXPECT_EQ(names_in(work_), std::vector<std::string>{"t.stl"});
    }
}

TEST_F(MeshToolReliability, LostStandardOutputIsAnError)
{
    // Figures printed to a full device or a closed descriptor are lost: exit 1 with one line. A
    // closed standard output is refused before any work (no mesh file is written).
    struct Case {
        const char* redirect;
        const char* says;
    };
    for (const Case& c : {Case{"> /dev/full", "No space left on device"}, Case{">&-", "standard output is closed"}}) {
        SCOPED_TRACE(c.redirect);
        const auto r = sh(std::string("\"$M\" --cells 4 --out m.stl ") + c.redirect + "; echo $? > status.txt");
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(read_file(work_ + "/status.txt"), "1\n");
        expect_one_line(err(), c.says);
        run_command("rm -f '" + work_ + "/m.stl' '" + work_ + "/status.txt'");
    }
    EXPECT_EQ(names_in(work_), std::vector<std::string>{});
}

TEST_F(MeshToolReliability, ReplacedTargetKeepsItsModeAndDanglingLinksAreFollowed)
{
    // As root (owner and mode changes always permitted) and, where possible, as an ordinary user
    // owning the directory.
    const bool root = geteuid() == 0;
    for (const char* who : {"", "setpriv --reuid=65534 --regid=65534 --clear-groups "}) {
        if (*who != '\0' && !root)
            continue;
        SCOPED_TRACE(*who == '\0' ? "as the current user" : "as user 65534");
        if (*who != '\0') {
            ASSERT_EQ(chown(work_.c_str(), 65534, 65534), 0);
        }
        for (mode_t mode : {mode_t(0600), mode_t(0444), mode_t(0640)}) {
            SCOPED_TRACE(mode);
            const auto r = sh(std::string("echo old > t.stl && chmod ") + std::to_string(mode >> 6) +
                              std::to_string((mode >> 3) & 7) + std::to_string(mode & 7) + " t.stl && " + who +
                              "\"$M\" --cells 4 --no-area --out t.stl");
            ASSERT_EQ(r.status, 0) << err();
            struct stat st;
            ASSERT_EQ(stat((work_ + "/t.stl").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(read_file(work_ + "/t.stl").rfind("solid levelset\n", 0), 0u);
            run_command("rm -f '" + work_ + "/t.stl'");
        }
        const auto r = sh(std::string("ln -s real.stl link.stl && ") + who + "\"$M\" --cells 4 --no-area --out link.stl");
        ASSERT_EQ(r.status, 0) << err();
        struct stat st;
        ASSERT_EQ(lstat((work_ + "/link.stl").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the dangling link was replaced";
        EXPECT_EQ(read_file(work_ + "/real.stl").rfind("solid levelset\n", 0), 0u) << "its target was not written";
        EXPECT_EQ(names_in(work_), (std::vector<std::string>{"link.stl", "real.stl"}));
        run_command("rm -f '" + work_ + "/link.stl' '" + work_ + "/real.stl'");
    }
}

TEST_F(MeshToolReliability, InvalidWorkerCountIsRefusedBeforeAnyWork)
{
    for (const char* value : {"abc", "0", "-3", "1e3", "4097", ""}) {
        SCOPED_TRACE(std::string("QELCU_HOST_THREADS='") + value + "'");
        const auto r = sh(std::string("QELCU_HOST_THREADS='") + value + "' \"$M\" --cells 4 --out m.stl");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output, "");
        expect_one_line(err(), "QELCU_HOST_THREADS");
        EXPECT_EQ(names_in(work_), std::vector<std::string>{}) << "no file is written";
    }
}

TEST_F(MeshToolReliability, UnwritableOutputIsRefusedBeforeMeshing)
{
    // A read-only directory (refused even to root where the file system is read-only, so an
    // ordinary user is used when running as root), a file as a directory, a missing directory.
    const bool root = geteuid() == 0;
    ASSERT_EQ(run_command("cd '" + work_ + "' && mkdir ro && chmod 555 ro && echo x > plain").status, 0);
    struct Case {
        const char* out;
        const char* says;
        bool ordinary_user;
    };
    for (const Case& c : {Case{"ro/m.stl", "Permission denied", true}, Case{"plain/m.stl", "Not a directory", false},
                          Case{"missing/m.stl", "No such file", false}}) {
        SCOPED_TRACE(c.out);
        std::string who;
        if (c.ordinary_user && root)
            who = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        const auto start = std::chrono::steady_clock::now();
        const auto r = sh(who + "\"$M\" --cells 300 --out " + c.out);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output, "") << "nothing meshed";
        expect_one_line(err(), c.out);
        EXPECT_NE(err().find(c.says), std::string::npos) << err();
        EXPECT_LT(seconds, 5.0) << "refused only after meshing";
    }
    EXPECT_EQ(names_in(work_ + "/ro"), std::vector<std::string>{});
}

} // namespace
