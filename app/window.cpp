#include "window.h"

#include "console.h"
#include "folder.h"
#include "levels.h"
#include "noise.h"
#include "noise_file.h"
#include "playback.h"
#include "settings.h"
#include "status_text.h"

#include <sys/stat.h>

#include <cstring>

// Often enough that the time moves smoothly and never lags what has been
// handed to the device by more than a tenth of a second.
static const guint POSITION_INTERVAL_MS = 100;

// Dragging the slider changes the level many times a second; it is kept
// once it has settled.
static const guint SAVE_DELAY_MS = 400;

static void set_status(MainWindow *w, const std::string &text)
{
    gtk_label_set_text(GTK_LABEL(w->status), text.c_str());
}

static void show_position(MainWindow *w, const PlaybackProgress &progress)
{
    const double fraction = progress.total > 0 ? static_cast<double>(progress.played) / progress.total : 0.0;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w->position_bar), fraction > 1.0 ? 1.0 : fraction);
    const std::string time = format_position(progress.played, progress.total, progress.rate);
    gtk_label_set_text(GTK_LABEL(w->position_time), time.c_str());
    // A screen reader reads the bar's fraction; the time goes with it.
    atk_object_set_description(gtk_widget_get_accessible(w->position_bar), time.c_str());
}

static bool noise_file_exists(void)
{
    struct stat info;
    return stat(NOISE_FILE_NAME, &info) == 0 && S_ISREG(info.st_mode);
}

static void quit_main_loop(GtkWidget *widget, gpointer data)
{
    (void)widget;
    MainWindow *w = static_cast<MainWindow *>(data);
    w->closed = true;
    if (w->position_timer != 0)
        g_source_remove(w->position_timer);
    w->position_timer = 0;
    if (w->save_timer != 0) {
        g_source_remove(w->save_timer);
        w->save_timer = 0;
        save_level_db(gtk_range_get_value(GTK_RANGE(w->level_scale)));
    }
    // A click on PLAY may still be running below us; it ends its playback
    // and returns (at the latest after a short grace, if the audio library
    // is stuck), and then the loop ends.
    abandon_playback_at_exit();
    gtk_main_quit();
}

// While the player runs it keeps dispatching events, so the buttons that
// would start another handler inside it are made insensitive.
static void show_playing(MainWindow *w, bool is_playing)
{
    if (w->closed)
        return;
    gtk_widget_set_sensitive(w->button_gen, !is_playing);
    gtk_widget_set_sensitive(w->button_play, !is_playing);
    gtk_widget_set_sensitive(w->button_stop, is_playing);
}

static gboolean follow_position(gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    const PlaybackProgress progress = playback_progress();
    show_position(w, progress);
    return G_SOURCE_CONTINUE;
}

static void enter_playing(GtkWidget *widget, gpointer data)
{
    (void)widget;
    MainWindow *w = static_cast<MainWindow *>(data);
    show_playing(w, true);
    set_status(w, describe_playing());
    show_position(w, PlaybackProgress{true, 0, 0, 0});
    w->position_timer = g_timeout_add(POSITION_INTERVAL_MS, follow_position, w);
}

static void leave_playing(GtkWidget *widget, gpointer data)
{
    (void)widget;
    MainWindow *w = static_cast<MainWindow *>(data);
    if (w->position_timer != 0)
        g_source_remove(w->position_timer);
    w->position_timer = 0;
    if (w->closed)
        return;
    show_playing(w, false);
    show_position(w, playback_progress());
    set_status(w, describe_played(w->folder, *last_playback_report()));
}

// The worker may take a moment to stop a stream, or much longer when the
// sound server hangs; the window says so meanwhile.
static void show_stopping(GtkWidget *widget, gpointer data)
{
    (void)widget;
    MainWindow *w = static_cast<MainWindow *>(data);
    if (playback_is_running())
        set_status(w, describe_stopping());
}

static void show_generated(GtkWidget *widget, gpointer data)
{
    (void)widget;
    MainWindow *w = static_cast<MainWindow *>(data);
    const NoiseWriteReport *report = last_noise_write();
    if (report->result == GEN_OK)
        set_status(w, describe_saved(w->folder, lfa_eleNum, measure_noise_levels(lfa_pink_noise, lfa_eleNum)));
    else
        set_status(w, describe_save_failure(w->folder, *report, noise_file_exists()));
}

static gboolean keep_level(gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    w->save_timer = 0;
    save_level_db(gtk_range_get_value(GTK_RANGE(w->level_scale)));
    return G_SOURCE_REMOVE;
}

static void change_level(GtkRange *range, gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    set_playback_level_db(gtk_range_get_value(range));
    if (w->save_timer != 0)
        g_source_remove(w->save_timer);
    w->save_timer = g_timeout_add(SAVE_DELAY_MS, keep_level, w);
}

static gchar *format_level(GtkScale *scale, gdouble value, gpointer data)
{
    (void)scale;
    (void)data;
    return g_strdup_printf("%.0f dB", value);
}

