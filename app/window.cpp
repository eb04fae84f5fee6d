#include "window.h"

#include "actions.h"
#include "save_as.h"
#include "noise_picture.h"
#include "noise.h"
#include "playback.h"
#include "status_text.h"

#include <glib/gi18n.h>

// Often enough that the time moves smoothly and never lags what has been
// handed to the device by more than a tenth of a second.
static const guint POSITION_INTERVAL_MS = 100;

// The least width of the status and heard-level lines, in characters.
static const int WRAPPING_LABEL_MIN_CHARS = 10;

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

// What the level makes of what plays: the file's own levels, or an endless
// noise's as measured, with the noise named when it is not the plain file.
static void show_heard(MainWindow *w)
{
    const ProgramState &s = w->program->state;
    const NoiseChoice &choice = s.settings.choice;
    const bool plain_file = choice.noise == NOISE_FILE && describe_where(choice).empty();
    const bool endless_known = choice.noise != NOISE_FILE && s.portrait.measured &&
                               s.portrait.choice.noise == choice.noise && s.portrait.choice.band == choice.band;
    std::string text;
    if (choice.noise == NOISE_FILE && s.has_levels)
        text = describe_heard(s.levels, s.settings.level_db);
    else if (endless_known)
        text = describe_heard(s.portrait.levels, s.settings.level_db);
    if (!text.empty() && !plain_file)
        text = describe_noise(choice) + ". " + text;
    show_text(w->heard, text);
    gtk_widget_set_visible(w->heard, !text.empty());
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

static void remove_source(guint *source)
{
    if (*source != 0)
        g_source_remove(*source);
    *source = 0;
}

static gboolean follow_position(gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    show_position(w, playback_progress());
    return G_SOURCE_CONTINUE;
}

static gboolean follow_export(gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->export_bar), save_as_fraction(w->program));
    return G_SOURCE_CONTINUE;
}

static void show_export(MainWindow *w, bool exporting)
{
    gtk_widget_set_visible(w->export_bar, exporting);
    gtk_widget_set_visible(w->export_cancel, exporting);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->export_bar), 0.0);
    remove_source(&w->export_timer);
    if (exporting)
        w->export_timer = g_timeout_add(POSITION_INTERVAL_MS, follow_export, w);
}

// The slider and the timer show the settings, wherever they were changed
// (here, over the bus, at start).
static void show_settings(MainWindow *w)
{
    const Settings &settings = w->program->state.settings;
    if (gtk_range_get_value(GTK_RANGE(w->level_scale)) != settings.level_db)
        gtk_range_set_value(GTK_RANGE(w->level_scale), settings.level_db);
    if (static_cast<unsigned>(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(w->timer_spin))) !=
        settings.timer_minutes)
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(w->timer_spin), settings.timer_minutes);
}

static void program_changed(Program *p, const Change &change, void *data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    if (w->closed)
        return;
    const ProgramState &s = p->state;
    switch (change.kind) {
    case CHANGE_STARTED:
        set_status(w, describe_playing(s.settings.choice));
        show_heard(w);
        show_position(w, playback_progress());
        remove_source(&w->position_timer);
        w->position_timer = g_timeout_add(POSITION_INTERVAL_MS, follow_position, w);
        break;
    case CHANGE_REFUSED:
        set_status(w, describe_played(s.folder, *change.played));
        break;
    case CHANGE_PAUSED: {
        const PlaybackProgress progress = playback_progress();
        set_status(w, s.paused ? describe_paused(progress) : describe_playing(progress.choice));
        show_position(w, progress);
        break;
    }
    case CHANGE_STOPPING:
        set_status(w, describe_stopping());
        break;
    case CHANGE_STALLED:
        set_status(w, describe_not_answering());
        break;
    case CHANGE_PLAYED:
        remove_source(&w->position_timer);
        show_position(w, playback_progress());
        show_heard(w);
        set_status(w, describe_played(s.folder, *change.played));
        show_noise_choices(&w->choices, p);
        break;
    case CHANGE_SAVING:
        set_status(w, describe_saving());
        break;
    case CHANGE_SAVED:
        if (change.saved->result == GEN_OK)
            set_status(w, describe_saved(s.folder, change.saved->samples, change.saved->levels));
        else
            set_status(w, describe_save_failure(s.folder, change.saved->write, change.saved->previous_existed));
        show_heard(w);
        break;
    case CHANGE_SETTINGS:
        // A new noise, band or speakers is heard at once: the line says what.
        // Paused, the stream has changed too, and sounds so on resume.
        if (s.playing && !s.stopping && !s.paused && !s.stalled)
            set_status(w, describe_playing(s.settings.choice));
        if (s.playing && !s.stopping && s.paused && !s.stalled) {
            PlaybackProgress paused = playback_progress();
            paused.choice = s.settings.choice;
            show_text(w->status, describe_paused(paused));
        }
        show_settings(w);
        show_noise_choices(&w->choices, p);
        show_shape_controls(&w->shape, p);
        show_heard(w);
        show_position(w, playback_progress());
        break;
    case CHANGE_LEVELS:
        show_heard(w);
        break;
    case CHANGE_SOUNDING:
        // A change made while paused sounds only after the resume: the
        // line said what still sounded, and now says what sounds.
        if (s.playing && !s.stopping && !s.paused && !s.stalled)
            set_status(w, describe_playing(playback_progress().choice));
        break;
    case CHANGE_EXPORTING:
        set_status(w, describe_exporting(*change.export_request));
        show_export(w, true);
        break;
    case CHANGE_EXPORTED:
        show_export(w, false);
        set_status(w, describe_exported(*change.export_request, *change.exported));
        break;
    case CHANGE_PORTRAIT:
        spectrum_view_show(w->spectrum, s.portrait);
        show_heard(w);
        break;
    }
}

