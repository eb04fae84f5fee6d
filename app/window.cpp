#include "window.h"

#include "gen_noise.h"
#include "noise.h"
#include "noise_file.h"
#include "playback.h"
#include "status_text.h"

#include <glib/gi18n.h>

#include <ctime>

// Often enough that the time moves smoothly and never lags what has been
// handed to the device by more than a tenth of a second.
static const guint POSITION_INTERVAL_MS = 100;

// Dragging the slider or the timer changes them many times a second; they
// are kept once they have settled.
static const guint SAVE_DELAY_MS = 400;

// How long STOP waits for the worker before the window says that the sound
// server does not answer.
static const guint ANSWER_WITHIN_MS = 1000;

// A label is laid out and announced again whenever it is set; the position
// and the timer are set ten times a second and change once a second.
static void show_text(GtkWidget *label, const std::string &text)
{
    if (text != gtk_label_get_text(GTK_LABEL(label)))
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

static void set_status(MainWindow *w, const std::string &text)
{
    gtk_label_set_text(GTK_LABEL(w->status), text.c_str());
}

static void tell_observer(MainWindow *w)
{
    if (w->observer.changed != nullptr)
        w->observer.changed(w->observer.data);
}

static void show_heard(MainWindow *w)
{
    const std::string text = w->has_levels ? describe_heard(w->levels, w->settings.level_db) : "";
    show_text(w->heard, text);
    gtk_widget_set_visible(w->heard, w->has_levels);
}

static void learn_levels(MainWindow *w, const NoiseLevels &levels)
{
    w->has_levels = true;
    w->levels = levels;
    show_heard(w);
}

static void show_position(MainWindow *w, const PlaybackProgress &progress)
{
    const double fraction = progress.total > 0 ? static_cast<double>(progress.played) / progress.total : 0.0;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->position_bar), fraction > 1.0 ? 1.0 : fraction);
    const std::string time = describe_position(progress);
    if (time != gtk_label_get_text(GTK_LABEL(w->position_time))) {
        gtk_label_set_text(GTK_LABEL(w->position_time), time.c_str());
        // A screen reader reads the bar's fraction; the time goes with it.
        atk_object_set_description(gtk_widget_get_accessible(w->position_bar), time.c_str());
    }
    show_text(w->timer_left, describe_timer_left(progress.timer_left, progress.rate));
}

bool window_is_saving(const MainWindow *w)
{
    (void)w;
    return gen_noise_is_running();
}

bool window_can_play(const MainWindow *w)
{
    return !window_is_saving(w) && !playback_is_running();
}

// What may be pressed follows from what runs: one playback and one save at
// a time, and a save only beside a playback that STOP could not end.
static void update_controls(MainWindow *w)
{
    if (w->closed)
        return;
    const bool saving = window_is_saving(w);
    const PlaybackProgress progress = playback_progress();
    gtk_widget_set_sensitive(w->button_gen, !saving && (!progress.running || w->not_answering));
    gtk_widget_set_sensitive(w->button_play, !saving && !progress.running);
    gtk_widget_set_sensitive(w->button_stop, progress.running);
    gtk_widget_set_sensitive(w->pause_button, progress.running && !progress.stopping);
    w->showing_pause = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->pause_button), progress.running && progress.paused);
    w->showing_pause = false;
}

static void remove_source(guint *source)
{
    if (*source != 0)
        g_source_remove(*source);
    *source = 0;
}

static void show_playing_status(MainWindow *w, const PlaybackProgress &progress)
{
    if (progress.stopping)
        return;
    set_status(w, progress.paused ? describe_paused(progress) : describe_playing());
    w->was_paused = progress.paused;
}

static gboolean follow_position(gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    const PlaybackProgress progress = playback_progress();
    show_position(w, progress);
    if (progress.has_levels && !w->has_levels)
        learn_levels(w, progress.levels);
    if (progress.paused != w->was_paused)
        show_playing_status(w, progress);
    return G_SOURCE_CONTINUE;
}

static void on_played(const PlaybackReport *report, void *data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    remove_source(&w->position_timer);
    remove_source(&w->answer_timer);
    w->not_answering = false;
    if (!w->closed) {
        update_controls(w);
        show_position(w, playback_progress());
        if (report->has_levels)
            learn_levels(w, report->levels);
        set_status(w, describe_played(w->folder, *report));
    }
    tell_observer(w);
}

