#include "actions.h"

#include "gen_noise.h"
#include "handover.h"
#include "save_as.h"
#include "playback.h"
#include "speakers.h"

#include <cstring>
#include <algorithm>
#include <cmath>
#include <ctime>

// How long STOP waits for the worker before the program says that the
// sound server does not answer.
static const guint ANSWER_WITHIN_MS = 1000;

G_DEFINE_QUARK(pinknoise-error-quark, pinknoise_error)

void program_listen(Program *p, ChangeFn fn, void *data)
{
    Listener listener;
    listener.fn = fn;
    listener.data = data;
    p->listeners.push_back(listener);
}

void program_tell(Program *p, const Change &change)
{
    update_actions(p);
    // By index: a listener may add another (a window built anew).
    for (size_t i = 0; i < p->listeners.size(); ++i)
        p->listeners[i].fn(p, change, p->listeners[i].data);
}

static void tell(Program *p, ChangeKind kind)
{
    Change change;
    change.kind = kind;
    program_tell(p, change);
}

static GSimpleAction *action(Program *p, const char *name)
{
    return G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(p->gtk), name));
}

static void remove_source(guint *source)
{
    if (*source != 0)
        g_source_remove(*source);
    *source = 0;
}

// The Speaker action's state: without a layout, the speaker's word in the
// layout that has them all.
static const char *speaker_state_word(const NoiseChoice &choice)
{
    const char *word = speaker_choice_word(choice);
    if (word != nullptr)
        return word;
    if (choice.each_in_turn)
        return "all";
    const SpeakerRow *row = speaker_row(layout_row(SPEAKERS_7_1), choice.speaker);
    return row != nullptr ? row->word : "front-left";
}

void update_actions(Program *p)
{
    const ProgramState &s = p->state;
    const bool open = !s.closed && !s.quitting;
    // One save at a time, and a save only beside a playback that STOP
    // could not end. PLAY resumes a pause, and PLAY during STOP plays once
    // the stop is done.
    g_simple_action_set_enabled(action(p, "gen-noise"), open && !s.saving && (!s.playing || s.stalled));
    g_simple_action_set_enabled(action(p, "play"), open && !s.saving && (!s.playing || s.paused || s.stopping));
    g_simple_action_set_enabled(action(p, "stop"), s.playing);
    g_simple_action_set_enabled(action(p, "pause"), s.playing && !s.stopping);
    g_simple_action_set_enabled(action(p, "play-pause"),
                                s.playing ? !s.stopping : open && !s.saving);
    g_simple_action_set_state(action(p, "pause"), g_variant_new_boolean(s.playing && s.paused));
    g_simple_action_set_state(action(p, "repeat"), g_variant_new_boolean(s.settings.repeat));
    g_simple_action_set_state(action(p, "level"), g_variant_new_double(s.settings.level_db));
    g_simple_action_set_enabled(action(p, "save-as"), open && !s.exporting && !s.choosing_file);
    g_simple_action_set_enabled(action(p, "cancel-export"), s.exporting);
    // Endless noise has no end to go round.
    g_simple_action_set_enabled(action(p, "repeat"), s.settings.choice.noise == NOISE_FILE);
    const NoiseChoice &choice = s.settings.choice;
    g_simple_action_set_state(action(p, "noise"), g_variant_new_string(noise_colour_name(choice.noise)));
    g_simple_action_set_state(action(p, "speakers"), g_variant_new_string(noise_speakers_name(choice.speakers)));
    g_simple_action_set_state(action(p, "band"), g_variant_new_string(noise_band_name(choice.band)));
    g_simple_action_set_state(action(p, "speaker"), g_variant_new_string(speaker_state_word(choice)));
    const bool layout = one_speaker_layout(choice.speakers);
    g_simple_action_set_enabled(action(p, "next-speaker"), layout);
    g_simple_action_set_enabled(action(p, "previous-speaker"), layout);
    g_simple_action_set_state(action(p, "slope"), g_variant_new_double(s.settings.slope_db));
    g_simple_action_set_state(action(p, "shape"), g_variant_new_fixed_array(G_VARIANT_TYPE_DOUBLE, s.settings.shape_db,
                                                                            SHAPE_BANDS, sizeof(double)));
    g_simple_action_set_state(action(p, "drift"), g_variant_new_double(s.settings.drift_db));
}

