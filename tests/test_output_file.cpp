// Output-file replacement: pipes report EPIPE, signals mid-write (and SIGKILL where files can
// be unnamed) leave no temporary file, inherited dispositions survive, the target keeps its
// mode, owner and links, and paths (with their lengths) are checked up front.
#include "io/output_file.hpp"
#include "levelset/bagoftriangles.hpp"

#include "test_support.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using qelcuda::io::check_writable;
using qelcuda::io::output_file;
using qelcu_test::read_file;
using qelcu_test::run_command;

// Files in dir, one per line, sorted.
std::string listing(const std::string& dir)
{
    return run_command("ls -A '" + dir + "'").output;
}

// Starts fn in a child process that is killed after a few seconds, so that a hang fails the
// test; its return value is the exit status.
pid_t spawn(const std::function<int()>& fn)
{
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGALRM, SIG_DFL);
        alarm(10);
        _exit(fn());
    }
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

int in_child(const std::function<int()>& fn)
{
    return wait_for(spawn(fn));
}

bool exited_with(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

class OutputFile : public qelcu_test::TempDirTest {
protected:
    void put(const std::string& name, const std::string& text, mode_t mode = 0644)
    {
        const std::string p = dir_ + "/" + name;
        {
            std::ofstream(p) << text;
        }
        chmod(p.c_str(), mode);
    }
    // Opens path, writes text, commits; returns the error, empty on success.
    static std::string replace(const std::string& path, const std::string& text)
    {
        output_file out;
        std::string error;
        if (!out.open(path, error))
            return error;
        out.write(text.data(), text.size());
        out.commit(error);
        return error;
    }
};

// A pipe whose reader goes away fails the next write with EPIPE, reported naming the path;
// nothing waits for ever (the child is killed if it hangs).
TEST_F(OutputFile, PipeWhoseReaderExitsReportsBrokenPipe)
{
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& target : {fifo, std::string("-")}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = spawn([&] {
            close(fds[0]);
            if (target == "-")
                dup2(fds[1], 1);
            close(fds[1]);
            output_file out;
            std::string error;
            if (!out.open(target, error))
                return 3;
            const std::vector<char> block(1 << 16, 'x');
            for (int i = 0; i < 100000 && out.write(block.data(), block.size()); ++i) {
            }
            if (out.commit(error))
                return 4;
            const bool named = error.find(target == "-" ? "standard output" : target) != std::string::npos;
            return named && error.find(std::strerror(EPIPE)) != std::string::npos ? 0 : 5;
        });
        close(fds[1]);
        if (target != "-") {
            // Read a little from the FIFO, then go away.
            const int r = open(fifo.c_str(), O_RDONLY);
            char buf[100];
            EXPECT_GT(read(r, buf, sizeof buf), 0);
            close(r);
        }
        close(fds[0]);
        const int status = wait_for(pid);
        EXPECT_TRUE(exited_with(status, 0)) << target << ": status " << status;
    }
}

// The bag's own STL writers open for writing only, so they get EPIPE too.
TEST_F(OutputFile, BagWritersToAFifoWhoseReaderExitsFail)
{
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool binary : {false, true}) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(10);
            signal(SIGPIPE, SIG_IGN);
            qelcuda::fractallevelset::bagoftriangles bag;
            bag.trianglebuffer.resize(9 * 200000);
            for (int i = 0; i < bag.trianglebuffer.length; ++i)
                bag.trianglebuffer.data[i] = static_cast<float>(i % 1000) * 0.001f;
            errno = 0;
            const int rc = binary ? bag.save_stl_binary(fifo.c_str()) : bag.save_stl(fifo.c_str());
            _exit(rc == qelcuda::qelcu_failure && errno == EPIPE ? 0 : 1);
        }
        const int r = open(fifo.c_str(), O_RDONLY);
        char buf[100];
        EXPECT_GT(read(r, buf, sizeof buf), 0);
        close(r);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(exited_with(status, 0)) << "binary " << binary << ": status " << status;
    }
}

