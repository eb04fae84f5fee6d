// Peak and final resident size of a process that has played one pass of
// the 100 s file, or eight hours of it with Repeat on and an 8-hour timer,
// on ALSA's null device, which takes the audio as fast as it is given
// (eight hours in a few seconds) and writes nothing. One mode per
// process, so that neither inherits the other's pages; run the modes in
// turn through scripts/measure-long-session.sh.
// Usage: long_session make|one|long, in a folder of its own: "make" saves
// the 100 s noise file there, the others play it.
#include "noise.h"
#include "quiet_console.h"
#include "playback.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// ALSA's default device is the null device and no sound server is
// reachable, whatever the machine has: the figures are the program's own.
static bool use_null_device(void)
{
    const char *conf = "alsa-null.conf";
    FILE *file = std::fopen(conf, "w");
    if (file == nullptr)
        return false;
    std::fputs("pcm.!default { type null }\n", file);
    std::fclose(file);
    char *here = g_get_current_dir();
    const std::string config = std::string("/usr/share/alsa/alsa.conf:") + here + "/" + conf;
    const std::string runtime = std::string(here) + "/runtime";
    g_free(here);
    mkdir(runtime.c_str(), 0700);
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    return true;
}

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "make") == 0) {
        const int console = quiet_console();
        const int saved = save_pink_noise(1);
        restore_console(console);
        return saved == GEN_OK ? 0 : 1;
    }
    const bool eight_hours = std::strcmp(mode, "long") == 0;
    if (!eight_hours && std::strcmp(mode, "one") != 0) {
        std::fprintf(stderr, "usage: long_session make|one|long\n");
        return 2;
    }
    if (!use_null_device())
        return 1;
    set_playback_repeat(eight_hours);
    set_playback_timer_minutes(eight_hours ? 8 * 60 : 0);
    const long hwm_before = status_kib("VmHWM");
    const gint64 start = g_get_monotonic_time();
    const int console = quiet_console();
    const int result = play_wave_file_o(nullptr, nullptr);
    restore_console(console);
    const double seconds = (g_get_monotonic_time() - start) / 1e6;
    const PlaybackReport *report = last_playback_report();
    std::printf("%s: result %d, %llu frames in %llu passes (%.2f h of audio) in %.1f s; VmHWM %ld kB (%ld before "
                "playing), VmRSS %ld kB\n",
                eight_hours ? "eight hours" : "one pass", result,
                static_cast<unsigned long long>(report->played_all), static_cast<unsigned long long>(report->passes),
                report->played_all / 44100.0 / 3600.0, seconds, status_kib("VmHWM"), hwm_before,
                status_kib("VmRSS"));
    return result == PLAY_OK ? 0 : 1;
}