// dconf writes in its own time; whatever it still holds is written now.
void program_keep_settings(Program *)
{
    g_settings_sync();
}

// --- the portrait of what is chosen ---

// Endless noise is pictured as most desktops' devices play it.
static const double PORTRAIT_RATE = 48000.0;
static const double PORTRAIT_SECONDS = 30.0;
// Of the file, its first half minute: the 20 Hz band over many segments.
static const double PORTRAIT_FILE_SECONDS = 30.0;

struct PortraitJob {
    Program *program = nullptr;
    NoiseChoice choice;
    NoiseShaping shaping;
    std::vector<float> *samples = nullptr;  // the program's, one portrait at a time
    NoisePortrait portrait;
    Handover handover;
};

static void measure_in_thread(GTask *task, gpointer source, gpointer data, GCancellable *cancellable)
{
    (void)source;
    (void)cancellable;
    PortraitJob *job = static_cast<PortraitJob *>(data);
    take_over(&job->handover);
    // A portrait asked for before the window closed is of no use after.
    if (g_task_return_error_if_cancelled(task))
        return;
    // The first of these runs just after the window's first frame: the
    // audio libraries, left out of the start, are loaded here then, so
    // that the first PLAY does not wait for them. Later calls cost nothing.
    load_audio_libraries();
    if (job->choice.noise == NOISE_FILE)
        portrait_of_file(NOISE_FILE_NAME, PORTRAIT_FILE_SECONDS, job->choice, job->samples, &job->portrait);
    else
        portrait_of_colour(job->choice, job->shaping, PORTRAIT_RATE, PORTRAIT_SECONDS, g_random_int(),
                           job->samples, &job->portrait);
    let_go_of(&job->handover);
    g_task_return_boolean(task, TRUE);
}

static void free_portrait_job(gpointer data)
{
    PortraitJob *job = static_cast<PortraitJob *>(data);
    // The task's last reference may go on GLib's worker, after the main
    // thread read the job.
    take_over(&job->handover);
    delete job;
}

static void measured(GObject *source, GAsyncResult *result, gpointer data)
{
    (void)source;
    Program *p = static_cast<Program *>(data);
    PortraitJob *job = static_cast<PortraitJob *>(g_task_get_task_data(G_TASK(result)));
    take_over(&job->handover);
    GError *error = nullptr;
    const bool made = g_task_propagate_boolean(G_TASK(result), &error);
    if (error != nullptr)
        g_error_free(error);
    p->measuring = false;
    g_clear_object(&p->measure_cancel);
    if (made)
        p->state.portrait = job->portrait;
    let_go_of(&job->handover);
    // One cancelled as the window closed is made after all when a launch
    // has opened the window again meanwhile.
    if ((p->measure_again || !made) && !p->state.closed) {
        program_measure(p);
        return;
    }
    p->measure_again = false;
    Change change;
    change.kind = CHANGE_PORTRAIT;
    program_tell(p, change);
}

void program_measure(Program *p)
{
    if (p->measuring) {
        p->measure_again = true;
        return;
    }
    p->measure_again = false;
    PortraitJob *job = new PortraitJob;
    job->program = p;
    job->choice = p->state.settings.choice;
    job->shaping.slope_db = p->state.settings.slope_db;
    std::copy(p->state.settings.shape_db, p->state.settings.shape_db + SHAPE_BANDS, job->shaping.shape_db);
    job->samples = &p->portrait_samples;
    p->measuring = true;
    p->measure_cancel = g_cancellable_new();
    GTask *task = g_task_new(nullptr, p->measure_cancel, measured, p);
    g_task_set_task_data(task, job, free_portrait_job);
    let_go_of(&job->handover);
    g_task_run_in_thread(task, measure_in_thread);
    g_object_unref(task);
}

// --- GenNoise ---

// The report, not the error, has the words for the status line.
static void on_saved(GObject *, GAsyncResult *result, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    GenReport report;
    GError *error = nullptr;
    gen_noise_finish(result, &report, &error);
    const bool begun = !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    g_clear_object(&p->save_cancel);
    p->state.saving = false;
    // Cancelled only once the program has given up on it, on its way out.
    if (!begun) {
        update_actions(p);
        return;
    }
    p->state.file = probe_noise_file();
    if (report.result == GEN_OK) {
        p->state.has_levels = true;
        p->state.levels = report.levels;
        if (p->state.settings.choice.noise == NOISE_FILE)
            program_measure(p);
    }
    Change change;
    change.kind = CHANGE_SAVED;
    change.saved = &report;
    program_tell(p, change);
}

