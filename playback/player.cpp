#include "playback.h"

#include "console.h"
#include "handback.h"
#include "prepared_output.h"
#include "session.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// The level, Repeat and the timer as the user last set them, for every
// playback from now on. Touched only on the main thread; a running session
// gets its own copy in its controls.
struct PlayerSettings {
    float gain = 1.0f;
    bool repeat = false;
    unsigned timer_minutes = 0;
    NoiseChoice choice;
    float turn_seconds = 5.0f;
    double shape_db[SHAPE_BANDS] = {};
    double drift_db = 0;
    double slope_db = 0;
};

// The main thread's view of playback: one session at a time.
struct PlayerState {
    PlayerSettings settings;
    PlaySession *current = nullptr;  // started, its end not yet delivered
    PlaybackEndFn on_end = nullptr;
    void *on_end_data = nullptr;
    bool abandoned = false;
    bool prepare_output = false;  // PortAudio is initialised ahead of each PLAY
    PlaybackReport last_report;
    // The drift's wander and the main-loop source that designs it afresh
    // while it is on.
    ShapeDrift drift;
    bool drift_seeded = false;
    guint drift_source = 0;
    gint64 drift_start = 0;
};

// At the end, a preparation still inside PortAudio's initialise is given
// this long before the program ends without its exit handlers.
const int PREPARATION_EXIT_GRACE_MS = 1000;

}  // namespace

static PlayerState player;

// The gain the level applies, as the callback uses it.
static float playback_gain_of_db(double db)
{
    return db >= 0.0 ? 1.0f : static_cast<float>(linear_of_db(db));
}

static void run_worker(void *data)
{
    run_play_session(static_cast<PlaySession *>(data));
}

// Takes the finished session's report and frees it.
static int finish_session(PlaySession *session)
{
    player.last_report = session->report;
    if (player.current == session)
        player.current = nullptr;
    delete session;
    // The worker has made its last call into the audio library.
    if (player.prepare_output && player.current == nullptr)
        begin_preparing_output();
    return player.last_report.result;
}

// On the main thread, the worker joined: the one place where a started
// playback's end is handed on.
static void deliver_end(void *data)
{
    PlaySession *session = static_cast<PlaySession *>(data);
    // A worker left behind at exit is not waited for.
    if (player.abandoned)
        return;
    finish_session(session);
    PlaybackEndFn on_end = player.on_end;
    void *on_end_data = player.on_end_data;
    player.on_end = nullptr;
    player.on_end_data = nullptr;
    if (on_end != nullptr)
        on_end(&player.last_report, on_end_data);
}

// Makes a session from the user's settings and starts its worker; null,
// with the line printed, when that cannot be done.
static PlaySession *begin_session(bool on_worker, int *result)
{
    if (player.current != nullptr) {
        say_line("\nplay_wave_file_o():  Error: playback is already running");
        *result = PLAY_ERROR_BUSY;
        return nullptr;
    }
    // On the heap: a worker that never comes back keeps it.
    PlaySession *session = new PlaySession;
    reset_play_session(session);
    session->controls.gain_target.store(player.settings.gain);
    session->controls.repeat.store(player.settings.repeat);
    session->controls.turn_seconds.store(player.settings.turn_seconds);
    session->timer_minutes = player.settings.timer_minutes;
    session->choice = player.settings.choice;
    session->controls.choice.store(pack_choice(player.settings.choice));
    for (int i = 0; i < SHAPE_BANDS; ++i)
        session->shape_db[i].store(player.settings.shape_db[i]);
    session->slope_db.store(player.settings.slope_db);
    session->PA_data.gain = player.settings.gain;
    session->PA_data.glide_target = player.settings.gain;
    player.current = session;
    if (!on_worker) {
        run_worker(session);
        *result = PLAY_OK;
        return session;
    }
    if (!start_work(run_worker, deliver_end, session)) {
        player.current = nullptr;
        const int error_number = errno != 0 ? errno : EAGAIN;
        say_format("\nplay_wave_file_o():  Unable to start the playback thread: %s\n", std::strerror(error_number));
        delete session;
        player.last_report = PlaybackReport{};
        player.last_report.result = PLAY_ERROR_THREAD;
        player.last_report.reason = std::strerror(error_number);
        *result = PLAY_ERROR_THREAD;
        return nullptr;
    }
    *result = PLAY_OK;
    return session;
}

int start_playback(PlaybackEndFn on_end, void *data)
{
    int result = PLAY_OK;
    if (begin_session(true, &result) != nullptr) {
        player.on_end = on_end;
        player.on_end_data = data;
    }
    return result;
}

int play_wave_file_o(void *widget, void *data)
{
    (void)widget;
    (void)data;
    int result = PLAY_OK;
    PlaySession *session = begin_session(false, &result);
    return session == nullptr ? result : finish_session(session);
}

int stop_playback_o(void *widget, void *data)
{
    (void)widget;
    (void)data;
    if (player.current != nullptr) {
        player.current->controls.stop.store(true);
        wake_play_session(player.current);
    }
    return 0;
}

void set_playback_paused(bool paused)
{
    if (player.current != nullptr)
        player.current->controls.pause.store(paused);
}

void set_playback_choice(const NoiseChoice &choice)
{
    player.settings.choice = choice;
    if (player.current != nullptr) {
        player.current->controls.choice.store(pack_choice(choice));
        wake_play_session(player.current);
    }
}

void set_playback_repeat(bool repeat)
{
    player.settings.repeat = repeat;
    if (player.current != nullptr)
        player.current->controls.repeat.store(repeat);
}

void set_playback_timer_minutes(unsigned minutes)
{
    player.settings.timer_minutes = minutes;
    if (player.current != nullptr)
        set_session_timer(player.current, minutes);
}

