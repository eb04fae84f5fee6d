// Standard error is the one the program was given, for the whole run: what
// a library writes there just before it aborts (an assertion, g_error, a
// sanitizer's report) reaches whoever started the program, every byte of
// it. The real program, with a small library preloaded (last_words) that
// speaks and aborts once the main loop runs.
#include "gui_support.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

class StandardError : public InTempDir {};

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

bool make_pipe(Pipe *p)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    p->read_end = fds[0];
    p->write_end = fds[1];
    return true;
}

void close_end(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Reads until the writing ends are all closed or nothing has come for
// timeout_ms.
std::string read_to_end(int fd, int timeout_ms)
{
    std::string text;
    char buffer[65536];
    for (;;) {
        struct pollfd in = {fd, POLLIN, 0};
        if (poll(&in, 1, timeout_ms) <= 0)
            break;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// A report as a sanitizer writes one: many lines, more than a pipe takes
// in one write.
std::string long_report(void)
{
    std::string report = "==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010\n";
    for (int frame = 0; frame < 400; ++frame)
        report += "    #" + std::to_string(frame) + " 0x55d0c0de" + std::to_string(1000 + frame) +
                  " in some_function_of_the_library_that_failed library.c:" + std::to_string(frame) + "\n";
    return report + "==4242==ABORTING\n";
}

struct LastWordsCase {
    const char *name;
    std::string words;
};

TEST_F(StandardError, ALibrarysLastWordsBeforeAnAbortReachTheCaller)
{
    REQUIRE_DISPLAY();
    const LastWordsCase cases[] = {
        {"a failed C assertion",
         "pinknoise: some_library.c:42: some_function: Assertion `state != NULL' failed.\n"},
        {"a sanitizer's report, longer than a pipe holds at once", long_report()},
    };
    for (const LastWordsCase &c : cases) {
        SCOPED_TRACE(c.name);
        Pipe err, ready, go;
        ASSERT_TRUE(make_pipe(&err) && make_pipe(&ready) && make_pipe(&go));
        struct stat given;
        ASSERT_EQ(fstat(err.write_end, &given), 0);

        // Everything the child needs is made before the fork.
        std::vector<std::string> settings = {
            "LD_PRELOAD=" LAST_WORDS_LIBRARY,
            "PINKNOISE_LAST_WORDS=" + c.words,
            "PINKNOISE_LAST_WORDS_READY_FD=" + std::to_string(ready.write_end),
            "PINKNOISE_LAST_WORDS_GO_FD=" + std::to_string(go.read_end),
            "NO_AT_BRIDGE=1",
            // No sound: the program only has to run its window.
            "PULSE_SERVER=unix:/nonexistent",
        };
        // A sanitized build's runtime would otherwise insist on coming
        // first among the libraries.
        const char *asan = std::getenv("ASAN_OPTIONS");
        settings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan != '\0' ? asan + std::string(":") : "") +
                           "verify_asan_link_order=0");
        std::vector<char *> env;
        for (char **e = environ; *e != nullptr; ++e) {
            bool replaced = false;
            for (const std::string &s : settings)
                replaced = replaced || std::strncmp(*e, s.c_str(), s.find('=') + 1) == 0;
            if (!replaced)
                env.push_back(*e);
        }
        for (std::string &s : settings)
            env.push_back(&s[0]);
        env.push_back(nullptr);
        char binary[] = PINKNOISE_BINARY;
        char *argv[] = {binary, nullptr};
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(quiet, 0);

        const pid_t child = fork();
        if (child == 0) {
            // An abort leaves no core in the working folder.
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            dup2(quiet, STDOUT_FILENO);
            dup2(err.write_end, STDERR_FILENO);
            fcntl(ready.write_end, F_SETFD, 0);
            fcntl(go.read_end, F_SETFD, 0);
            execve(binary, argv, env.data());
            _exit(127);
        }
        ASSERT_GT(child, 0);
        close(quiet);
        close_end(&err.write_end);
        close_end(&ready.write_end);
        close_end(&go.read_end);

        const std::string said = read_to_end(ready.read_end, 20000);
        close_end(&ready.read_end);
        bool same_descriptor = false;
        std::string seen_as = "(not found)";
        if (said == "ready\n") {
            const std::string path = "/proc/" + std::to_string(child) + "/fd/2";
            struct stat running;
            char target[256] = {};
            if (readlink(path.c_str(), target, sizeof target - 1) > 0)
                seen_as = target;
            same_descriptor = stat(path.c_str(), &running) == 0 && running.st_dev == given.st_dev &&
                              running.st_ino == given.st_ino;
        }
        if (write(go.write_end, "g", 1) != 1)
            ADD_FAILURE() << "the program went before its go";
        close_end(&go.write_end);
        const std::string text = read_to_end(err.read_end, 20000);
        close_end(&err.read_end);
        int status = 0;
        if (said != "ready\n")
            kill(child, SIGKILL);
        waitpid(child, &status, 0);

        ASSERT_EQ(said, "ready\n") << "the main loop never ran; standard error: " << text;
        EXPECT_TRUE(same_descriptor) << "the running program's descriptor 2 is " << seen_as
                                     << ", not the pipe it was given";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
        EXPECT_NE(text.find(c.words), std::string::npos)
            << "the last words did not arrive whole: " << text.size() << " bytes came, of " << c.words.size();
    }
}

}  // namespace