static void activate_gen_noise(GSimpleAction *, GVariant *, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    GCancellable *cancellable = g_cancellable_new();
    if (!start_gen_noise(static_cast<unsigned int>(std::time(nullptr)), cancellable, on_saved, p)) {
        g_object_unref(cancellable);
        return;
    }
    p->save_cancel = cancellable;
    p->state.saving = true;
    tell(p, CHANGE_SAVING);
}

void program_give_up_saving(Program *p)
{
    if (p->save_cancel != nullptr)
        g_cancellable_cancel(p->save_cancel);
}

// --- PLAY and STOP ---

static void start_playing(Program *p);

// The choice's keys, one at a time: the store tells of each as it is
// written, and a choice read back half written is not one to follow.
static void keep_choice(Program *p, const NoiseChoice &choice)
{
    const char *speaker = speaker_choice_word(choice);
    p->keeping_choice = true;
    keep_setting(p->settings, SETTING_NOISE, g_variant_new_string(noise_colour_name(choice.noise)));
    keep_setting(p->settings, SETTING_SPEAKERS, g_variant_new_string(noise_speakers_name(choice.speakers)));
    keep_setting(p->settings, SETTING_SPEAKER, g_variant_new_string(speaker != nullptr ? speaker : ""));
    keep_setting(p->settings, SETTING_BAND, g_variant_new_string(noise_band_name(choice.band)));
    p->keeping_choice = false;
}

static void on_played(const PlaybackReport *report, void *data)
{
    Program *p = static_cast<Program *>(data);
    ProgramState &s = p->state;
    remove_source(&p->answer_timer);
    s.playing = s.paused = s.stopping = s.stalled = false;
    // PLAY read the file: what stands at its name may be another file now.
    s.file = probe_noise_file();
    if (report->has_levels) {
        s.has_levels = true;
        s.levels = report->levels;
    }
    // The device cannot open the layout's channels: the window offers Both.
    if (report->result == PLAY_ERROR_SPEAKERS && s.settings.choice.speakers == report->choice.speakers) {
        s.settings.choice.speakers = SPEAKERS_BOTH;
        set_playback_choice(s.settings.choice);
        keep_choice(p, s.settings.choice);
    }
    Change change;
    change.kind = CHANGE_PLAYED;
    change.played = report;
    program_tell(p, change);
    if (s.play_after_stop) {
        s.play_after_stop = false;
        if (!s.closed && !s.quitting && !s.saving)
            start_playing(p);
    }
}

// The decode has tallied the whole file: what the level makes of it can
// be said while it still plays.
static void on_levels(const NoiseLevels *levels, void *data)
{
    Program *p = static_cast<Program *>(data);
    p->state.has_levels = true;
    p->state.levels = *levels;
    tell(p, CHANGE_LEVELS);
}

// A change of choice while it plays: the new one sounds now.
static void on_sounding(void *data)
{
    tell(static_cast<Program *>(data), CHANGE_SOUNDING);
}

static void start_playing(Program *p)
{
    PlaybackNews news;
    news.levels = on_levels;
    news.sounding = on_sounding;
    if (start_playback(on_played, p, &news) != PLAY_OK) {
        Change change;
        change.kind = CHANGE_REFUSED;
        change.played = last_playback_report();
        program_tell(p, change);
        return;
    }
    p->state.playing = true;
    p->state.paused = false;
    p->state.has_levels = false;  // the file may have changed since they were learnt
    tell(p, CHANGE_STARTED);
}

static void set_paused(Program *p, bool paused)
{
    ProgramState &s = p->state;
    if (!s.playing || s.stopping || s.paused == paused)
        return;
    set_playback_paused(paused);
    s.paused = paused;
    tell(p, CHANGE_PAUSED);
}

static void activate_play(GSimpleAction *, GVariant *, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    ProgramState &s = p->state;
    if (s.stopping) {
        s.play_after_stop = true;
        return;
    }
    if (s.playing)
        set_paused(p, false);
    else
        start_playing(p);
}