// Escape stops; Ctrl+Q and Ctrl+W close the window as its close button does.
static gboolean press_key(GtkWidget *widget, GdkEventKey *event, gpointer data)
{
    MainWindow *w = static_cast<MainWindow *>(data);
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval == GDK_KEY_Escape && modifiers == 0) {
        gtk_button_clicked(GTK_BUTTON(w->button_stop));
        return TRUE;
    }
    if (modifiers == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_w)) {
        gtk_window_close(GTK_WINDOW(widget));
        return TRUE;
    }
    return FALSE;
}

static void connect_clicked(GtkWidget *button, GCallback handler, gpointer data)
{
    g_signal_connect_data(button, "clicked", handler, data, nullptr, static_cast<GConnectFlags>(0));
}

static void name_for_screen_readers(GtkWidget *widget, const char *name)
{
    atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

static GtkWidget *build_level_row(MainWindow *w)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget *label = gtk_label_new_with_mnemonic("_Level");
    w->level_scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, LEVEL_MIN_DB, LEVEL_MAX_DB, 1.0);
    gtk_scale_set_value_pos(GTK_SCALE(w->level_scale), GTK_POS_RIGHT);
    gtk_range_set_increments(GTK_RANGE(w->level_scale), 1.0, 6.0);
    gtk_range_set_value(GTK_RANGE(w->level_scale), load_level_db());
    set_playback_level_db(gtk_range_get_value(GTK_RANGE(w->level_scale)));
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), w->level_scale);
    name_for_screen_readers(w->level_scale, "Level");
    g_signal_connect(w->level_scale, "format-value", G_CALLBACK(format_level), nullptr);
    g_signal_connect(w->level_scale, "value-changed", G_CALLBACK(change_level), w);
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), w->level_scale, TRUE, TRUE, 0);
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
    name_for_screen_readers(w->position_bar, "Playback position");
    gtk_box_pack_start(GTK_BOX(row), w->position_bar, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), w->position_time, FALSE, FALSE, 0);
    return row;
}

static GtkWidget *build_status_line(MainWindow *w)
{
    w->status = gtk_label_new("");
    gtk_label_set_selectable(GTK_LABEL(w->status), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(w->status), TRUE);
    // Long folder names break anywhere rather than widen the window.
    gtk_label_set_line_wrap_mode(GTK_LABEL(w->status), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(w->status), 1);
    gtk_label_set_xalign(GTK_LABEL(w->status), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(w->status), 0.0f);
    name_for_screen_readers(w->status, "Status");
    return w->status;
}

void build_main_window(MainWindow *w)
{
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), "Pink Noise Generator");
    gtk_window_set_default_size(GTK_WINDOW(w->window), 200, 200);
    gtk_container_set_border_width(GTK_CONTAINER(w->window), 10);
    w->closed = false;
    w->position_timer = 0;
    w->save_timer = 0;
    gchar *folder = g_get_current_dir();
    w->folder = folder;
    g_free(folder);
    g_signal_connect_data(w->window, "destroy", G_CALLBACK(quit_main_loop), w, nullptr,
                          static_cast<GConnectFlags>(0));
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(press_key), w);

    // Alt+G, Alt+P and Alt+S; the labels read as before.
    w->button_gen = gtk_button_new_with_mnemonic("_GenNoise");
    w->button_play = gtk_button_new_with_mnemonic("_PLAY");
    w->button_stop = gtk_button_new_with_mnemonic("_STOP");

    connect_clicked(w->button_gen, G_CALLBACK(genPinkNoise), nullptr);
    connect_clicked(w->button_gen, G_CALLBACK(show_generated), w);
    // Handlers run in the order they were connected: the player is bracketed
    // by the two that switch the buttons and follow the position.
    connect_clicked(w->button_play, G_CALLBACK(enter_playing), w);
    connect_clicked(w->button_play, G_CALLBACK(play_wave_file_o), nullptr);
    connect_clicked(w->button_play, G_CALLBACK(leave_playing), w);
    connect_clicked(w->button_stop, G_CALLBACK(stop_playback_o), nullptr);
    connect_clicked(w->button_stop, G_CALLBACK(show_stopping), w);

    w->button_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_gen, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_play, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_stop, FALSE, FALSE, 0);

    w->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_box_pack_start(GTK_BOX(w->content), w->button_box, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), build_level_row(w), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), build_position_row(w), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->content), build_status_line(w), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->content);
    set_status(w, describe_start(w->folder, noise_file_seconds()));

    gtk_widget_show_all(w->content);
    gtk_widget_set_sensitive(w->button_stop, FALSE);
    gtk_widget_grab_focus(w->button_gen);
    gtk_widget_show(w->window);
}

// Takes the program's own option out of the command line.
static bool take_option(int *argc, char **argv, const char *option)
{
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            for (int j = i; j < *argc; ++j)
                argv[j] = argv[j + 1];
            --*argc;
            return true;
        }
    }
    return false;
}

int run_pinknoise(int argc, char **argv)
{
    if (take_option(&argc, argv, "--desktop"))
        enter_desktop_folder();
    // gtk_init would abort the whole process without a display; a plain
    // message and a failing status are kinder to whoever started us.
    if (!gtk_init_check(&argc, &argv)) {
        say_line("\nmain():  Cannot open display");
        return 1;
    }
    MainWindow main_window;
    build_main_window(&main_window);
    gtk_main();
    return 0;
}