void window_play(MainWindow *w)
{
    if (playback_is_running()) {
        window_set_paused(w, false);
        return;
    }
    if (window_is_saving(w) || w->closed)
        return;
    if (start_playback(on_played, w) != PLAY_OK) {
        set_status(w, describe_played(w->folder, *last_playback_report()));
        return;
    }
    w->was_paused = false;
    w->has_levels = false;  // the file may have changed since they were learnt
    show_heard(w);
    update_controls(w);
    set_status(w, describe_playing());
    show_position(w, playback_progress());
    remove_source(&w->position_timer);
    w->position_timer = g_timeout_add(POSITION_INTERVAL_MS, follow_position, w);
    tell_observer(w);
}

static gboolean check_answer(gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    w->answer_timer = 0;
    if (playback_is_running() && !w->closed) {
        w->not_answering = true;
        set_status(w, describe_not_answering());
        update_controls(w);
    }
    return G_SOURCE_REMOVE;
}

void window_stop(MainWindow *w)
{
    const PlaybackProgress progress = playback_progress();
    // Nothing plays, or STOP has already been asked for.
    if (!progress.running || progress.stopping)
        return;
    stop_playback_o(nullptr, nullptr);
    if (!w->closed) {
        set_status(w, describe_stopping());
        update_controls(w);
    }
    w->answer_timer = g_timeout_add(ANSWER_WITHIN_MS, check_answer, w);
    tell_observer(w);
}

void window_set_paused(MainWindow *w, bool paused)
{
    const PlaybackProgress before = playback_progress();
    if (!before.running || before.stopping || before.paused == paused)
        return;
    set_playback_paused(paused);
    const PlaybackProgress progress = playback_progress();
    if (!w->closed) {
        update_controls(w);
        show_playing_status(w, progress);
        show_position(w, progress);
    }
    tell_observer(w);
}

void window_toggle_pause(MainWindow *w)
{
    const PlaybackProgress progress = playback_progress();
    if (progress.running)
        window_set_paused(w, !progress.paused);
    else
        window_play(w);
}

static void on_saved(const GenReport *report, void *data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    if (!w->closed) {
        if (report->result == GEN_OK) {
            set_status(w, describe_saved(w->folder, report->samples, report->levels));
            learn_levels(w, report->levels);
        } else {
            set_status(w, describe_save_failure(w->folder, report->write, report->previous_existed));
        }
        update_controls(w);
    }
    tell_observer(w);
}

void window_gen_noise(MainWindow *w)
{
    if (w->closed || window_is_saving(w) || (playback_is_running() && !w->not_answering))
        return;
    if (!start_gen_noise(static_cast<unsigned int>(std::time(nullptr)), on_saved, w))
        return;
    set_status(w, describe_saving());
    update_controls(w);
}

static void click_gen(GtkButton *button, gpointer data)
{
    (void)button;
    window_gen_noise(static_cast<MainWindow *>(data));
}

static void click_play(GtkButton *button, gpointer data)
{
    (void)button;
    window_play(static_cast<MainWindow *>(data));
}

static void click_stop(GtkButton *button, gpointer data)
{
    (void)button;
    window_stop(static_cast<MainWindow *>(data));
}

static void toggle_pause(GtkToggleButton *button, gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    if (!w->showing_pause)
        window_set_paused(w, gtk_toggle_button_get_active(button));
}

static gboolean keep_settings(gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    w->save_timer = 0;
    save_settings(w->settings);
    return G_SOURCE_REMOVE;
}

static void keep_settings_soon(MainWindow *w)
{
    remove_source(&w->save_timer);
    w->save_timer = g_timeout_add(SAVE_DELAY_MS, keep_settings, w);
}

static void change_level(GtkRange *range, gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    w->settings.level_db = gtk_range_get_value(range);
    set_playback_level_db(w->settings.level_db);
    show_heard(w);
    keep_settings_soon(w);
}

static void toggle_repeat(GtkToggleButton *button, gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    w->settings.repeat = gtk_toggle_button_get_active(button);
    set_playback_repeat(w->settings.repeat);
    keep_settings_soon(w);
    if (playback_is_running())
        show_position(w, playback_progress());
    tell_observer(w);
}

static void change_timer(GtkSpinButton *spin, gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    w->settings.timer_minutes = static_cast<unsigned>(gtk_spin_button_get_value_as_int(spin));
    set_playback_timer_minutes(w->settings.timer_minutes);
    keep_settings_soon(w);
    show_position(w, playback_progress());
}

static gchar *format_level(GtkScale *scale, gdouble value, gpointer data)
{
    (void)scale;
    (void)data;
    // In the locale's numbers; -0 is shown as 0.
    return g_strdup_printf(_("%.0f dB"), value == 0.0 ? 0.0 : value);
}