static gboolean check_answer(gpointer data)
{
    Program *p = static_cast<Program *>(data);
    p->answer_timer = 0;
    if (p->state.playing) {
        p->state.stalled = true;
        tell(p, CHANGE_STALLED);
    }
    return G_SOURCE_REMOVE;
}

// STOP pressed, or the window closed while playing: a window shown
// meanwhile says so when the worker does not come back in time.
static void ask_to_stop(Program *p)
{
    stop_playback_o(nullptr, nullptr);
    p->state.stopping = true;
    remove_source(&p->answer_timer);
    p->answer_timer = g_timeout_add(ANSWER_WITHIN_MS, check_answer, p);
}

static void activate_stop(GSimpleAction *, GVariant *, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    ProgramState &s = p->state;
    // A PLAY that waited for this STOP's end is taken back.
    s.play_after_stop = false;
    if (!s.playing || s.stopping)
        return;
    ask_to_stop(p);
    tell(p, CHANGE_STOPPING);
}

static void change_pause(GSimpleAction *, GVariant *value, gpointer data)
{
    set_paused(static_cast<Program *>(data), g_variant_get_boolean(value));
}

// The Pause key and the media Play/Pause key: hold or go on, or play when
// nothing plays.
static void activate_play_pause(GSimpleAction *, GVariant *, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    if (p->state.playing)
        set_paused(p, !p->state.paused);
    else
        start_playing(p);
}

// --- settings ---

static void change_repeat(GSimpleAction *, GVariant *value, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    const bool repeat = g_variant_get_boolean(value);
    if (repeat == p->state.settings.repeat)
        return;
    p->state.settings.repeat = repeat;
    set_playback_repeat(repeat);
    keep_setting(p->settings, SETTING_REPEAT, g_variant_new_boolean(repeat));
    tell(p, CHANGE_SETTINGS);
}

static void change_level(GSimpleAction *, GVariant *value, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    double db = g_variant_get_double(value);
    if (!(db >= LEVEL_MIN_DB))  // NaN too
        db = LEVEL_MIN_DB;
    if (db > LEVEL_MAX_DB)
        db = LEVEL_MAX_DB;
    if (db == p->state.settings.level_db)
        return;
    p->state.settings.level_db = db;
    set_playback_level_db(db);
    keep_setting(p->settings, SETTING_LEVEL, g_variant_new_double(db));
    tell(p, CHANGE_SETTINGS);
}

// The slope, the shape and the drift: a value off its grid or range is
// refused, and nothing changes.
static void change_slope(GSimpleAction *, GVariant *value, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    const double db = g_variant_get_double(value);
    if (!slope_allowed(db) || db == p->state.settings.slope_db)
        return;
    p->state.settings.slope_db = db;
    set_playback_slope_db(db);
    const ColourRow *colour = colour_row(p->state.settings.choice.noise);
    if (colour != nullptr && colour->slope_chosen)
        program_measure(p);
    keep_setting(p->settings, SETTING_SLOPE, g_variant_new_double(db));
    tell(p, CHANGE_SETTINGS);
}

static void change_shape(GSimpleAction *, GVariant *value, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    gsize count = 0;
    const double *gains = static_cast<const double *>(g_variant_get_fixed_array(value, &count, sizeof(double)));
    if (!shape_gains_allowed(gains, static_cast<int>(count)) ||
        std::equal(gains, gains + SHAPE_BANDS, p->state.settings.shape_db))
        return;
    std::copy(gains, gains + SHAPE_BANDS, p->state.settings.shape_db);
    set_playback_shape(gains);
    // The file is never shaped.
    if (p->state.settings.choice.noise != NOISE_FILE)
        program_measure(p);
    keep_setting(p->settings, SETTING_SHAPE, g_variant_new_fixed_array(G_VARIANT_TYPE_DOUBLE, gains, SHAPE_BANDS,
                                                                       sizeof(double)));
    tell(p, CHANGE_SETTINGS);
}

static void change_drift(GSimpleAction *, GVariant *value, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    const double db = g_variant_get_double(value);
    if (!drift_allowed(db) || db == p->state.settings.drift_db)
        return;
    p->state.settings.drift_db = db;
    set_playback_drift_db(db);
    keep_setting(p->settings, SETTING_DRIFT, g_variant_new_double(db));
    tell(p, CHANGE_SETTINGS);
}

