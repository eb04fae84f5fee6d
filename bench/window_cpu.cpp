// The window's own cost while the noise repeats on a real-time sound
// server: the process's CPU time with Repeat on and a sleep timer set, the
// window following the position, the pass and the time left, against the
// same repeated playback without any window; and the output underflows the
// audio library reported in each. The file is half the measured time long,
// so every run wraps. Run it through scripts/measure-window-cpu.sh, which
// starts the X server and the sound server.
// Usage: window_cpu [SECONDS [ROUNDS]]
#include "noise.h"
#include "quiet_console.h"
#include "playback.h"
#include "actions.h"
#include "window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Past the audio library's start, the decode and the first position
// updates: what a listener's process spends while it listens.
static const guint SETTLE_MS = 1000;

// Long enough that the "left" label counts down throughout.
static const unsigned TIMER_MINUTES = 30;

static double cpu_seconds(void)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figure {
    double cpu = 0.0;
    double wall = 0.0;
    uint32_t underflows = 0;
    uint32_t passes = 0;
    bool stopped = false;  // ended by STOP, as it should, without an error
    double share() const { return wall > 0.0 ? 100.0 * cpu / wall : 0.0; }
};

// One measured run: marks the CPU time once playback has settled, and again
// SECONDS later, when it clicks STOP (or asks for the stop without a window).
struct Run {
    MainWindow *window = nullptr;
    double seconds = 0.0;
    double cpu_start = 0.0;
    gint64 wall_start = 0;
    Figure figure;
    int ended = -1;
};

static gboolean end_window(gpointer data)
{
    Run *run = static_cast<Run *>(data);
    run->figure.cpu = cpu_seconds() - run->cpu_start;
    run->figure.wall = (g_get_monotonic_time() - run->wall_start) / 1e6;
    if (run->window != nullptr)
        gtk_button_clicked(GTK_BUTTON(run->window->button_stop));
    else
        stop_playback_o(nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

static gboolean start_window(gpointer data)
{
    Run *run = static_cast<Run *>(data);
    run->cpu_start = cpu_seconds();
    run->wall_start = g_get_monotonic_time();
    g_timeout_add(static_cast<guint>(run->seconds * 1000), end_window, run);
    return G_SOURCE_REMOVE;
}

static void ended_without_window(const PlaybackReport *report, void *data)
{
    static_cast<Run *>(data)->ended = report->result;
}

static Program *window_program(void)
{
    static Program program;
    if (program.gtk == nullptr) {
        program.gtk = gtk_application_new("net.pinknoisegen.PinkNoise.Bench", G_APPLICATION_NON_UNIQUE);
        add_program_actions(&program);
        g_application_register(G_APPLICATION(program.gtk), nullptr, nullptr);
        learn_working_folder(&program);
    }
    return &program;
}

static Figure measure(bool with_window, double seconds)
{
    MainWindow w;
    Run run;
    run.seconds = seconds;
    if (with_window) {
        build_main_window(&w, window_program());
        run.window = &w;
        // As a person sets them, through the controls' own handlers.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.repeat_button), TRUE);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(w.timer_spin), TIMER_MINUTES);
    } else {
        set_playback_repeat(true);
        set_playback_timer_minutes(TIMER_MINUTES);
    }
    while (gtk_events_pending())
        gtk_main_iteration();
    if (with_window)
        gtk_button_clicked(GTK_BUTTON(w.button_play));
    else if (start_playback(ended_without_window, &run) != PLAY_OK)
        std::exit(1);
    g_timeout_add(SETTLE_MS, start_window, &run);
    // The click returns at once; the end comes back through the main loop.
    while (playback_is_running())
        g_main_context_iteration(nullptr, TRUE);
    const PlaybackReport *report = last_playback_report();
    run.figure.underflows = report->underflows;
    run.figure.passes = report->passes;
    run.figure.stopped = report->result == PLAY_OK && report->outcome == PLAY_OUTCOME_STOPPED;
    if (with_window)
        gtk_widget_destroy(w.window);
    while (gtk_events_pending())
        gtk_main_iteration();
    return run.figure;
}

static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 4;
    if (seconds < 2.0 || rounds < 1)
        return 2;
    char dir[] = "/tmp/pinknoise-window-cpu-XXXXXX";
    if (!enter_scratch_folder(dir))
        return 1;
    // The window keeps its settings here, not in the user's own (set before
    // the toolkit reads the folder's name once and for all).
    setenv("XDG_CONFIG_HOME", dir, 1);
    if (!gtk_init_check(&argc, &argv))
        return 1;
    const int console = quiet_console();
    lfa_eleNum = static_cast<uint64_t>(seconds / 2 * 44100);
    if (save_pink_noise(1) != GEN_OK)
        return 1;
    // In turn, so that neither gets the warm caches alone.
    std::vector<Figure> bare, window;
    for (int i = 0; i < rounds; ++i) {
        bare.push_back(measure(false, seconds));
        window.push_back(measure(true, seconds));
    }
    restore_console(console);
    // The file and the settings go with the folder.
    if (chdir("/") == 0)
        std::system((std::string("rm -rf '") + dir + "'").c_str());
    std::vector<double> bare_shares, window_shares, extras;
    for (int i = 0; i < rounds; ++i) {
        std::printf("round %d: playback alone %.3f s CPU in %.1f s (%.2f %% of a core), %u underflows, %u passes%s; "
                    "with the window %.3f s CPU in %.1f s (%.2f %%), %u underflows, %u passes%s\n",
                    i + 1, bare[i].cpu, bare[i].wall, bare[i].share(), bare[i].underflows, bare[i].passes,
                    bare[i].stopped ? "" : " (NOT ended by STOP)", window[i].cpu, window[i].wall, window[i].share(),
                    window[i].underflows, window[i].passes, window[i].stopped ? "" : " (NOT ended by STOP)");
        bare_shares.push_back(bare[i].share());
        window_shares.push_back(window[i].share());
        extras.push_back(window[i].share() - bare[i].share());
    }
    std::printf("median of %d rounds, Repeat on and a %u-minute timer in both, a %.0f s file, %.0f s measured:\n",
                rounds, TIMER_MINUTES, seconds / 2, seconds);
    std::printf("playback alone: %.2f %% of one core (%.2f-%.2f)\n", median(bare_shares),
                *std::min_element(bare_shares.begin(), bare_shares.end()),
                *std::max_element(bare_shares.begin(), bare_shares.end()));
    std::printf("with the window: %.2f %% of one core (%.2f-%.2f)\n", median(window_shares),
                *std::min_element(window_shares.begin(), window_shares.end()),
                *std::max_element(window_shares.begin(), window_shares.end()));
    std::printf("the window's own share: %.2f %% of one core (%.2f-%.2f)\n", median(extras),
                *std::min_element(extras.begin(), extras.end()), *std::max_element(extras.begin(), extras.end()));
    return 0;
}
