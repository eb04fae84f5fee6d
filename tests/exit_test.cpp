// The real program's end while it plays: closed while the sound server
// answers, it ends as any program does, its exit handlers run; closed while
// the server has stalled (SIGSTOP), the worker stuck in the audio library
// is left behind, and the program ends without the exit handlers, which
// would tear down what that worker still uses. A preloaded library tells
// whether they ran. And with a FIFO, a folder or a device at the noise
// file's name, SIGTERM, Ctrl+Q and the window's close each end it at once.
#include "player_support.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/stat.h>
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
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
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

// Presses PLAY in the program's window, waits for its stream at the
// server, stalls the server (when given its pid) and presses Ctrl+Q.
// Returns what went wrong, or "".
std::string play_then_close(const std::string &xdotool, pid_t stall)
{
    int status = 1;
    const std::string found =
        run_command(xdotool + "search --sync --onlyvisible --name '^Pink Noise Generator$' 2>/dev/null", &status);
    const std::string window = found.substr(0, found.find('\n'));
    if (window.empty())
        return "the window never showed";
    run_command(xdotool + "windowfocus --sync " + window + " key alt+p", &status);
    if (status != 0)
        return "xdotool could not press PLAY";
    for (int i = 0; i < 1000 && !stream_at_the_server(); ++i)
        g_usleep(10000);
    if (!stream_at_the_server())
        return "PLAY never reached the sound server";
    if (stall != 0)
        kill(stall, SIGSTOP);
    run_command(xdotool + "key ctrl+q", &status);
    return status == 0 ? "" : "xdotool could not press Ctrl+Q";
}

// The real program on `display`, its standard output into `output`, with
// the marker library preloaded. Returns its pid, or -1.
pid_t start_program(const std::string &display, const std::string &output, const std::string &marker)
{
    // Made before the fork: the child only redirects and executes.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const char *tsan = std::getenv("TSAN_OPTIONS");
    const std::vector<std::string> settings = {
             "DISPLAY=" + display,
             // No session bus: nothing else to start or wait for.
             std::string("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"), std::string("NO_AT_BRIDGE=1"),
             std::string("LD_PRELOAD=") + EXIT_MARKER_LIBRARY, "PINKNOISE_EXIT_MARKER=" + marker,
             // A sanitized build's runtime would otherwise insist on coming first.
             "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0",
             // The threads left behind are the point: ThreadSanitizer
             // would call them leaked and end with a status of its own.
             "TSAN_OPTIONS=" + std::string(tsan != nullptr ? tsan : "") + " report_thread_leaks=0"};
    std::vector<std::string> environment;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const std::string inherited = *variable;
        bool replaced = false;
        for (const std::string &setting : settings)
            replaced |= inherited.compare(0, setting.find('=') + 1, setting, 0, setting.find('=') + 1) == 0;
        if (!replaced)
            environment.push_back(inherited);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    std::vector<char *> envp;
    for (std::string &setting : environment)
        envp.push_back(&setting[0]);
    envp.push_back(nullptr);
    char name[] = "pinknoise";
    char *argv[] = {name, nullptr};
    const int output_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output_fd < 0)
        return -1;
    const pid_t program = fork();
    if (program == 0) {
        dup2(output_fd, STDOUT_FILENO);
        execve(PINKNOISE_BINARY, argv, envp.data());
        _exit(127);
    }
    close(output_fd);
    return program;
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

        const pid_t program = start_program(x.display, output, marker);
        ASSERT_GT(program, 0);
        const std::string xdotool = "DISPLAY=" + x.display + " timeout 10 xdotool ";
        const std::string trouble = play_then_close(xdotool, c.stall ? server.pid() : 0);
        // Whatever happened, the program is given its time to end, then made to.
        const int exit_status = wait_for_exit(program, 10.0);
        if (c.stall)
            kill(server.pid(), SIGCONT);
        stop_x_server(&x);
        ASSERT_EQ(trouble, "");
        EXPECT_EQ(exit_status, 0) << "the program did not end of itself, with status 0";
        const std::vector<unsigned char> out_bytes = read_file_bytes(output);
        const std::string out(out_bytes.begin(), out_bytes.end());
        EXPECT_EQ(out.find("Playback stopped after") != std::string::npos, !c.stall) << out;
        EXPECT_EQ(path_exists(marker), c.handlers_run)
            << (c.handlers_run ? "the exit handlers did not run (the marker library did not take?)"
                               : "the exit handlers ran with the worker still stuck in the audio library");
    }
}