// True when dir's file system makes unnamed files (O_TMPFILE), as tmpfs, ext4, XFS and Btrfs do.
bool makes_unnamed_files(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// A child that opens dir/target, writes, tells the parent through ready and writes on slowly
// until it is killed.
pid_t start_slow_writer(const std::string& path, output_file::temporary kind, int ready)
{
    const pid_t pid = fork();
    if (pid == 0) {
        output_file out;
        std::string error;
        if (!out.open(path, error, kind))
            _exit(3);
        out.write("new", 3);
        (void)!write(ready, "r", 1);
        for (int i = 0; i < 1000; ++i) {
            out.write("more", 4);
            usleep(10000);
        }
        _exit(4);
    }
    return pid;
}

// Mid-write, a named temporary file carries the target's name and the marker; an unnamed one
// shows in no listing.
std::string temporary_pattern(output_file::temporary kind)
{
    return kind == output_file::temporary::named ? "target\ntarget\\.qelcu-tmp-[A-Za-z0-9]{6}\n" : "target\n";
}

// A terminating signal mid-write ends the process by that signal and removes the temporary
// file; the old target stays.
TEST_F(OutputFile, SignalMidWriteRemovesTheTemporaryFile)
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGRTMIN};
    for (output_file::temporary kind : {output_file::temporary::named, output_file::temporary::unnamed})
        for (int sig : signals) {
            SCOPED_TRACE(std::string(kind == output_file::temporary::named ? "named, " : "unnamed, ") + strsignal(sig));
            put("target", "old");
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            const pid_t pid = start_slow_writer(dir_ + "/target", kind, ready[1]);
            close(ready[1]);
            char c;
            ASSERT_EQ(read(ready[0], &c, 1), 1);
            close(ready[0]);
            if (kind == output_file::temporary::named || makes_unnamed_files(dir_)) {
                EXPECT_TRUE(testing::internal::RE::FullMatch(listing(dir_), temporary_pattern(kind))) << listing(dir_);
            }
            kill(pid, sig);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
            EXPECT_EQ(listing(dir_), "target\n");
            EXPECT_EQ(read_file(dir_ + "/target"), "old");
        }
}

// SIGKILL cannot be caught: an unnamed file leaves nothing behind; a named one (where unnamed
// files cannot be made) is left under its recognizable name. The target stays either way.
TEST_F(OutputFile, KilledRunLeavesNothingWhereFilesCanBeUnnamed)
{
    if (!makes_unnamed_files(dir_))
        GTEST_SKIP() << "the temporary directory's file system makes no unnamed files";
    for (output_file::temporary kind : {output_file::temporary::unnamed, output_file::temporary::named}) {
        SCOPED_TRACE(kind == output_file::temporary::named ? "named" : "unnamed");
        put("target", "old");
        for (const char* file : {"target", "fresh"}) {
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            const pid_t pid = start_slow_writer(dir_ + "/" + file, kind, ready[1]);
            close(ready[1]);
            char c;
            ASSERT_EQ(read(ready[0], &c, 1), 1);
            close(ready[0]);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        const std::string left = listing(dir_);
        if (kind == output_file::temporary::unnamed) {
            EXPECT_EQ(left, "target\n");
        } else {
            EXPECT_TRUE(testing::internal::RE::FullMatch(
                left, "fresh\\.qelcu-tmp-[A-Za-z0-9]{6}\ntarget\ntarget\\.qelcu-tmp-[A-Za-z0-9]{6}\n"))
                << left;
        }
        EXPECT_EQ(read_file(dir_ + "/target"), "old");
        run_command("rm -f '" + dir_ + "'/*.qelcu-tmp-*");
    }
}

// The longest names a directory takes are written whole, the temporary name cut to fit it;
// a name past the limit is refused up front.
TEST_F(OutputFile, LongestNamesAreWrittenAndLongerOnesRefusedUpFront)
{
    const long name_max = pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(name_max, 20);
    for (output_file::temporary kind : {output_file::temporary::unnamed, output_file::temporary::named})
        for (long length : {name_max - 4, name_max}) {
            SCOPED_TRACE(std::to_string(length) + (kind == output_file::temporary::named ? " named" : " unnamed"));
            const std::string path = dir_ + "/" + std::string(static_cast<size_t>(length), 'n');
            std::string error;
            EXPECT_TRUE(check_writable(path, error)) << error;
            for (const char* text : {"first", "second"}) {   // new, then replaced
                output_file out;
                ASSERT_TRUE(out.open(path, error, kind)) << error;
                out.write(text, std::strlen(text));
                EXPECT_TRUE(out.commit(error)) << error;
                EXPECT_EQ(read_file(path), text);
            }
            EXPECT_EQ(listing(dir_), std::string(static_cast<size_t>(length), 'n') + "\n");
            unlink(path.c_str());
        }
    const std::string too_long = dir_ + "/" + std::string(static_cast<size_t>(name_max) + 1, 'n');
    std::string error;
    EXPECT_FALSE(check_writable(too_long, error));
    EXPECT_EQ(error, "could not write " + too_long + ": " + std::strerror(ENAMETOOLONG));
}

// Names of one file through links, relative parts or hard links are the same file; a new
// name is the same as itself only.
TEST_F(OutputFile, SameFileThroughLinksAndPaths)
{
    put("a", "x");
    put("b", "x");
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../a", (dir_ + "/sub/to_a").c_str()), 0);
    ASSERT_EQ(link((dir_ + "/a").c_str(), (dir_ + "/hard_a").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir_ + "/dangling").c_str()), 0);
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {dir_ + "/a", dir_ + "/a", true},
        {dir_ + "/a", dir_ + "/sub/../a", true},
        {dir_ + "/a", dir_ + "/sub/to_a", true},
        {dir_ + "/a", dir_ + "/hard_a", true},
        {dir_ + "/a", dir_ + "/b", false},
        {dir_ + "/new", dir_ + "/sub/../new", true},
        {dir_ + "/dangling", dir_ + "/missing", true},
        {dir_ + "/new", dir_ + "/a", false},
        {dir_ + "/new", dir_ + "/other", false},
        {"-", "-", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qelcuda::io::same_file(c.a, c.b), c.same) << c.a << " and " << c.b;
}

