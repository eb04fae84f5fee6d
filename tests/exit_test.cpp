// The real program's end while it plays: closed while the sound server
// answers, it ends as any program does, its exit handlers run; closed while
// the server has stalled (SIGSTOP), the worker stuck in the audio library
// is left behind, and the program ends without the exit handlers, which
// would tear down what that worker still uses. A preloaded library tells
// whether they ran.
#include "player_support.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A private Xvfb, so that no other test's window takes the keys.
struct XServer {
    pid_t pid = -1;
    std::string display;
};

void start_x_server(XServer *x)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    x->pid = fork();
    if (x->pid == 0) {
        close(ends[0]);
        // Its own complaints about displays already taken.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        const std::string fd = std::to_string(ends[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    char buffer[32] = {};
    size_t got = 0;
    ssize_t n;
    while (got < sizeof buffer - 1 && (n = read(ends[0], buffer + got, sizeof buffer - 1 - got)) > 0) {
        got += static_cast<size_t>(n);
        if (buffer[got - 1] == '\n')
            break;
    }
    close(ends[0]);
    ASSERT_GT(got, 1u) << "Xvfb did not say its display";
    x->display = ":" + std::string(buffer, got - 1);
}

void stop_x_server(XServer *x)
{
    if (x->pid > 0) {
        kill(x->pid, SIGTERM);
        waitpid(x->pid, nullptr, 0);
    }
    x->pid = -1;
}

// Waits up to `seconds` for the child to end; its exit status, or -1.
int wait_for_exit(pid_t pid, double seconds)
{
    const gint64 give_up = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    int raw = 0;
    while (waitpid(pid, &raw, WNOHANG) == 0) {
        if (g_get_monotonic_time() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        g_usleep(10000);
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool stream_at_the_server(void)
{
    int status = 0;
    return run_command("pactl list short sink-inputs 2>/dev/null", &status).find("protocol-native") !=
           std::string::npos;
}

class ProgramExit : public InTempDir {};

struct ExitCase {
    const char *name;
    bool stall;          // SIGSTOP the server before closing
    bool handlers_run;
};

TEST_F(ProgramExit, AWorkerStuckInAStalledServerIsLeftWithoutTheExitHandlers)
{
    const ExitCase cases[] = {
        {"the server answers", false, true},
        {"the server has stalled", true, false},
    };
    for (const ExitCase &c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSoundServer server;
        ASSERT_TRUE(server.started()) << "the private sound server did not start";
        XServer x;
        start_x_server(&x);
        ASSERT_FALSE(x.display.empty());
        write_file_bytes(NOISE_FILE_NAME, build_wav(float_file(1, 44100, std::vector<float>(20 * 44100, 0.1f))));
        const std::string marker = dir + "/exit-handlers-ran";
        const std::string output = dir + "/out.txt";
        unlink(marker.c_str());

        const pid_t program = fork();
        if (program == 0) {
            setenv("DISPLAY", x.display.c_str(), 1);
            // No session bus: nothing else to start or wait for.
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
            setenv("NO_AT_BRIDGE", "1", 1);
            setenv("LD_PRELOAD", EXIT_MARKER_LIBRARY, 1);
            setenv("PINKNOISE_EXIT_MARKER", marker.c_str(), 1);
            // A sanitized build's runtime would otherwise insist on coming first.
            const char *asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(),
                   1);
            if (freopen(output.c_str(), "w", stdout) == nullptr)
                _exit(126);
            execl(PINKNOISE_BINARY, "pinknoise", static_cast<char *>(nullptr));
            _exit(127);
        }
        const std::string xdotool = "DISPLAY=" + x.display + " timeout 10 xdotool ";
        int status = 1;
        const std::string window =
            run_command(xdotool + "search --sync --onlyvisible --name '^Pink Noise Generator$' 2>/dev/null | head -1",
                        &status);
        ASSERT_FALSE(window.empty()) << "the window never showed";
        run_command(xdotool + "windowfocus --sync " + window.substr(0, window.find('\n')) + " key alt+p", &status);
        ASSERT_EQ(status, 0) << "xdotool could not press PLAY";
        for (int i = 0; i < 1000 && !stream_at_the_server(); ++i)
            g_usleep(10000);
        ASSERT_TRUE(stream_at_the_server()) << "PLAY never reached the sound server";
        if (c.stall)
            kill(server.pid(), SIGSTOP);
        run_command(xdotool + "key ctrl+q", &status);
        const int exit_status = wait_for_exit(program, 10.0);
        if (c.stall)
            kill(server.pid(), SIGCONT);
        stop_x_server(&x);

        EXPECT_EQ(exit_status, 0) << "the program did not end of itself, with status 0";
        const std::vector<unsigned char> out_bytes = read_file_bytes(output);
        const std::string out(out_bytes.begin(), out_bytes.end());
        EXPECT_EQ(out.find("Playback stopped after") != std::string::npos, !c.stall) << out;
        EXPECT_EQ(path_exists(marker), c.handlers_run)
            << (c.handlers_run ? "the exit handlers did not run (the marker library did not take?)"
                               : "the exit handlers ran with the worker still stuck in the audio library");
    }
}

}  // namespace