// What stands at the noise file's name at start, at PLAY and while the
// portrait reads it (just after the first frame) never holds the program:
// each way out ends it within two seconds, with no worker left behind.
struct AtTheName {
    const char *name;
    bool (*make)(void);
};

enum WayOut { BY_SIGTERM, BY_CTRL_Q, BY_CLOSE };

struct WayOutCase {
    const char *name;
    WayOut way;
};

// The window manager's close button: WM_DELETE_WINDOW, from a client of
// the test's own.
bool close_window(const std::string &display, unsigned long window)
{
    Display *x = XOpenDisplay(display.c_str());
    if (x == nullptr)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(x, window, False, NoEventMask, &event) != 0;
    XCloseDisplay(x);
    return sent;
}

std::string file_text(const std::string &path)
{
    const std::vector<unsigned char> bytes = read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(ProgramExit, WhateverStandsAtTheNoiseFilesNameEachWayOutEndsItWithinTwoSeconds)
{
    const AtTheName things[] = {
        {"a FIFO", [] { return mkfifo(NOISE_FILE_NAME, 0644) == 0; }},
        {"a folder", [] { return mkdir(NOISE_FILE_NAME, 0755) == 0; }},
        {"a character device", [] { return symlink("/dev/zero", NOISE_FILE_NAME) == 0; }},
    };
    const WayOutCase ways[] = {{"SIGTERM", BY_SIGTERM}, {"Ctrl+Q", BY_CTRL_Q}, {"the window's close", BY_CLOSE}};
    XServer x;
    start_x_server(&x);
    ASSERT_FALSE(x.display.empty());
    const std::string xdotool = "DISPLAY=" + x.display + " timeout 10 xdotool ";
    const std::string output = dir + "/out.txt";
    for (const AtTheName &thing : things)
        for (const WayOutCase &way : ways) {
            SCOPED_TRACE(std::string(thing.name) + ", " + way.name);
            unlink(NOISE_FILE_NAME);
            rmdir(NOISE_FILE_NAME);
            ASSERT_TRUE(thing.make());
            const std::string marker = dir + "/exit-handlers-ran";
            unlink(marker.c_str());
            const pid_t program = start_program(x.display, output, marker);
            ASSERT_GT(program, 0);
            int status = 1;
            const std::string found = run_command(
                xdotool + "search --sync --onlyvisible --name '^Pink Noise Generator$' 2>/dev/null", &status);
            const std::string window = found.substr(0, found.find('\n'));
            // PLAY, once the first frame (and with it the portrait) is under way.
            if (!window.empty())
                run_command(xdotool + "windowfocus --sync " + window + " key alt+p", &status);
            const std::string refused = "\nplay_wave_file_o():  Error opening wave file\n";
            for (int i = 0; i < 500 && file_text(output).find(refused) == std::string::npos; ++i)
                g_usleep(10000);
            const gint64 asked = g_get_monotonic_time();
            bool asked_well = !window.empty();
            if (way.way == BY_SIGTERM)
                asked_well &= kill(program, SIGTERM) == 0;
            else if (way.way == BY_CTRL_Q) {
                run_command(xdotool + "windowfocus --sync " + window + " key ctrl+q", &status);
                asked_well &= status == 0;
            } else {
                asked_well &= close_window(x.display, std::strtoul(window.c_str(), nullptr, 10));
            }
            const int exit_status = wait_for_exit(program, 5.0);
            const double seconds = static_cast<double>(g_get_monotonic_time() - asked) / G_USEC_PER_SEC;
            EXPECT_TRUE(asked_well) << "the window never showed, or the way out could not be taken";
            EXPECT_EQ(exit_status, 0) << "the program did not end of itself within 5 s";
            EXPECT_LT(seconds, 2.0);
            EXPECT_EQ(file_text(output), refused) << "PLAY did not say it once, or said more";
            // Nothing was left behind: no worker was stuck on what stands at the name.
            EXPECT_TRUE(path_exists(marker)) << "the program ended without its exit handlers: a worker was stuck";
        }
    stop_x_server(&x);
    unlink(NOISE_FILE_NAME);
    rmdir(NOISE_FILE_NAME);
}

}  // namespace