// A new noise, speakers or band: kept, and heard at once. A playback under
// way fades out and the new choice fades in as soon as the old one's
// stream is released.
static void choose(Program *p, const NoiseChoice &choice)
{
    NoiseChoice &now = p->state.settings.choice;
    if (choice.noise == now.noise && choice.speakers == now.speakers && choice.band == now.band &&
        choice.speaker == now.speaker && choice.each_in_turn == now.each_in_turn)
        return;
    const bool sounds_other = choice.noise != now.noise || choice.band != now.band;
    now = choice;
    set_playback_choice(choice);
    if (sounds_other)
        program_measure(p);
    keep_choice(p, choice);
    tell(p, CHANGE_SETTINGS);
    // Within the file, or within the endless noises, the stream changes as
    // it plays; between the two the playback starts anew.
    ProgramState &s = p->state;
    if (s.playing && !s.stopping && !s.closed &&
        (choice.noise == NOISE_FILE) != (playback_progress().choice.noise == NOISE_FILE)) {
        activate_stop(nullptr, nullptr, p);
        s.play_after_stop = true;
    }
}

static void change_noise(GSimpleAction *, GVariant *value, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    NoiseChoice choice = p->state.settings.choice;
    if (parse_noise_colour(g_variant_get_string(value, nullptr), &choice.noise))
        choose(p, choice);
}

static void change_speakers(GSimpleAction *, GVariant *value, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    NoiseChoice choice = p->state.settings.choice;
    if (parse_noise_speakers(g_variant_get_string(value, nullptr), &choice.speakers)) {
        fit_speaker_to_layout(&choice);
        choose(p, choice);
    }
}

static void change_speaker(GSimpleAction *, GVariant *value, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    NoiseChoice choice = p->state.settings.choice;
    if (parse_speaker_choice(g_variant_get_string(value, nullptr), &choice))
        choose(p, choice);
}

// One speaker on clockwise (or back), from the one that sounds: a walk
// under way ends there.
static void step_speaker(Program *p, int step)
{
    NoiseChoice choice = p->state.settings.choice;
    const LayoutRow *layout = layout_row(choice.speakers);
    if (!one_speaker_layout(choice.speakers))
        return;
    SpeakerPosition from = choice.speaker;
    if (choice.each_in_turn && p->state.playing)
        from = playback_progress().choice.speaker;
    choice.speaker = walk_step(layout, from, step);
    choice.each_in_turn = false;
    choose(p, choice);
}

static void activate_next_speaker(GSimpleAction *, GVariant *, gpointer data)
{
    step_speaker(static_cast<Program *>(data), 1);
}

static void activate_previous_speaker(GSimpleAction *, GVariant *, gpointer data)
{
    step_speaker(static_cast<Program *>(data), -1);
}

void program_set_turn(Program *p, unsigned seconds)
{
    if (seconds < TURN_MIN_SECONDS)
        seconds = TURN_MIN_SECONDS;
    if (seconds > TURN_MAX_SECONDS)
        seconds = TURN_MAX_SECONDS;
    if (seconds == p->state.settings.turn_seconds)
        return;
    p->state.settings.turn_seconds = seconds;
    set_playback_turn_seconds(seconds);
    keep_setting(p->settings, SETTING_TURN, g_variant_new_uint32(seconds));
    tell(p, CHANGE_SETTINGS);
}

static void change_band(GSimpleAction *, GVariant *value, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    NoiseChoice choice = p->state.settings.choice;
    if (parse_noise_band(g_variant_get_string(value, nullptr), &choice.band))
        choose(p, choice);
}

void program_set_timer(Program *p, unsigned minutes)
{
    if (minutes > TIMER_MAX_MINUTES)
        minutes = TIMER_MAX_MINUTES;
    if (minutes == p->state.settings.timer_minutes)
        return;
    p->state.settings.timer_minutes = minutes;
    set_playback_timer_minutes(minutes);
    keep_setting(p->settings, SETTING_TIMER, g_variant_new_uint32(minutes));
    tell(p, CHANGE_SETTINGS);
}

// How a change in the store (made here, or by gsettings or dconf-editor
// while the window is open) reaches the program: as its action would make
// it. One made here comes back equal to the state and changes nothing. A
// new kept setting is a row here and a key in the schema.
static void follow_repeat(Program *p, GVariant *value)
{
    change_repeat(nullptr, value, p);
}