void set_playback_level_db(double db)
{
    player.settings.gain = playback_gain_of_db(db);
    if (player.current != nullptr)
        player.current->controls.gain_target.store(player.settings.gain, std::memory_order_relaxed);
}

void set_playback_turn_seconds(double seconds)
{
    player.settings.turn_seconds = static_cast<float>(seconds);
    if (player.current != nullptr)
        player.current->controls.turn_seconds.store(player.settings.turn_seconds, std::memory_order_relaxed);
}

// Hands the running session the shape through `gains_db`, designed here.
static void publish_shape(const double *gains_db)
{
    PlaySession *s = player.current;
    if (s == nullptr)
        return;
    for (int i = 0; i < SHAPE_BANDS; ++i)
        s->shape_db[i].store(gains_db[i]);
    // Before the stream has its rate, the worker designs the shape itself.
    if (s->rate.load() == 0 || player.settings.choice.noise == NOISE_FILE)
        return;
    design_session_shape(s, player.settings.choice.noise, shape_mailbox_back(&s->shape_mailbox));
    shape_mailbox_publish(&s->shape_mailbox);
}

void set_playback_shape(const double *gains_db)
{
    std::copy(gains_db, gains_db + SHAPE_BANDS, player.settings.shape_db);
    if (player.drift_source == 0)
        publish_shape(gains_db);
}

static gboolean drift_tick(gpointer)
{
    double gains[SHAPE_BANDS];
    const double seconds = static_cast<double>(g_get_monotonic_time() - player.drift_start) / G_TIME_SPAN_SECOND;
    drift_gains(player.drift, player.settings.drift_db, seconds, player.settings.shape_db, gains);
    publish_shape(gains);
    return G_SOURCE_CONTINUE;
}

void set_playback_slope_db(double db)
{
    player.settings.slope_db = db;
    if (player.current != nullptr) {
        player.current->slope_db.store(db);
        wake_play_session(player.current);
    }
}

void set_playback_drift_db(double db)
{
    player.settings.drift_db = db;
    if (db > 0 && player.drift_source == 0) {
        if (!player.drift_seeded) {
            init_shape_drift(&player.drift, static_cast<uint64_t>(g_random_int()) << 32 | g_random_int());
            player.drift_seeded = true;
            player.drift_start = g_get_monotonic_time();
        }
        player.drift_source = g_timeout_add(static_cast<guint>(DRIFT_UPDATE_SECONDS * 1000), drift_tick, nullptr);
    } else if (db <= 0 && player.drift_source != 0) {
        g_source_remove(player.drift_source);
        player.drift_source = 0;
        publish_shape(player.settings.shape_db);
    }
}

bool playback_is_running(void)
{
    return player.current != nullptr;
}

bool wait_for_playback_worker(int timeout_ms)
{
    const PlaySession *s = player.current;
    const gint64 give_up = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * G_TIME_SPAN_MILLISECOND;
    while (s != nullptr && !s->finished.load(std::memory_order_acquire)) {
        if (g_get_monotonic_time() >= give_up)
            return false;
        g_usleep(2000);
    }
    return true;
}

void abandon_playback(void)
{
    if (player.current == nullptr)
        return;
    player.current->controls.stop.store(true);
    wake_play_session(player.current);
    player.abandoned = true;
}

bool playback_was_abandoned(void)
{
    if (player.abandoned)
        return true;
    const gint64 give_up = g_get_monotonic_time() + PREPARATION_EXIT_GRACE_MS * G_TIME_SPAN_MILLISECOND;
    while (output_preparation_running()) {
        if (g_get_monotonic_time() >= give_up)
            return true;
        g_usleep(2000);
    }
    return false;
}

void prepare_playback_output(void)
{
    player.prepare_output = true;
    if (player.current == nullptr)
        begin_preparing_output();
}

PlaybackProgress playback_progress(void)
{
    PlaybackProgress progress;
    const PlaySession *s = player.current;
    progress.repeat = player.settings.repeat;
    if (s == nullptr) {
        const PlaybackReport &r = player.last_report;
        progress.played = r.played;
        progress.total = r.total;
        progress.rate = r.rate;
        progress.pass = r.passes;
        progress.has_levels = r.has_levels;
        progress.levels = r.levels;
        progress.choice = r.choice;
        if (r.choice.noise != NOISE_FILE)
            progress.played = r.played_all;
        return progress;
    }
    progress.running = true;
    progress.paused = s->controls.pause.load();
    progress.stopping = s->controls.stop.load();
    progress.played = s->PA_data.position.load(std::memory_order_relaxed);
    progress.total = s->total.load(std::memory_order_relaxed);
    progress.rate = s->rate.load(std::memory_order_relaxed);
    progress.pass = s->PA_data.pass.load(std::memory_order_relaxed);
    progress.choice = unpack_choice(s->controls.choice.load());
    // The speaker that sounds, which in the walk is the callback's to say.
    if (progress.choice.each_in_turn)
        progress.choice.speaker = static_cast<SpeakerPosition>(s->PA_data.speaker_now.load());
    if (progress.choice.noise != NOISE_FILE)
        progress.played = s->PA_data.played.load(std::memory_order_relaxed);
    const uint64_t timer_end = s->controls.timer_end.load(std::memory_order_relaxed);
    if (timer_end != 0) {
        const uint64_t played = s->PA_data.played.load(std::memory_order_relaxed);
        progress.timer_left = played < timer_end ? static_cast<int64_t>(timer_end - played) : 0;
    }
    progress.has_levels = s->levels_ready.load(std::memory_order_acquire);
    if (progress.has_levels)
        progress.levels = s->levels;
    return progress;
}

const PlaybackReport *last_playback_report(void)
{
    return &player.last_report;
}
