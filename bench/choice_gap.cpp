// The silence when the noise changes while it plays: endless noise played
// by the player on a real-time sound server, and after 2 s a new choice
// (another colour, Wide, a band); the sink's monitor is recorded
// as it plays, and in the recording the bench finds the gap between the old
// noise's fade and the new one's (the frames below -60 dBFS on both
// speakers), the stretch more than 20 dB below the noise's level, and the
// largest sample-to-sample step within 20 ms of the gap against the largest
// of the steady noise on either side (a click would be a step beyond it).
// The sink is kept running by a stream of zeros, as another program
// playing would ("running"), or left idle between the plays ("idle"), or
// let suspend before each play, as a desktop's does once nothing has
// played for a while ("suspended"). Each round's figures are printed too,
// with where the largest step lies against the silence and how loud the
// first and last milliseconds around it are: a step at the silence's end
// with the new noise loud from its first millisecond means the new
// stream's fade-in was not heard.
// The monitor is recorded in pieces of 10 ms unless PIECE_MS says otherwise;
// 0 asks for the server's default, as parec without --latency-msec does.
// Usage: choice_gap [ROUNDS] [running|idle|suspended] [PIECE_MS]
// Run it through scripts/measure-choice-gap.sh, which starts the server.
#include "playback.h"
#include "quiet_console.h"
#include "sink_monitor.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

const int CHANNELS = 2;            // recorded; a one-channel stream is heard on both
const guint SWITCH_AFTER_MS = 2000;
const guint STOP_AFTER_MS = 3500;
const guint PAUSE_MS = 600;        // between rounds: STOP's fade recorded, the sink idle
const float SILENT = 0.001f;       // -60 dBFS
const double NEAR_SECONDS = 0.020; // where a click would be looked for
const double STEADY_SECONDS = 0.5; // the noise's own, on either side of the change
const int SUSPEND_WAIT_LOOKS = 300; // tenths of a second

struct Transition {
    const char *name;
    NoiseChoice from;
    NoiseChoice to;
};

NoiseChoice choice_of(NoiseColour noise, NoiseSpeakers speakers, NoiseBand band)
{
    NoiseChoice choice;
    choice.noise = noise;
    choice.speakers = speakers;
    choice.band = band;
    return choice;
}

struct Figures {
    double gap_ms = 0;        // frames below -60 dBFS on both speakers, in a row
    double dip_ms = 0;        // 1 ms windows more than 20 dB below the noise
    float near_step = 0;      // the largest step within 20 ms of the gap
    float own_step = 0;       // the largest step of the steady noise either side
    double natural_gap_ms = 0; // the longest run below -60 dBFS in the steady noise
    double step_ms = 0;       // where the largest step lies, from the silence's end
    double last_db = 0;       // the 2 ms before the silence against the old noise
    double first_db = 0;      // the 2 ms after it against the new noise
    bool found = false;
};

enum SinkMode { SINK_RUNNING, SINK_IDLE, SINK_SUSPENDED };

struct Bench {
    GMainLoop *loop = nullptr;
    SinkMonitor monitor;
    SinkMode mode = SINK_RUNNING;
    int rate = 0;                 // the sink's
    int waited = 0;               // looks for a suspended sink so far
    std::vector<float> heard;     // the monitor, interleaved
    std::string partial;          // bytes of a sample not yet whole
    std::vector<Transition> transitions;
    int rounds = 3;
    size_t next = 0;              // the play under way: transition next / rounds
    size_t started_at = 0, switched_at = 0, stopped_at = 0;  // frames heard by then
    std::vector<std::vector<Figures>> figures;
    bool failed = false;
};

size_t frames_heard(const Bench *b)
{
    return b->heard.size() / CHANNELS;
}