// The slider's keys as a person expects them: up and right are louder.
// (GTK's horizontal scale takes Up and Page Up as a step towards its start.)
static gboolean press_level_key(GtkWidget *widget, GdkEventKey *event, gpointer data)
{
    (void)data;
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers != 0)
        return FALSE;
    GtkAdjustment *adjustment = gtk_range_get_adjustment(GTK_RANGE(widget));
    double step = 0.0;
    switch (event->keyval) {
    case GDK_KEY_Up: case GDK_KEY_KP_Up: case GDK_KEY_Right: case GDK_KEY_KP_Right:
        step = gtk_adjustment_get_step_increment(adjustment);
        break;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: case GDK_KEY_Left: case GDK_KEY_KP_Left:
        step = -gtk_adjustment_get_step_increment(adjustment);
        break;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up:
        step = gtk_adjustment_get_page_increment(adjustment);
        break;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down:
        step = -gtk_adjustment_get_page_increment(adjustment);
        break;
    default:
        return FALSE;
    }
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) + step);
    return TRUE;
}

// Escape and the media Stop key stop; Pause and the media Play and Pause
// keys pause and resume (or play, when nothing plays); Ctrl+Q and Ctrl+W
// close the window as its close button does.
static gboolean press_key(GtkWidget *widget, GdkEventKey *event, gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers == 0) {
        switch (event->keyval) {
        case GDK_KEY_Escape: case GDK_KEY_AudioStop:
            window_stop(w);
            return TRUE;
        case GDK_KEY_Pause: case GDK_KEY_AudioPlay: case GDK_KEY_AudioPause:
            window_toggle_pause(w);
            return TRUE;
        default:
            break;
        }
    }
    if (modifiers == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_w)) {
        gtk_window_close(GTK_WINDOW(widget));
        return TRUE;
    }
    return FALSE;
}

static void close_window(GtkWidget *widget, gpointer data)
{
    (void)widget;
    MainWindow *w = static_cast<MainWindow *>(data);
    w->closed = true;
    remove_source(&w->position_timer);
    remove_source(&w->answer_timer);
    if (w->save_timer != 0) {
        remove_source(&w->save_timer);
        save_settings(w->settings);
    }
    stop_playback_o(nullptr, nullptr);
    if (w->observer.closing != nullptr)
        w->observer.closing(w->observer.data);
}

static void name_for_screen_readers(GtkWidget *widget, const char *name)
{
    atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

// A label that wraps within the window's width and never widens it.
static GtkWidget *wrapping_label(void)
{
    GtkWidget *label = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // Long folder names break anywhere rather than widen the window.
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    return label;
}

static GtkWidget *build_transport_row(MainWindow *w)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    w->pause_button = gtk_toggle_button_new_with_mnemonic(_("Pa_use"));
    name_for_screen_readers(w->pause_button, _("Pause"));
    gtk_widget_set_tooltip_text(w->pause_button, _("Hold the noise and go on from the same sample (Pause key)"));
    g_signal_connect(w->pause_button, "toggled", G_CALLBACK(toggle_pause), w);
    w->repeat_button = gtk_check_button_new_with_mnemonic(_("_Repeat"));
    name_for_screen_readers(w->repeat_button, _("Repeat"));
    gtk_widget_set_tooltip_text(w->repeat_button, _("Play the file again and again, without a gap"));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->repeat_button), w->settings.repeat);
    g_signal_connect(w->repeat_button, "toggled", G_CALLBACK(toggle_repeat), w);
    gtk_box_pack_start(GTK_BOX(row), w->pause_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), w->repeat_button, FALSE, FALSE, 0);
    return row;
}

static GtkWidget *build_timer_row(MainWindow *w)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget *label = gtk_label_new_with_mnemonic(_("Stop a_fter"));
    w->timer_spin = gtk_spin_button_new_with_range(0, TIMER_MAX_MINUTES, 1);
    gtk_spin_button_set_increments(GTK_SPIN_BUTTON(w->timer_spin), 1, 15);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(w->timer_spin), TRUE);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(w->timer_spin), w->settings.timer_minutes);
    gtk_entry_set_width_chars(GTK_ENTRY(w->timer_spin), 3);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), w->timer_spin);
    name_for_screen_readers(w->timer_spin, _("Stop after"));
    gtk_widget_set_tooltip_text(w->timer_spin, _("Minutes of noise before it fades out over half a minute and stops; "
                                                 "0 plays on"));
    g_signal_connect(w->timer_spin, "value-changed", G_CALLBACK(change_timer), w);
    GtkWidget *unit = gtk_label_new(_("min"));
    w->timer_left = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), w->timer_spin, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), unit, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), w->timer_left, FALSE, FALSE, 0);
    return row;
}

