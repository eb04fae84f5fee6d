// The window's own cost while the noise plays on a real-time sound server:
// the process's CPU time during playback with the window following the
// position, against the same playback without any window; and the output
// underflows the audio library reported in each. Run it through
// scripts/measure-window-cpu.sh, which starts the X server and the sound
// server. Usage: window_cpu [SECONDS]
#include "noise.h"
#include "quiet_console.h"
#include "playback.h"
#include "window.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

static double cpu_seconds(void)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figure {
    double cpu;
    double wall;
    uint32_t underflows;
};

static Figure measure(bool with_window)
{
    MainWindow w;
    if (with_window)
        build_main_window(&w);
    while (gtk_events_pending())
        gtk_main_iteration();
    const double cpu = cpu_seconds();
    const gint64 start = g_get_monotonic_time();
    if (with_window)
        gtk_button_clicked(GTK_BUTTON(w.button_play));
    else
        play_wave_file_o(nullptr, nullptr);
    Figure figure = {cpu_seconds() - cpu, (g_get_monotonic_time() - start) / 1e6, last_playback_report()->underflows};
    if (with_window)
        gtk_widget_destroy(w.window);
    return figure;
}

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (!gtk_init_check(&argc, &argv))
        return 1;
    char dir[] = "/tmp/pinknoise-window-cpu-XXXXXX";
    if (!enter_scratch_folder(dir))
        return 1;
    const int console = quiet_console();
    lfa_eleNum = static_cast<uint64_t>(seconds * 44100);
    if (save_pink_noise(1) != GEN_OK)
        return 1;
    // In turn, twice, so that neither gets the warm caches alone.
    Figure bare[2], window[2];
    for (int i = 0; i < 2; ++i) {
        bare[i] = measure(false);
        window[i] = measure(true);
    }
    restore_console(console);
    for (int i = 0; i < 2; ++i) {
        std::printf("round %d: playback alone %.3f s CPU in %.1f s (%.2f %% of a core), %u underflows; "
                    "with the window %.3f s CPU in %.1f s (%.2f %%), %u underflows\n",
                    i + 1, bare[i].cpu, bare[i].wall, 100 * bare[i].cpu / bare[i].wall, bare[i].underflows,
                    window[i].cpu, window[i].wall, 100 * window[i].cpu / window[i].wall, window[i].underflows);
    }
    const double extra = (window[0].cpu + window[1].cpu) / (window[0].wall + window[1].wall) -
                         (bare[0].cpu + bare[1].cpu) / (bare[0].wall + bare[1].wall);
    std::printf("the window's own share: %.2f %% of one core\n", 100 * extra);
    return 0;
}