// Past the file-size limit the write fails with EFBIG, reported, instead of SIGXFSZ killing
// the process; the target is untouched and no temporary file stays.
TEST_F(OutputFile, FileSizeLimitIsAReportedError)
{
    put("target", "old");
    const std::string path = dir_ + "/target";
    const int status = in_child([&] {
        struct rlimit lim = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        output_file out;
        std::string error;
        if (!out.open(path, error))
            return 3;
        const std::vector<char> block(1 << 20, 'x');
        out.write(block.data(), block.size());
        if (out.commit(error))
            return 4;
        return error.find(path) != std::string::npos && error.find(std::strerror(EFBIG)) != std::string::npos ? 0 : 5;
    });
    EXPECT_TRUE(exited_with(status, 0)) << "status " << status;
    EXPECT_EQ(listing(dir_), "target\n");
    EXPECT_EQ(read_file(path), "old");
}

// An ignored signal stays ignored while writing (nohup), a program's own handler stays, and
// after the commit every disposition is what it was before.
TEST_F(OutputFile, InheritedDispositionsAreKeptAndRestored)
{
    const std::string path = dir_ + "/target";
    const int status = in_child([&] {
        signal(SIGHUP, SIG_IGN);
        auto own = [](int) {};
        signal(SIGUSR1, own);
        signal(SIGTERM, SIG_DFL);
        output_file out;
        std::string error;
        if (!out.open(path, error))
            return 3;
        out.write("new", 3);
        struct sigaction hup, usr1, term;
        sigaction(SIGHUP, nullptr, &hup);
        sigaction(SIGUSR1, nullptr, &usr1);
        sigaction(SIGTERM, nullptr, &term);
        if (hup.sa_handler != SIG_IGN || usr1.sa_handler != own || term.sa_handler == SIG_DFL)
            return 4;
        raise(SIGHUP); // ignored: the write goes on
        if (!out.commit(error))
            return 5;
        sigaction(SIGHUP, nullptr, &hup);
        sigaction(SIGUSR1, nullptr, &usr1);
        sigaction(SIGTERM, nullptr, &term);
        return hup.sa_handler == SIG_IGN && usr1.sa_handler == own && term.sa_handler == SIG_DFL ? 0 : 6;
    });
    EXPECT_TRUE(exited_with(status, 0)) << "status " << status;
    EXPECT_EQ(read_file(path), "new");
}