static void change_level(GtkRange *range, gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    g_action_group_change_action_state(G_ACTION_GROUP(w->program->gtk), "level",
                                       g_variant_new_double(gtk_range_get_value(range)));
}

static void change_timer(GtkSpinButton *spin, gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    program_set_timer(w->program, static_cast<unsigned>(gtk_spin_button_get_value_as_int(spin)));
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

static void close_window(GtkWidget *widget, gpointer data)
{
    (void)widget;
    MainWindow *w = static_cast<MainWindow *>(data);
    w->closed = true;
    remove_source(&w->position_timer);
    remove_source(&w->export_timer);
    program_window_closed(w->program);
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
    // The narrowest a wrapping label can be is measured by laying its text
    // out at that width: at no width at all every character is a line of
    // its own, which made the status line alone hold up the first frame.
    // The rows above are wider than this anyway.
    gtk_label_set_width_chars(GTK_LABEL(label), WRAPPING_LABEL_MIN_CHARS);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    return label;
}

static GtkWidget *build_transport_row(MainWindow *w)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    w->pause_button = gtk_toggle_button_new_with_mnemonic(_("Pa_use"));
    gtk_actionable_set_action_name(GTK_ACTIONABLE(w->pause_button), "app.pause");
    name_for_screen_readers(w->pause_button, _("Pause"));
    gtk_widget_set_tooltip_text(w->pause_button, _("Hold the noise and go on from the same sample (Pause key)"));
    w->repeat_button = gtk_check_button_new_with_mnemonic(_("_Repeat"));
    name_for_screen_readers(w->repeat_button, _("Repeat"));
    gtk_widget_set_tooltip_text(w->repeat_button, _("Play the file again and again, without a gap"));
    gtk_actionable_set_action_name(GTK_ACTIONABLE(w->repeat_button), "app.repeat");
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
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(w->timer_spin), w->program->state.settings.timer_minutes);
    gtk_entry_set_width_chars(GTK_ENTRY(w->timer_spin), 3);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), w->timer_spin);
    name_for_screen_readers(w->timer_spin, _("Stop after"));
    gtk_widget_set_tooltip_text(w->timer_spin, _("Minutes of noise before it fades out over half a minute and stops; "
                                                 "0 plays on"));
    g_signal_connect(w->timer_spin, "value-changed", G_CALLBACK(change_timer), w);
    // The store moves it (gsettings, dconf-editor); the program keeps what
    // it sets, so that an unwritable store still sets the timer.
    if (w->program->settings != nullptr)
        g_settings_bind(w->program->settings, SETTING_TIMER, w->timer_spin, "value",
                        static_cast<GSettingsBindFlags>(G_SETTINGS_BIND_GET | G_SETTINGS_BIND_NO_SENSITIVITY));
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
    gtk_range_set_value(GTK_RANGE(w->level_scale), w->program->state.settings.level_db);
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

