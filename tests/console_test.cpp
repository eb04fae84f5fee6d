// Console lines reach standard output even when the process ends at once,
// without the exit handlers that would flush a buffer; an output that does
// not move never holds up the caller; an output that is gone costs nothing.
#include "console.h"
#include "support.h"
#include "threads.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long milliseconds_since(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Runs say in a child whose standard output is a pipe (so fully buffered,
// as when the program's output is logged), ends it with _exit, and returns
// what came through.
std::string said_before_exit(const std::function<void()> &say)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "(no pipe)";
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        say();
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return out;
}

struct LineCase {
    const char *name;
    std::function<void()> say;
    std::string expected;
};

TEST(Console, EveryLineIsOutBeforeTheNextStatement)
{
    const LineCase cases[] = {
        {"a fixed line", [] { say_line("\nplay_wave_file_o():  Error opening wave file"); },
         "\nplay_wave_file_o():  Error opening wave file\n"},
        {"a formatted line", [] { say_format("\ngenPinkNoise(): Return code %ld \n", 0L); },
         "\ngenPinkNoise(): Return code 0 \n"},
        {"a formatted line longer than any buffer of the console's",
         [] { say_format("%s|%d\n", std::string(5000, 'n').c_str(), 7); }, std::string(5000, 'n') + "|7\n"},
    };
    for (const LineCase &c : cases)
        EXPECT_EQ(said_before_exit(c.say), c.expected) << c.name;
}

// Lines around the size of the buffer say_format formats into first (512
// bytes with its terminating zero): each byte arrives, in order, whichever
// side of it the line falls.
TEST(Console, FormattedLinesAroundTheFormattingBufferArriveWhole)
{
    for (size_t length : {1u, 255u, 510u, 511u, 512u, 513u, 514u, 1023u, 1024u, 1025u}) {
        SCOPED_TRACE("a line of " + std::to_string(length) + " bytes");
        std::string body;
        for (size_t i = 0; i + 1 < length; ++i)
            body.push_back(static_cast<char>('!' + i % 90));
        const std::string expected = body + "\n";
        ASSERT_EQ(expected.size(), length);
        EXPECT_EQ(capture_stdout([&] { say_format("%s\n", body.c_str()); }), expected);
        EXPECT_EQ(said_before_exit([&] { say_format("%s\n", body.c_str()); }), expected);
    }
}

int threads_of_this_process()
{
    return static_cast<int>(list_dir("/proc/self/task").size());
}

// The parent's writer does not survive into a child; the child's lines must
// come out all the same, and only the child's. An idle console ends its
// writer for the fork, so a program with no threads of its own forks as a
// single thread, as it did before the console had one.
TEST(Console, AForkedChildHasAWriterOfItsOwn)
{
    EXPECT_EQ(capture_stdout([] { say_line("the parent's line"); }), "the parent's line\n");
    // Its writer among them (and a sanitizer's own, if any).
    const int parent_threads = threads_of_this_process();
    EXPECT_EQ(said_before_exit([] { say_format("the child's line, %d threads\n", threads_of_this_process()); }),
              "the child's line, " + std::to_string(parent_threads - 1) + " threads\n");
    EXPECT_EQ(capture_stdout([] { say_line("the parent's again"); }), "the parent's again\n");
}

// A pipe with no room left: its write end, blocking again, and how many
// bytes it took.
struct FullPipe {
    int read_end = -1;
    int write_end = -1;
    size_t filled = 0;
};

bool make_full_pipe(FullPipe *full)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    full->read_end = fds[0];
    full->write_end = fds[1];
    fcntl(full->write_end, F_SETFL, O_NONBLOCK);
    const std::vector<char> block(4096, '#');
    for (;;) {
        const ssize_t put = write(full->write_end, block.data(), block.size());
        if (put > 0) {
            full->filled += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        break;
    }
    // The console must meet a blocking write that blocks, as on a paused
    // terminal, not one that fails.
    fcntl(full->write_end, F_SETFL, 0);
    return full->filled >= 64 * 1024;
}