static void follow_level(Program *p, GVariant *value)
{
    change_level(nullptr, value, p);
}

static void follow_slope(Program *p, GVariant *value)
{
    change_slope(nullptr, value, p);
}

static void follow_shape(Program *p, GVariant *value)
{
    change_shape(nullptr, value, p);
}

static void follow_drift(Program *p, GVariant *value)
{
    change_drift(nullptr, value, p);
}

static void follow_timer(Program *p, GVariant *value)
{
    program_set_timer(p, g_variant_get_uint32(value));
}

static void follow_turn(Program *p, GVariant *value)
{
    program_set_turn(p, g_variant_get_uint32(value));
}

// A name this release does not know gives the default.
static void follow_choice(Program *p, GVariant *)
{
    if (p->keeping_choice)
        return;
    choose(p, read_settings(p->settings).choice);
}

static const struct {
    const char *key;
    void (*follow)(Program *p, GVariant *value);
} KEPT_SETTINGS[] = {
    {SETTING_LEVEL, follow_level},     {SETTING_REPEAT, follow_repeat}, {SETTING_TIMER, follow_timer},
    {SETTING_NOISE, follow_choice},    {SETTING_SPEAKERS, follow_choice}, {SETTING_BAND, follow_choice},
    {SETTING_SPEAKER, follow_choice},  {SETTING_TURN, follow_turn},
    {SETTING_SLOPE, follow_slope},     {SETTING_SHAPE, follow_shape}, {SETTING_DRIFT, follow_drift},
};

static void setting_changed(GSettings *settings, const char *key, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    for (const auto &kept : KEPT_SETTINGS) {
        if (std::strcmp(kept.key, key) != 0)
            continue;
        GVariant *value = g_settings_get_value(settings, key);
        kept.follow(p, value);
        g_variant_unref(value);
    }
}

// --- the windows ---

static void activate_quit(GSimpleAction *, GVariant *, gpointer data);

static gboolean quit_once_asked(gpointer data)
{
    // Still within GTK's question's loop: once more, from the main loop.
    if (g_main_depth() > 1)
        return G_SOURCE_CONTINUE;
    activate_quit(nullptr, nullptr, data);
    return G_SOURCE_REMOVE;
}

// A list or menu held open takes every event while it is up, the window's
// close among them: whatever is open is put away first, innermost first.
static void put_away_open_lists(void)
{
    GtkWidget *held = gtk_grab_get_current();
    while (held != nullptr && GTK_IS_MENU_SHELL(held)) {
        gtk_menu_shell_cancel(GTK_MENU_SHELL(held));
        GtkWidget *next = gtk_grab_get_current();
        if (next == held)
            break;
        held = next;
    }
}

static void activate_quit(GSimpleAction *, GVariant *, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    p->state.quitting = true;
    put_away_open_lists();
    if (!close_save_as_dialog(p)) {
        update_actions(p);
        g_idle_add(quit_once_asked, p);
        return;
    }
    update_actions(p);
    // Closing a window is the one way out: STOP's fade, its line, the
    // settings kept, the workers waited for.
    GList *windows = g_list_copy(gtk_application_get_windows(p->gtk));
    for (GList *w = windows; w != nullptr; w = w->next)
        gtk_window_close(GTK_WINDOW(w->data));
    g_list_free(windows);
}

static void activate_save_as(GSimpleAction *, GVariant *, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    GList *windows = gtk_application_get_windows(p->gtk);
    start_save_as(p, windows != nullptr ? GTK_WINDOW(windows->data) : nullptr);
}

static void activate_cancel_export(GSimpleAction *, GVariant *, gpointer data)
{
    cancel_save_as(static_cast<Program *>(data));
}

static void activate_raise(GSimpleAction *, GVariant *, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    GList *windows = gtk_application_get_windows(p->gtk);
    if (windows != nullptr)
        gtk_window_present(GTK_WINDOW(windows->data));
}

void program_window_opened(Program *p)
{
    p->state.closed = false;
    p->state.quitting = false;
    update_actions(p);
}

