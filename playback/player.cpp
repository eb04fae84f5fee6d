#include "playback.h"

#include "console.h"
#include "internal.h"
#include "handback.h"
#include "prepared_output.h"
#include "session.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// The level, Repeat and the timer as the user last set them, for every
// playback from now on. Touched only on the main thread; a running session
// gets its own copy in its controls. What should play is the one word that
// the next playback starts with and a running one's worker follows.
struct PlayerSettings {
    float gain = 1.0f;
    bool repeat = false;
    unsigned timer_minutes = 0;
    std::atomic<uint32_t> choice{0};  // packed (pack_choice)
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
    PlaybackNews news;
    void *on_end_data = nullptr;
    uint64_t sessions = 0;  // started so far: each session's serial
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

// The levels the decoder tallied, on their way to the main context.
struct LevelsTallied {
    uint64_t serial = 0;
    NoiseLevels levels;
};

// Whether news of session `serial` is still news: it still plays, so that
// nothing comes after its end.
static bool still_playing(uint64_t serial)
{
    return !player.abandoned && player.current != nullptr && player.current->serial == serial;
}

// On the main thread.
static void deliver_levels(void *data)
{
    std::unique_ptr<LevelsTallied> tallied(static_cast<LevelsTallied *>(data));
    if (still_playing(tallied->serial) && player.news.levels != nullptr)
        player.news.levels(&tallied->levels, player.on_end_data);
}

// On the decoder's thread.
static void levels_tallied(uint64_t serial, const NoiseLevels &levels)
{
    LevelsTallied *tallied = new LevelsTallied;
    tallied->serial = serial;
    tallied->levels = levels;
    hand_back(deliver_levels, tallied);
}

static void deliver_choice_sounds(void *data)
{
    const uint64_t serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
    if (still_playing(serial) && player.news.sounding != nullptr)
        player.news.sounding(player.on_end_data);
}

// On the worker's thread.
static void choice_sounds(uint64_t serial)
{
    hand_back(deliver_choice_sounds, reinterpret_cast<void *>(static_cast<uintptr_t>(serial)));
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
    player.news = PlaybackNews{};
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
    session->serial = ++player.sessions;
    if (on_worker) {
        session->levels_tallied = levels_tallied;
        session->choice_sounds = choice_sounds;
    }
    session->controls.gain_target.store(player.settings.gain);
    session->controls.repeat.store(player.settings.repeat);
    session->controls.turn_seconds.store(player.settings.turn_seconds);
    session->timer_minutes = player.settings.timer_minutes;
    session->controls.wanted = &player.settings.choice;
    session->PA_data.choice.store(player.settings.choice.load());
    for (int i = 0; i < SHAPE_BANDS; ++i)
        session->shape_db[i].store(player.settings.shape_db[i]);
    session->slope_db.store(player.settings.slope_db);
    session->PA_data.glide.value = player.settings.gain;
    session->PA_data.glide.target = player.settings.gain;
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

int start_playback(PlaybackEndFn on_end, void *data, const PlaybackNews *news)
{
    int result = PLAY_OK;
    if (begin_session(true, &result) != nullptr) {
        player.on_end = on_end;
        player.news = news != nullptr ? *news : PlaybackNews{};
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
        // The request is stored before the wake, so that a woken worker finds it.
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
    player.settings.choice.store(pack_choice(choice));
    if (player.current != nullptr)
        wake_play_session(player.current);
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
    const NoiseColour playing = unpack_choice(s->PA_data.choice.load()).noise;
    if (s->rate.load() == 0 || playing == NOISE_FILE)
        return;
    design_session_shape(s, playing, shape_mailbox_back(&s->shape_mailbox));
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
    // The pointer is read once: this wait holds the main thread, so deliver_end cannot free the
    // session meanwhile. With a timeout of 0 the flag is still tested once.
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
    // From here deliver_end returns early: the session is never freed, on_end is not called, and
    // current stays set, so a later start reports busy.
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
    progress.choice = unpack_choice(s->PA_data.choice.load());
    // On a layout the speaker that sounds is the callback's to say, and
    // whether it walks the wanted choice's, which the callback follows.
    if (one_speaker_layout(progress.choice.speakers)) {
        progress.choice.speaker = static_cast<SpeakerPosition>(s->PA_data.speaker_now.load());
        progress.choice.each_in_turn = unpack_choice(player.settings.choice.load()).each_in_turn;
    }
    if (progress.choice.noise != NOISE_FILE)
        progress.played = s->PA_data.played.load(std::memory_order_relaxed);
    const uint64_t timer_end = s->controls.timer_end.load(std::memory_order_relaxed);
    if (timer_end != 0) {
        const uint64_t played = s->PA_data.played.load(std::memory_order_relaxed);
        progress.timer_left = played < timer_end ? static_cast<int64_t>(timer_end - played) : 0;
    }
    return progress;
}

const PlaybackReport *last_playback_report(void)
{
    // The same object is rewritten when the next playback ends or fails to start its thread, so a
    // caller that needs it longer must copy it.
    return &player.last_report;
}