// Reads until the write end is closed everywhere, until `most` bytes have
// come, or until nothing has come for timeout_ms.
std::string drain(int fd, int timeout_ms, size_t most = std::string::npos)
{
    std::string out;
    char buffer[65536];
    while (out.size() < most) {
        struct pollfd in = {fd, POLLIN, 0};
        if (poll(&in, 1, timeout_ms) <= 0)
            break;
        const size_t wanted = most - out.size() < sizeof buffer ? most - out.size() : sizeof buffer;
        const ssize_t got = read(fd, buffer, wanted);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

std::string numbered_line(int i, size_t padding)
{
    char line[64];
    std::snprintf(line, sizeof line, "line %04d of the blocked pipe", i);
    return line + std::string(padding, 'p');
}

struct BlockedCase {
    const char *name;
    int lines;
    size_t padding;
    bool all_kept;  // else the console holds what it may and drops the rest
};

// Generous for a loaded machine or a sanitizer; a caller that waited on the
// pipe would never finish at all.
constexpr long BLOCKED_LINES_MS_ALLOWED = 2000;
// What the console keeps for an output that does not move.
constexpr size_t CONSOLE_HOLDS = size_t{8} << 20;

TEST(Console, APipeNobodyReadsNeverHoldsTheCaller)
{
    const BlockedCase cases[] = {
        {"1000 short lines", 1000, 0, true},
        {"10 MB of lines, more than the console holds for an output that does not move", 2000, 5000, false},
    };
    for (const BlockedCase &c : cases) {
        SCOPED_TRACE(c.name);
        FullPipe full;
        ASSERT_TRUE(make_full_pipe(&full)) << "the pipe took only " << full.filled << " bytes";
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            close(full.read_end);
            close(report[0]);
            dup2(full.write_end, STDOUT_FILENO);
            close(full.write_end);
            std::vector<std::string> lines;
            for (int i = 0; i < c.lines; ++i)
                lines.push_back(numbered_line(i, c.padding));
            const Clock::time_point start = Clock::now();
            for (const std::string &line : lines)
                say_line(line.c_str());
            const long elapsed = milliseconds_since(start);
            if (write(report[1], &elapsed, sizeof elapsed) != sizeof elapsed)
                _exit(3);
            close(report[1]);
            _exit(console_finish(10000) ? 0 : 4);
        }
        close(full.write_end);
        close(report[1]);
        long elapsed = -1;
        struct pollfd answer = {report[0], POLLIN, 0};
        const bool answered =
            poll(&answer, 1, 10000) == 1 && read(report[0], &elapsed, sizeof elapsed) == sizeof elapsed;
        close(report[0]);
        if (!answered)
            kill(child, SIGKILL);
        const std::string out = drain(full.read_end, 10000);
        close(full.read_end);
        int status = 0;
        waitpid(child, &status, 0);

        ASSERT_TRUE(answered) << "say_line did not return while the pipe was full";
        EXPECT_LT(elapsed, BLOCKED_LINES_MS_ALLOWED) << c.lines << " lines into a full pipe";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        std::string expected(full.filled, '#');
        for (int i = 0; i < c.lines; ++i)
            expected += numbered_line(i, c.padding) + "\n";
        if (c.all_kept) {
            ASSERT_EQ(out.size(), expected.size());
        } else {
            EXPECT_GT(out.size() + c.padding + 64, full.filled + CONSOLE_HOLDS) << "dropped more than it had to";
            EXPECT_LT(out.size(), expected.size());
            EXPECT_EQ(out.back(), '\n') << "a line was cut";
        }
        EXPECT_TRUE(expected.compare(0, out.size(), out) == 0) << "lines lost, cut or out of order";
    }
}

// A child forked while the parent's writer is stuck on a line writes its
// own lines, and none of the parent's.
TEST(Console, AChildOfAStuckParentWritesOnlyItsOwnLines)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer refuses threads in the child of a fork with another thread running, "
                    "and a stuck writer is one";
#endif
    FullPipe full;
    ASSERT_TRUE(make_full_pipe(&full));
    std::fflush(stdout);
    console_flush(5000);
    // A console that waited on the pipe would hang this process; end it soon.
    alarm(20);
    const int saved = dup(STDOUT_FILENO);
    dup2(full.write_end, STDOUT_FILENO);
    close(full.write_end);
    say_line("the parent's stuck line");
    say_line("the parent's waiting line");
    const std::string child_out = said_before_exit([] { say_line("the child's line"); });
    const std::string expected =
        std::string(full.filled, '#') + "the parent's stuck line\nthe parent's waiting line\n";
    const std::string parent_out = drain(full.read_end, 5000, expected.size());
    const bool flushed = console_flush(5000);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(full.read_end);
    alarm(0);

    EXPECT_EQ(child_out, "the child's line\n");
    EXPECT_TRUE(flushed);
    EXPECT_TRUE(parent_out == expected) << "the parent's lines were lost or doubled";
}

// How the output is gone, set up in the child.
struct GoneCase {
    const char *name;
    std::function<void()> take_output_away;
};

TEST(Console, AnOutputThatIsGoneDropsTheLinesAndCostsNothing)
{
    const GoneCase cases[] = {
        {"standard output closed (>&-)", [] { close(STDOUT_FILENO); }},
        {"a pipe whose reader has gone",
         [] {
             int fds[2];
             if (pipe(fds) != 0)
                 _exit(5);
             close(fds[0]);
             dup2(fds[1], STDOUT_FILENO);
             close(fds[1]);
         }},
    };
    for (const GoneCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            // A hang shows as SIGALRM, a broken pipe as SIGPIPE.
            alarm(10);
            c.take_output_away();
            for (int i = 0; i < 100; ++i)
                say_format("line %d of %s\n", i, "nowhere");
            _exit(console_flush(5000) ? 0 : 4);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "the lines were not done with";
    }
}