static GtkWidget *build_level_rows(MainWindow *w)
{
    GtkWidget *rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget *label = gtk_label_new_with_mnemonic(_("_Level"));
    w->level_scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, LEVEL_MIN_DB, LEVEL_MAX_DB, 1.0);
    gtk_scale_set_value_pos(GTK_SCALE(w->level_scale), GTK_POS_RIGHT);
    gtk_range_set_increments(GTK_RANGE(w->level_scale), 1.0, 6.0);
    gtk_range_set_value(GTK_RANGE(w->level_scale), w->settings.level_db);
    // What the slider shows is what plays, from the first PLAY on.
    set_playback_level_db(gtk_range_get_value(GTK_RANGE(w->level_scale)));
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), w->level_scale);
    name_for_screen_readers(w->level_scale, _("Level"));
    gtk_widget_set_tooltip_text(w->level_scale, _("The gain applied to the file; 0 dB plays it bit for bit"));
    g_signal_connect(w->level_scale, "format-value", G_CALLBACK(format_level), nullptr);
    g_signal_connect(w->level_scale, "value-changed", G_CALLBACK(change_level), w);
    g_signal_connect(w->level_scale, "key-press-event", G_CALLBACK(press_level_key), nullptr);
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), w->level_scale, TRUE, TRUE, 0);
    w->heard = wrapping_label();
    name_for_screen_readers(w->heard, _("Heard level"));
    atk_object_add_relationship(gtk_widget_get_accessible(w->level_scale), ATK_RELATION_DESCRIBED_BY,
                                gtk_widget_get_accessible(w->heard));
    gtk_box_pack_start(GTK_BOX(rows), row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(rows), w->heard, FALSE, FALSE, 0);
    return rows;
}

static GtkWidget *build_position_row(MainWindow *w)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    w->position_bar = gtk_progress_bar_new();
    gtk_widget_set_valign(w->position_bar, GTK_ALIGN_CENTER);
    // The bar takes what the button row leaves; it never widens the window.
    gtk_widget_set_size_request(w->position_bar, 40, -1);
    w->position_time = gtk_label_new("0:00 / 0:00");
    name_for_screen_readers(w->position_bar, _("Playback position"));
    gtk_box_pack_start(GTK_BOX(row), w->position_bar, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), w->position_time, FALSE, FALSE, 0);
    return row;
}

static GtkWidget *build_status_line(MainWindow *w)
{
    w->status = wrapping_label();
    gtk_label_set_selectable(GTK_LABEL(w->status), TRUE);
    name_for_screen_readers(w->status, _("Status"));
    return w->status;
}

void build_main_window(MainWindow *w)
{
    w->settings = load_settings();
    set_playback_repeat(w->settings.repeat);
    set_playback_timer_minutes(w->settings.timer_minutes);
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The program's own name, the same in every language.
    gtk_window_set_title(GTK_WINDOW(w->window), "Pink Noise Generator");
    gtk_window_set_default_size(GTK_WINDOW(w->window), 200, 200);
    gtk_container_set_border_width(GTK_CONTAINER(w->window), 10);
    gchar *folder = g_get_current_dir();
    w->folder = folder;
    g_free(folder);
    g_signal_connect(w->window, "destroy", G_CALLBACK(close_window), w);
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(press_key), w);

    // Alt+G, Alt+P and Alt+S; the labels are the program's own names, read
    // as they always were and never translated.
    w->button_gen = gtk_button_new_with_mnemonic("_GenNoise");
    w->button_play = gtk_button_new_with_mnemonic("_PLAY");
    w->button_stop = gtk_button_new_with_mnemonic("_STOP");
    g_signal_connect(w->button_gen, "clicked", G_CALLBACK(click_gen), w);
    g_signal_connect(w->button_play, "clicked", G_CALLBACK(click_play), w);
    g_signal_connect(w->button_stop, "clicked", G_CALLBACK(click_stop), w);

    w->button_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_gen, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_play, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_stop, FALSE, FALSE, 0);

    w->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_box_pack_start(GTK_BOX(w->content), w->button_box, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), build_transport_row(w), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), build_timer_row(w), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), build_level_rows(w), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), build_position_row(w), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), build_status_line(w), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->content);
    set_status(w, describe_start(w->folder, probe_noise_file()));

    gtk_widget_show_all(w->content);
    show_heard(w);
    update_controls(w);
    gtk_widget_grab_focus(w->button_gen);
    gtk_widget_show(w->window);
}