gboolean read_monitor(gint fd, GIOCondition condition, gpointer data)
{
    (void)condition;
    Bench *b = static_cast<Bench *>(data);
    return take_monitor_samples(fd, &b->partial, &b->heard) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

float peak_of(const Bench *b, size_t frame)
{
    float peak = 0;
    for (int c = 0; c < CHANNELS; ++c)
        peak = std::max(peak, std::fabs(b->heard[frame * CHANNELS + c]));
    return peak;
}

// The longest run of frames below -60 dBFS in [from, to): its start and length.
size_t longest_silence(const Bench *b, size_t from, size_t to, size_t *start)
{
    size_t best = 0, run = 0;
    *start = from;
    for (size_t i = from; i < to; ++i) {
        run = peak_of(b, i) < SILENT ? run + 1 : 0;
        if (run > best) {
            best = run;
            *start = i + 1 - run;
        }
    }
    return best;
}

float largest_step(const Bench *b, size_t from, size_t to, size_t *where = nullptr)
{
    float step = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
        for (int c = 0; c < CHANNELS; ++c) {
            const float d = std::fabs(b->heard[i * CHANNELS + c] - b->heard[(i - 1) * CHANNELS + c]);
            if (d > step) {
                step = d;
                if (where != nullptr)
                    *where = i;
            }
        }
    return step;
}

double rms_of(const Bench *b, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from * CHANNELS; i < to * CHANNELS; ++i)
        sum += static_cast<double>(b->heard[i]) * b->heard[i];
    return to > from ? std::sqrt(sum / ((to - from) * CHANNELS)) : 0.0;
}

// The gap in what was heard between the switch and STOP: the recording
// lags the calls by the recording's latency, so the change lies after the switch's
// mark and STOP's fade after STOP's.
Figures measure(const Bench *b)
{
    Figures f;
    const size_t rate = static_cast<size_t>(b->rate);
    const size_t window = rate / 1000;
    const size_t steady = static_cast<size_t>(STEADY_SECONDS * rate);
    const size_t near = static_cast<size_t>(NEAR_SECONDS * rate);
    const size_t from = b->switched_at;
    const size_t to = std::min(b->stopped_at, frames_heard(b));
    if (from < b->started_at + steady + rate / 10 || to < from + steady + rate / 10) {
        std::fprintf(stderr, "choice_gap: the recording is too short (%zu, %zu, %zu)\n", b->started_at, from, to);
        return f;
    }
    size_t gap_start = 0;
    const size_t gap = longest_silence(b, from, to, &gap_start);
    if (gap == 0) {
        std::fprintf(stderr, "choice_gap: no silence between the change and STOP\n");
        return f;
    }
    const size_t gap_end = gap_start + gap;
    // The steady noise: the half second before the switch was asked for,
    // and the last half second before STOP.
    const size_t old_from = from - steady, new_from = to - steady;
    f.found = true;
    f.gap_ms = 1000.0 * gap / rate;
    size_t step_at = gap_end;
    f.near_step = largest_step(b, gap_start > near ? gap_start - near : 0, std::min(gap_end + near, to), &step_at);
    f.step_ms = 1000.0 * (static_cast<double>(step_at) - static_cast<double>(gap_end)) / static_cast<double>(rate);
    const double old_rms = rms_of(b, old_from, from), new_rms = rms_of(b, new_from, to);
    f.last_db = 20.0 * std::log10(rms_of(b, gap_start - 2 * window, gap_start) / old_rms);
    f.first_db = 20.0 * std::log10(rms_of(b, gap_end, gap_end + 2 * window) / new_rms);
    f.own_step = std::max(largest_step(b, old_from, from), largest_step(b, new_from, to));
    size_t ignored = 0;
    f.natural_gap_ms = 1000.0 * std::max(longest_silence(b, old_from, from, &ignored),
                                         longest_silence(b, new_from, to, &ignored)) / rate;
    // More than 20 dB below the quieter of the two noises, in 1 ms windows
    // in a row around the gap.
    const double quiet = std::min(old_rms, new_rms) / 10.0;
    size_t first = gap_start, last = gap_end;
    while (first >= from + window && rms_of(b, first - window, first) < quiet)
        first -= window;
    while (last + window <= to && rms_of(b, last, last + window) < quiet)
        last += window;
    f.dip_ms = 1000.0 * (last - first) / rate;
    return f;
}

void start_round(Bench *b);

// The sink as the mode wants it before a play: suspended by the server
// (looked for every tenth of a second), or at once.
gboolean start_if_ready(gpointer data)
{
    Bench *b = static_cast<Bench *>(data);
    if (b->mode == SINK_SUSPENDED && sink_monitor_state(&b->monitor) != PA_SINK_SUSPENDED) {
        // PipeWire's Pulse server keeps a monitor's sink awake whatever
        // its recording asks.
        if (++b->waited < SUSPEND_WAIT_LOOKS)
            return G_SOURCE_CONTINUE;
        std::fprintf(stderr, "choice_gap: the sink did not suspend\n");
        b->failed = true;
        g_main_loop_quit(b->loop);
        return G_SOURCE_REMOVE;
    }
    b->waited = 0;
    start_round(b);
    return G_SOURCE_REMOVE;
}