struct Speaker {
    int id;
};

constexpr int SPEAKERS = 8;
constexpr int LINES_EACH = 250;

void *speak(void *arg)
{
    const Speaker *speaker = static_cast<const Speaker *>(arg);
    // Longer than a pipe writes at once, so a line written in pieces by
    // several threads would show.
    const std::string padding(5000, static_cast<char>('a' + speaker->id));
    for (int i = 0; i < LINES_EACH; ++i)
        say_format("speaker %d line %d %s\n", speaker->id, i, padding.c_str());
    return nullptr;
}

TEST(Console, LinesFromSeveralThreadsStayWholeAndInOrder)
{
    const std::string out = capture_stdout([] {
        Speaker speakers[SPEAKERS];
        pthread_t threads[SPEAKERS];
        bool started[SPEAKERS];
        for (int t = 0; t < SPEAKERS; ++t) {
            speakers[t].id = t;
            started[t] = start_thread(&threads[t], speak, &speakers[t]);
        }
        for (int t = 0; t < SPEAKERS; ++t)
            if (started[t])
                pthread_join(threads[t], nullptr);
            else
                speak(&speakers[t]);
    });
    int next[SPEAKERS] = {};
    size_t at = 0;
    int lines = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the output ends inside a line";
        const std::string line = out.substr(at, end - at);
        int id = -1, i = -1, used = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "speaker %d line %d %n", &id, &i, &used), 2) << "line " << lines;
        ASSERT_TRUE(id >= 0 && id < SPEAKERS);
        EXPECT_EQ(i, next[id]++) << "speaker " << id << "'s lines out of order";
        ASSERT_EQ(line.substr(static_cast<size_t>(used)), std::string(5000, static_cast<char>('a' + id)))
            << "line " << lines << " is not whole";
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(lines, SPEAKERS * LINES_EACH);
}

struct GuardCase {
    const char *name;
    std::vector<int> closed;
};

bool same_file(int fd, const struct stat &wanted)
{
    struct stat info;
    return fstat(fd, &info) == 0 && info.st_dev == wanted.st_dev && info.st_ino == wanted.st_ino;
}

// What the child found, one bit each; 0 is all well.
enum GuardFailure {
    GUARD_REFUSED = 1,
    GUARD_LATER_OPEN_TOOK_A_STANDARD_NUMBER = 2,
    GUARD_NOT_DEV_NULL = 4,
    GUARD_WRONG_ACCESS = 8,
    GUARD_TOUCHED_AN_OPEN_ONE = 16,
    GUARD_LINE_REACHED_THE_FILE = 32,
};

TEST(Console, GuardFillsClosedStandardDescriptorsWithDevNull)
{
    const GuardCase cases[] = {
        {"input", {0}}, {"output", {1}}, {"error", {2}}, {"output and error", {1, 2}}, {"all three", {0, 1, 2}},
        {"none", {}},
    };
    const std::string dir = make_temp_dir("guard");
    const std::string file = dir + "/later";
    struct stat dev_null;
    ASSERT_EQ(stat("/dev/null", &dev_null), 0);
    for (const GuardCase &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(file.c_str());
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            // Whatever the case, nothing of the child's reaches the test's own output.
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            close(quiet);
            struct stat before[3];
            for (int fd = 0; fd < 3; ++fd)
                fstat(fd, &before[fd]);
            for (int fd : c.closed)
                close(fd);
            int failures = guard_standard_descriptors() ? 0 : GUARD_REFUSED;
            const int later = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (later >= 0 && later <= 2)
                failures |= GUARD_LATER_OPEN_TOOK_A_STANDARD_NUMBER;
            for (int fd = 0; fd < 3; ++fd) {
                bool was_closed = false;
                for (int closed : c.closed)
                    was_closed = was_closed || closed == fd;
                if (!was_closed) {
                    if (!same_file(fd, before[fd]))
                        failures |= GUARD_TOUCHED_AN_OPEN_ONE;
                    continue;
                }
                if (!same_file(fd, dev_null))
                    failures |= GUARD_NOT_DEV_NULL;
                if ((fcntl(fd, F_GETFL) & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY))
                    failures |= GUARD_WRONG_ACCESS;
            }
            say_line("a line meant for standard output");
            console_flush(5000);
            struct stat written;
            if (later >= 0 && fstat(later, &written) == 0 && written.st_size != 0)
                failures |= GUARD_LINE_REACHED_THE_FILE;
            _exit(failures);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failures (see GuardFailure): " << WEXITSTATUS(status);
    }
    remove_tree(dir);
}

}  // namespace