void program_window_closed(Program *p)
{
    p->state.closed = true;
    // A file half made is of no use to anyone once the window is gone,
    // nor a portrait not yet begun.
    close_save_as_dialog(p);
    cancel_save_as(p);
    if (p->measure_cancel != nullptr)
        g_cancellable_cancel(p->measure_cancel);
    p->state.play_after_stop = false;
    program_keep_settings(p);
    if (p->state.playing && !p->state.stopping)
        ask_to_stop(p);
    update_actions(p);
}

void learn_working_folder(Program *p)
{
    gchar *folder = g_get_current_dir();
    p->state.folder = folder;
    g_free(folder);
    p->state.file = probe_noise_file();
}

// A portrait under way is waited for too: its worker writes into the
// program's own buffer.
bool program_busy(const Program *p)
{
    return p->state.playing || p->state.saving || p->state.exporting || p->measuring;
}

// At the application's start, once the command line is taken: a
// refused one, --help, --version and a copy that hands over to the running
// one open no store (GLib's key file makes its folder).
static void load_kept_settings(GApplication *, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    p->settings = open_settings();
    // GSettings tells of a change only to a key read since the handler was
    // connected.
    if (p->settings != nullptr)
        g_signal_connect(p->settings, "changed", G_CALLBACK(setting_changed), p);
    p->state.settings = read_settings(p->settings);
    set_playback_repeat(p->state.settings.repeat);
    set_playback_timer_minutes(p->state.settings.timer_minutes);
    set_playback_level_db(p->state.settings.level_db);
    set_playback_choice(p->state.settings.choice);
    set_playback_turn_seconds(p->state.settings.turn_seconds);
    set_playback_slope_db(p->state.settings.slope_db);
    set_playback_shape(p->state.settings.shape_db);
    set_playback_drift_db(p->state.settings.drift_db);
    update_actions(p);
}

void add_program_actions(Program *p)
{
    g_signal_connect(p->gtk, "startup", G_CALLBACK(load_kept_settings), p);
    static const GActionEntry entries[] = {
        {"gen-noise", activate_gen_noise, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"play", activate_play, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"stop", activate_stop, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"play-pause", activate_play_pause, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"pause", nullptr, nullptr, "false", change_pause, {0, 0, 0}},
        {"repeat", nullptr, nullptr, "false", change_repeat, {0, 0, 0}},
        {"level", nullptr, "d", "-22.0", change_level, {0, 0, 0}},
        {"noise", nullptr, "s", "'file'", change_noise, {0, 0, 0}},
        {"speakers", nullptr, "s", "'both'", change_speakers, {0, 0, 0}},
        {"band", nullptr, "s", "'full'", change_band, {0, 0, 0}},
        {"speaker", nullptr, "s", "'front-left'", change_speaker, {0, 0, 0}},
        {"next-speaker", activate_next_speaker, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"previous-speaker", activate_previous_speaker, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"slope", nullptr, "d", "0.0", change_slope, {0, 0, 0}},
        {"shape", nullptr, "ad", "[0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]", change_shape, {0, 0, 0}},
        {"drift", nullptr, "d", "0.0", change_drift, {0, 0, 0}},
        {"save-as", activate_save_as, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"cancel-export", activate_cancel_export, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"raise", activate_raise, nullptr, nullptr, nullptr, {0, 0, 0}},
        {"quit", activate_quit, nullptr, nullptr, nullptr, {0, 0, 0}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(p->gtk), entries, G_N_ELEMENTS(entries), p);
    // GenNoise, PLAY and STOP also answer to their mnemonics (Alt+G, Alt+P,
    // Alt+S), Pause and Repeat to Alt+U and Alt+R.
    const struct {
        const char *action;
        const char *keys[4];
    } accels[] = {
        {"app.stop", {"Escape", "AudioStop", nullptr, nullptr}},
        {"app.play-pause", {"Pause", "AudioPlay", "AudioPause", nullptr}},
        {"app.quit", {"<Control>q", "<Control>w", nullptr, nullptr}},
        {"app.save-as", {"<Control>s", nullptr, nullptr, nullptr}},
        {"app.next-speaker", {"<Alt>Right", nullptr, nullptr, nullptr}},
        {"app.previous-speaker", {"<Alt>Left", nullptr, nullptr, nullptr}},
    };
    for (const auto &accel : accels)
        gtk_application_set_accels_for_action(p->gtk, accel.action, accel.keys);
    update_actions(p);
}