// Save As, and while it writes its progress and Cancel.
static GtkWidget *build_save_row(MainWindow *w)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    w->save_button = gtk_button_new_with_mnemonic(_("Save _As…"));
    gtk_actionable_set_action_name(GTK_ACTIONABLE(w->save_button), "app.save-as");
    gtk_widget_set_tooltip_text(w->save_button, _("Write the noise as chosen here to a FLAC or WAV file (Ctrl+S)"));
    w->export_bar = gtk_progress_bar_new();
    gtk_widget_set_valign(w->export_bar, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(w->export_bar, 20, -1);
    name_for_screen_readers(w->export_bar, _("Saving"));
    w->export_cancel = gtk_button_new_with_mnemonic(_("_Cancel"));
    gtk_actionable_set_action_name(GTK_ACTIONABLE(w->export_cancel), "app.cancel-export");
    gtk_box_pack_start(GTK_BOX(row), w->save_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), w->export_bar, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), w->export_cancel, FALSE, FALSE, 0);
    return row;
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

void build_main_window(MainWindow *w, Program *p)
{
    const bool listening = w->listening;
    *w = MainWindow{};
    w->program = p;
    w->listening = listening;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The program's own name, the same in every language.
    gtk_window_set_title(GTK_WINDOW(w->window), "Pink Noise Generator");
    gtk_window_set_default_size(GTK_WINDOW(w->window), 200, 200);
    gtk_container_set_border_width(GTK_CONTAINER(w->window), 10);
    // The buttons find the actions here also in a window the application
    // does not manage (the tests' own).
    gtk_widget_insert_action_group(w->window, "app", G_ACTION_GROUP(p->gtk));
    g_signal_connect(w->window, "destroy", G_CALLBACK(close_window), w);

    // Alt+G, Alt+P and Alt+S; the labels are the program's own names, read
    // as they always were and never translated.
    w->button_gen = gtk_button_new_with_mnemonic("_GenNoise");
    w->button_play = gtk_button_new_with_mnemonic("_PLAY");
    w->button_stop = gtk_button_new_with_mnemonic("_STOP");
    gtk_actionable_set_action_name(GTK_ACTIONABLE(w->button_gen), "app.gen-noise");
    gtk_actionable_set_action_name(GTK_ACTIONABLE(w->button_play), "app.play");
    gtk_actionable_set_action_name(GTK_ACTIONABLE(w->button_stop), "app.stop");

    w->button_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_gen, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_play, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_stop, FALSE, FALSE, 0);

    // The level's slider and the timer's spin button take the font's
    // measures as they are made, which waits for fontconfig's start
    // (begun just before the window); they are made last, the other rows
    // meanwhile, and all are packed in the order they are seen.
    GtkWidget *transport = build_transport_row(w);
    w->spectrum = spectrum_view_new();
    if (p->state.portrait.measured)
        spectrum_view_show(w->spectrum, p->state.portrait);
    build_noise_choices(&w->choices, p);
    build_shape_controls(&w->shape, p);
    GtkWidget *save = build_save_row(w);
    GtkWidget *position = build_position_row(w);
    GtkWidget *status = build_status_line(w);
    GtkWidget *level = build_level_rows(w);
    GtkWidget *timer = build_timer_row(w);

    w->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_pack_start(GTK_BOX(w->content), w->button_box, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), transport, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), timer, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), level, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), w->spectrum, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), w->choices.rows, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), w->shape.room, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), save, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), position, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), status, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->content);

    const ProgramState &s = p->state;
    if (s.playing)
        set_status(w, s.stalled ? describe_not_answering()
                      : s.stopping ? describe_stopping()
                                   : describe_playing(playback_progress().choice));
    else if (s.saving)
        set_status(w, describe_saving());
    else
        set_status(w, describe_start(s.folder, s.file));
    if (s.playing)
        w->position_timer = g_timeout_add(POSITION_INTERVAL_MS, follow_position, w);
    show_position(w, playback_progress());

    gtk_widget_show_all(w->content);
    show_export(w, s.exporting);
    show_heard(w);
    if (!w->listening)
        program_listen(p, program_changed, w);
    w->listening = true;
    program_window_opened(p);
    gtk_widget_grab_focus(w->button_gen);
    gtk_widget_show(w->window);
}