// The replacement keeps the target's mode; a new file gets the umask's mode.
TEST_F(OutputFile, ReplacementKeepsTheTargetsMode)
{
    const mode_t modes[] = {0600, 0444, 0640, 0755};
    for (mode_t mode : modes) {
        put("target", "old", mode);
        EXPECT_EQ(replace(dir_ + "/target", "new"), "");
        struct stat st;
        ASSERT_EQ(stat((dir_ + "/target").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(read_file(dir_ + "/target"), "new");
    }
    const mode_t old_mask = umask(027);
    EXPECT_EQ(replace(dir_ + "/fresh", "new"), "");
    umask(old_mask);
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(OutputFile, ReplacementKeepsTheOwnerWherePermitted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    put("target", "old", 0600);
    ASSERT_EQ(chown((dir_ + "/target").c_str(), 12345, 23456), 0);
    EXPECT_EQ(replace(dir_ + "/target", "new"), "");
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/target").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Links stay links: the referent is replaced, and a dangling link gets its target created.
TEST_F(OutputFile, SymbolicLinksAreFollowed)
{
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
    put("sub/real", "old", 0600);
    struct link_case {
        const char* link;
        const char* points_to;
        const char* written; // the file that must hold the bytes
    } cases[] = {
        {"to_real", "sub/real", "sub/real"},
        {"dangling", "sub/missing", "sub/missing"},
        {"sub/relative_dangling", "../made_here", "made_here"},
        {"chain", "to_real", "sub/real"},
    };
    for (const link_case& c : cases) {
        ASSERT_EQ(symlink(c.points_to, (dir_ + "/" + c.link).c_str()), 0);
        EXPECT_EQ(replace(dir_ + "/" + c.link, std::string("via ") + c.link), "");
        struct stat st;
        ASSERT_EQ(lstat((dir_ + "/" + c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link << " is no longer a link";
        EXPECT_EQ(read_file(dir_ + "/" + c.written), std::string("via ") + c.link);
    }
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/sub/real").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(listing(dir_), "chain\ndangling\nmade_here\nsub\nto_real\n");
    EXPECT_EQ(listing(dir_ + "/sub"), "missing\nreal\nrelative_dangling\n");
}

// Without a commit (a failed run) the target stays and no temporary file is left.
TEST_F(OutputFile, UncommittedOrFailedOutputLeavesTheTarget)
{
    put("target", "old");
    {
        output_file out;
        std::string error;
        ASSERT_TRUE(out.open(dir_ + "/target", error)) << error;
        out.write("new", 3);
    }
    EXPECT_EQ(listing(dir_), "target\n");
    EXPECT_EQ(read_file(dir_ + "/target"), "old");

    output_file out;
    std::string error;
    ASSERT_TRUE(out.open(dir_ + "/target", error)) << error;
    out.write("new", 3);
    out.fail("the mesh was refused");
    EXPECT_FALSE(out.write("more", 4));
    EXPECT_FALSE(out.commit(error));
    EXPECT_EQ(error, "the mesh was refused");
    EXPECT_EQ(listing(dir_), "target\n");
    EXPECT_EQ(read_file(dir_ + "/target"), "old");
}

// Paths that cannot be written are found before any work, and the message names them.
TEST_F(OutputFile, CheckWritableUpFront)
{
    put("file", "x");
    ASSERT_EQ(mkdir((dir_ + "/dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere/x", (dir_ + "/dangling_into_missing").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    struct check_case {
        std::string path;
        bool writable;
    } cases[] = {
        {dir_ + "/new.stl", true},
        {dir_ + "/file", true},
        {dir_ + "/fifo", true},
        {"-", true},
        {dir_ + "/dir", false},
        {dir_ + "/missing/new.stl", false},
        {dir_ + "/file/new.stl", false},
        {dir_ + "/dangling_into_missing", false},
        {"", false},
    };
    for (const check_case& c : cases) {
        std::string error;
        EXPECT_EQ(check_writable(c.path, error), c.writable) << "'" << c.path << "': " << error;
        if (!c.writable && !c.path.empty()) {
            EXPECT_NE(error.find(c.path), std::string::npos) << error;
        }
        // open() agrees with the check.
        if (c.path != "-" && c.path != dir_ + "/fifo") {
            output_file out;
            std::string open_error;
            EXPECT_EQ(out.open(c.path, open_error), c.writable) << c.path << ": " << open_error;
        }
    }
    if (geteuid() != 0) {
        ASSERT_EQ(chmod((dir_ + "/dir").c_str(), 0555), 0);
        std::string error;
        EXPECT_FALSE(check_writable(dir_ + "/dir/new.stl", error));
        EXPECT_NE(error.find(std::strerror(EACCES)), std::string::npos) << error;
        chmod((dir_ + "/dir").c_str(), 0755);
    }
    EXPECT_EQ(listing(dir_), "dangling_into_missing\ndir\nfifo\nfile\n") << "no file made, none left";

    // Standard output closed (">&-"): refused before any work.
    const int status = in_child([] {
        close(1);
        std::string error;
        return !check_writable("-", error) && error == std::string("could not write standard output: ") + std::strerror(EBADF) ? 0 : 1;
    });
    EXPECT_TRUE(exited_with(status, 0));
}

// A FIFO is written directly: it stays a FIFO and its reader gets the bytes.
TEST_F(OutputFile, FifoIsWrittenDirectly)
{
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = spawn([&] { return replace(fifo, "through the fifo").empty() ? 0 : 1; });
    const std::string got = run_command("cat '" + fifo + "'").output;
    EXPECT_TRUE(exited_with(wait_for(pid), 0));
    EXPECT_EQ(got, "through the fifo");
    struct stat s;
    ASSERT_EQ(lstat(fifo.c_str(), &s), 0);
    EXPECT_TRUE(S_ISFIFO(s.st_mode));
}

} // namespace