void start_when_ready(Bench *b)
{
    if (start_if_ready(b) == G_SOURCE_CONTINUE)
        g_timeout_add(100, start_if_ready, b);
}

void round_ended(const PlaybackReport *report, void *data)
{
    Bench *b = static_cast<Bench *>(data);
    if (report->result != PLAY_OK) {
        std::fprintf(stderr, "choice_gap: the playback failed (%d)\n", report->result);
        b->failed = true;
        g_main_loop_quit(b->loop);
        return;
    }
    // What STOP's fade left reaches the recording after a pause.
    g_timeout_add(PAUSE_MS, [](gpointer data) -> gboolean {
        Bench *b = static_cast<Bench *>(data);
        const size_t transition = b->next / b->rounds;
        b->figures[transition].push_back(measure(b));
        ++b->next;
        if (b->next >= b->transitions.size() * b->rounds)
            g_main_loop_quit(b->loop);
        else
            start_when_ready(b);
        return G_SOURCE_REMOVE;
    }, b);
}

gboolean switch_choice(gpointer data)
{
    Bench *b = static_cast<Bench *>(data);
    b->switched_at = frames_heard(b);
    set_playback_choice(b->transitions[b->next / b->rounds].to);
    return G_SOURCE_REMOVE;
}

gboolean press_stop(gpointer data)
{
    Bench *b = static_cast<Bench *>(data);
    b->stopped_at = frames_heard(b);
    stop_playback_o(nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

void start_round(Bench *b)
{
    set_playback_choice(b->transitions[b->next / b->rounds].from);
    b->started_at = frames_heard(b);
    if (start_playback(round_ended, b) != PLAY_OK) {
        b->failed = true;
        g_main_loop_quit(b->loop);
        return;
    }
    g_timeout_add(SWITCH_AFTER_MS, switch_choice, b);
    g_timeout_add(STOP_AFTER_MS, press_stop, b);
}

bool spawn(const char *const *argv, GPid *pid, gint *out)
{
    GError *error = nullptr;
    const bool spawned = g_spawn_async_with_pipes(nullptr, const_cast<gchar **>(argv), nullptr,
                                                  G_SPAWN_SEARCH_PATH, nullptr, nullptr, pid, nullptr, out,
                                                  nullptr, &error);
    if (!spawned) {
        std::fprintf(stderr, "choice_gap: cannot start %s: %s\n", argv[0], error->message);
        g_error_free(error);
    }
    return spawned;
}

void end_child(GPid pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
}

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void print_spread(const char *what, const std::vector<double> &v, const char *unit, int digits = 1)
{
    std::printf("%s %.*f%s (%.*f-%.*f)", what, digits, median_of(v), unit, digits,
                *std::min_element(v.begin(), v.end()), digits, *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char **argv)
{
    Bench b;
    b.rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char *mode = argc > 2 ? argv[2] : "running";
    if (std::strcmp(mode, "running") == 0)
        b.mode = SINK_RUNNING;
    else if (std::strcmp(mode, "idle") == 0)
        b.mode = SINK_IDLE;
    else if (std::strcmp(mode, "suspended") == 0)
        b.mode = SINK_SUSPENDED;
    else {
        std::fprintf(stderr, "usage: choice_gap [ROUNDS] [running|idle|suspended] [PIECE_MS]\n");
        return 2;
    }
    b.transitions = {
        {"pink -> brown, Both", choice_of(NOISE_PINK, SPEAKERS_BOTH, BAND_FULL),
         choice_of(NOISE_BROWN, SPEAKERS_BOTH, BAND_FULL)},
        {"pink, Both -> Wide", choice_of(NOISE_PINK, SPEAKERS_BOTH, BAND_FULL),
         choice_of(NOISE_PINK, SPEAKERS_WIDE, BAND_FULL)},
        {"brown -> white, Wide", choice_of(NOISE_BROWN, SPEAKERS_WIDE, BAND_FULL),
         choice_of(NOISE_WHITE, SPEAKERS_WIDE, BAND_FULL)},
        {"pink, full range -> speaker band", choice_of(NOISE_PINK, SPEAKERS_BOTH, BAND_FULL),
         choice_of(NOISE_PINK, SPEAKERS_BOTH, BAND_SPEAKER)},
    };
    b.figures.resize(b.transitions.size());
    char dir[] = "/tmp/pinknoise-choice-gap-XXXXXX";
    if (!enter_scratch_folder(dir))
        return 1;

    // One recording of the monitor, started once; in the running mode
    // zeros keep the sink running, as another program playing would.
    const bool suspends = b.mode == SINK_SUSPENDED;
    const int piece_ms = argc > 3 ? std::max(0, std::atoi(argv[3])) : 10;
    if (!start_sink_monitor(&b.monitor, !suspends, piece_ms))
        return 1;
    b.rate = static_cast<int>(b.monitor.rate);
    const std::string zeros_rate = "--rate=" + std::to_string(b.rate);
    const char *zeros_argv[] = {"pacat", "--raw", "--format=float32le", "--channels=1", zeros_rate.c_str(),
                                "/dev/zero", nullptr};
    GPid zeros = 0;
    if (b.mode == SINK_RUNNING && !spawn(zeros_argv, &zeros, nullptr)) {
        stop_sink_monitor(&b.monitor);
        return 1;
    }
    b.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_set_fd_nonblocking(b.monitor.pipe_out, TRUE, nullptr);
    const guint reader = g_unix_fd_add(b.monitor.pipe_out, G_IO_IN, read_monitor, &b);
    const int console = quiet_console();
    set_playback_level_db(-22.0);
    set_playback_timer_minutes(0);
    // The first play once the monitor delivers (an idle sink takes a while
    // to start) and has a second of the sink's zeros; on a sink left to
    // suspend, once it has.
    g_timeout_add(50, [](gpointer data) -> gboolean {
        Bench *b = static_cast<Bench *>(data);
        if (b->mode != SINK_SUSPENDED && frames_heard(b) < static_cast<size_t>(b->rate))
            return G_SOURCE_CONTINUE;
        start_when_ready(b);
        return G_SOURCE_REMOVE;
    }, &b);
    g_main_loop_run(b.loop);
    restore_console(console);
    g_source_remove(reader);
    if (zeros != 0)
        end_child(zeros);
    stop_sink_monitor(&b.monitor);
    g_main_loop_unref(b.loop);
    // The whole recording, for a look of one's own (scripts/choice-gap-runs.py).
    if (const char *raw = std::getenv("CHOICE_GAP_RAW")) {
        FILE *out = std::fopen(raw, "wb");
        if (out != nullptr) {
            std::fwrite(b.heard.data(), sizeof(float), b.heard.size(), out);
            std::fclose(out);
        }
    }
    if (b.failed)
        return 1;

    std::printf("a new choice 2 s into endless noise at -22 dB, the sink %s, its monitor at %d Hz; median of %d "
                "rounds (min-max), recorded in pieces of %d ms\n", mode, b.rate, b.rounds, piece_ms);
    for (size_t t = 0; t < b.transitions.size(); ++t) {
        std::vector<double> gap, dip, near, own, natural;
        for (const Figures &f : b.figures[t]) {
            if (!f.found)
                continue;
            gap.push_back(f.gap_ms);
            dip.push_back(f.dip_ms);
            near.push_back(f.near_step);
            own.push_back(f.own_step);
            natural.push_back(f.natural_gap_ms);
        }
        std::printf("%s (%zu of %d rounds measured):\n", b.transitions[t].name, gap.size(), b.rounds);
        if (gap.empty())
            continue;
        print_spread("  silent (below -60 dBFS on both speakers)", gap, " ms");
        print_spread(", more than 20 dB down", dip, " ms");
        std::printf("\n");
        print_spread("  largest step within 20 ms of it", near, "", 4);
        print_spread(", the steady noise's own", own, "", 4);
        size_t clicks = 0;
        for (size_t i = 0; i < near.size(); ++i)
            clicks += near[i] > own[i];
        std::printf("; beyond its own in %zu of %zu\n", clicks, near.size());
        print_spread("  the steady noise's longest run below -60 dBFS", natural, " ms", 2);
        std::printf("\n");
        for (const Figures &f : b.figures[t])
            if (f.found)
                std::printf("    round: silent %.1f ms; step %.4f (own %.4f) %+.1f ms from the silence's end; "
                            "the 2 ms before it %.1f dB, after it %.1f dB\n",
                            f.gap_ms, f.near_step, f.own_step, f.step_ms, f.last_db, f.first_db);
    }
    // The folder was only somewhere harmless to stand in.
    if (chdir("/") == 0)
        rmdir(dir);
    return 0;
}
