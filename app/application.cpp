// The program as a desktop application: its id and options, the actions,
// the one window, and what follows the program's state on the session
// bus: the media controls and the suspend inhibit.
#include "application.h"

#include "actions.h"
#include "console.h"
#include "folder.h"
#include "inhibit.h"
#include "key_file_writer.h"
#include "media_controls.h"
#include "noise.h"
#include "status_text.h"
#include "playback.h"
#include "window.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk-a11y.h>
#include <glib/gi18n.h>
#include <X11/Xlib.h>

#include <clocale>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// How long a closing window waits for a worker that is stuck (in the audio
// library of a stalled sound server, a disk's sync, anything) before the
// program ends without it.
static const guint EXIT_GRACE_MS = 1000;

// A session bus that went away is looked for again this often.
static const guint BUS_RETRY_MS = 2000;

// When the display goes away the program cannot wait for the main loop:
// STOP's fade and line get this long before it ends.
static const int DISPLAY_LOST_GRACE_MS = 1500;

// What the settings' key file still has to write, on a disk slow to sync,
// gets this long once the window is gone.
static const gint64 SETTINGS_WRITE_GRACE_MS = 10000;

// What is still queued for the console when the program ends may wait
// this long for a reader that has stopped reading.
static const int CONSOLE_FLUSH_MS = 500;

struct App {
    Program program;
    MainWindow window;
    bool window_built = false;
    GDBusConnection *bus = nullptr;   // the one the desktop parts are on, or null
    gulong bus_closed = 0;
    guint bus_retry = 0;
    MediaControls *media = nullptr;
    Inhibit *inhibit = nullptr;
    bool holding = false;       // the window is gone, a worker is not yet done
    guint exit_grace = 0;
    bool workers_abandoned = false;  // the program ends with a worker still under way
    bool signals_added = false;
    std::string url;            // the noise file's, as the media controls name it
    guint measure_idle = 0;     // the portrait, due once the first frame is drawn
    int status = 0;
};

// The one program there is, for the X library's handler of a lost display,
// which is given no data of its own.
static App *running_app = nullptr;

// Where the message catalogues are: beside the program's own folder
// (prefix/bin and prefix/share/locale, as installed and as built), else
// where it was configured to be installed.
static std::string locale_folder(void)
{
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) {
        exe[length] = '\0';
        gchar *bin = g_path_get_dirname(exe);
        gchar *folder = g_build_filename(bin, "..", "share", "locale", nullptr);
        const bool found = g_file_test(folder, G_FILE_TEST_IS_DIR);
        std::string result = found ? folder : "";
        g_free(folder);
        g_free(bin);
        if (found)
            return result;
    }
    return PINKNOISE_LOCALEDIR;
}

static void set_up_translations(void)
{
    setlocale(LC_ALL, "");
    bindtextdomain(GETTEXT_PACKAGE, locale_folder().c_str());
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    textdomain(GETTEXT_PACKAGE);
}

static int64_t microseconds(uint64_t frames, uint32_t rate)
{
    return rate > 0 ? static_cast<int64_t>(frames * 1000000u / rate) : 0;
}

// What the bus shows, from what the program knows: no file is opened here.
static MediaState media_state(void *data)
{
    const App *app = static_cast<const App *>(data);
    const ProgramState &s = app->program.state;
    MediaState state;
    // Once STOP is pressed nothing is heard, whatever the server still holds.
    state.status = !s.playing || s.stopping ? MEDIA_STOPPED : s.paused ? MEDIA_PAUSED : MEDIA_PLAYING;
    const NoiseChoice &choice = s.playing ? playback_progress().choice : s.settings.choice;
    if (choice.noise != NOISE_FILE) {
        // Endless: no length, no file, and the position the time it has played.
        state.title = describe_noise(choice);
        if (s.playing) {
            const PlaybackProgress progress = playback_progress();
            state.position_us = microseconds(progress.played, progress.rate);
        }
        return state;
    }
    state.title = NOISE_FILE_NAME;
    if (s.playing) {
        const PlaybackProgress progress = playback_progress();
        state.length_us = microseconds(progress.total, progress.rate);
        state.position_us = microseconds(progress.played, progress.rate);
        state.url = app->url;
    } else if (s.file.kind == NOISE_FILE_PLAYABLE) {
        state.length_us = microseconds(s.file.frames, static_cast<uint32_t>(s.file.rate));
        state.url = app->url;
    }
    return state;
}

static std::string noise_file_url(const std::string &folder)
{
    gchar *path = g_build_filename(folder.c_str(), NOISE_FILE_NAME, nullptr);
    gchar *uri = g_filename_to_uri(path, nullptr, nullptr);
    std::string url = uri != nullptr ? uri : "";
    g_free(uri);
    g_free(path);
    return url;
}

static uint32_t toplevel_id(const App *app)
{
    if (app->window.closed || app->window.window == nullptr)
        return 0;
    GdkWindow *window = gtk_widget_get_window(app->window.window);
    if (window == nullptr || !GDK_IS_X11_WINDOW(window))
        return 0;
    return static_cast<uint32_t>(GDK_WINDOW_XID(window));
}

// What plays, or plays next after a change: a change made while playing
// is heard at once.
static std::string inhibit_reason(const App *app)
{
    return describe_inhibit_reason(app->program.state.settings.choice);
}

static void release_when_done(App *app);

// The desktop follows the program's state from here.
static void desktop_follows(Program *program, const Change &change, void *data)
{
    (void)change;
    App *app = static_cast<App *>(data);
    media_controls_changed(app->media);
    inhibit_want(app->inhibit, program->state.playing, toplevel_id(app), inhibit_reason(app).c_str());
    if (app->holding)
        release_when_done(app);
}

static void stop_desktop_parts(App *app)
{
    stop_media_controls(app->media);
    app->media = nullptr;
    stop_inhibit(app->inhibit);
    app->inhibit = nullptr;
    if (app->bus != nullptr) {
        g_signal_handler_disconnect(app->bus, app->bus_closed);
        g_object_unref(app->bus);
    }
    app->bus = nullptr;
    app->bus_closed = 0;
}

static void start_desktop_parts(App *app, GDBusConnection *bus);

static void on_new_bus(GObject *source, GAsyncResult *result, gpointer data);

static gboolean look_for_bus(gpointer data)
{
    App *app = static_cast<App *>(data);
    app->bus_retry = 0;
    gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr)
        return G_SOURCE_REMOVE;
    g_dbus_connection_new_for_address(address,
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, nullptr, on_new_bus, app);
    g_free(address);
    return G_SOURCE_REMOVE;
}

static void on_new_bus(GObject *source, GAsyncResult *result, gpointer data)
{
    (void)source;
    App *app = static_cast<App *>(data);
    GDBusConnection *bus = g_dbus_connection_new_for_address_finish(result, nullptr);
    if (bus == nullptr) {
        if (!app->program.state.closed)
            app->bus_retry = g_timeout_add(BUS_RETRY_MS, look_for_bus, app);
        return;
    }
    if (app->bus == nullptr && !app->program.state.closed)
        start_desktop_parts(app, bus);
    g_object_unref(bus);
}

// The session bus went away (its daemon ended): the program plays on
// without media controls and inhibit, and takes them up again on a new bus.
static void bus_closed(GDBusConnection *bus, gboolean remote, GError *error, gpointer data)
{
    (void)bus;
    (void)remote;
    (void)error;
    App *app = static_cast<App *>(data);
    stop_desktop_parts(app);
    if (app->bus_retry == 0 && !app->program.state.closed)
        app->bus_retry = g_timeout_add(BUS_RETRY_MS, look_for_bus, app);
}

static void start_desktop_parts(App *app, GDBusConnection *bus)
{
    // GDBus would otherwise end the whole program, mid-play, with the bus.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    app->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    app->bus_closed = g_signal_connect(bus, "closed", G_CALLBACK(bus_closed), app);
    MediaControlsHooks hooks;
    hooks.state = media_state;
    hooks.data = app;
    app->media = start_media_controls(bus, "Pink Noise Generator", PINKNOISE_APP_ID,
                                      G_ACTION_GROUP(app->program.gtk), hooks);
    app->inhibit = start_inhibit(bus, PINKNOISE_APP_ID);
    inhibit_want(app->inhibit, app->program.state.playing, toplevel_id(app), inhibit_reason(app).c_str());
}

static gboolean give_up_waiting(gpointer data)
{
    App *app = static_cast<App *>(data);
    app->exit_grace = 0;
    if (app->program.state.playing && app->program.state.closed)
        abandon_playback();
    // A save, a Save As or a portrait still under way is left behind too
    // (the noise file and an export are put in place whole or not at all),
    // unless a launch has opened the window again meanwhile.
    const ProgramState &s = app->program.state;
    app->workers_abandoned = s.closed && (s.saving || s.exporting || app->program.measuring);
    if (s.closed && s.saving)
        program_give_up_saving(&app->program);
    if (app->holding) {
        app->holding = false;
        g_application_release(G_APPLICATION(app->program.gtk));
    }
    return G_SOURCE_REMOVE;
}

// The program ends once the workers are done; a worker that is not done
// within the grace (a playback that STOP cannot end, a save on a stalled
// disk) is left behind.
static void release_when_done(App *app)
{
    if (program_busy(&app->program))
        return;
    if (app->exit_grace != 0)
        g_source_remove(app->exit_grace);
    app->exit_grace = 0;
    app->holding = false;
    g_application_release(G_APPLICATION(app->program.gtk));
}

static void window_destroyed(GtkWidget *widget, gpointer data)
{
    (void)widget;
    App *app = static_cast<App *>(data);
    media_controls_changed(app->media);
    inhibit_want(app->inhibit, false, 0, nullptr);
    if (!program_busy(&app->program) || app->holding)
        return;
    app->holding = true;
    g_application_hold(G_APPLICATION(app->program.gtk));
    if (app->exit_grace == 0)
        app->exit_grace = g_timeout_add(EXIT_GRACE_MS, give_up_waiting, app);
}

// SIGINT, SIGTERM and SIGHUP end the program as closing the window does.
static gboolean on_signal(gpointer data)
{
    App *app = static_cast<App *>(data);
    g_action_group_activate_action(G_ACTION_GROUP(app->program.gtk), "quit", nullptr);
    return G_SOURCE_CONTINUE;
}

static void add_signal_handlers(App *app)
{
    if (app->signals_added)
        return;
    app->signals_added = true;
    g_unix_signal_add(SIGINT, on_signal, app);
    g_unix_signal_add(SIGTERM, on_signal, app);
    g_unix_signal_add(SIGHUP, on_signal, app);
}

// The X connection is gone: the toolkit cannot go on, and Xlib ends the
// process when this returns. STOP's fade and its line, the settings and the
// console first, within a bound.
static int display_lost(Display *display)
{
    (void)display;
    App *app = running_app;
    if (app != nullptr) {
        if (app->program.state.playing) {
            stop_playback_o(nullptr, nullptr);
            wait_for_playback_worker(DISPLAY_LOST_GRACE_MS);
        }
        program_keep_settings(&app->program);
        key_file_writer_wait(app->program.settings, DISPLAY_LOST_GRACE_MS);
    }
    console_finish(CONSOLE_FLUSH_MS);
    _exit(1);
}

static gboolean measure_after_first_frame(gpointer data)
{
    App *app = static_cast<App *>(data);
    app->measure_idle = 0;
    if (!app->program.state.portrait.measured && !app->program.measuring)
        program_measure(&app->program);
    // PortAudio's start, ready before the first PLAY instead of inside it.
    prepare_playback_output();
    return G_SOURCE_REMOVE;
}

// The portrait's worker keeps a core busy for a while; started before the
// first frame, on a machine with a core or two it would delay the window
// it is to be drawn in. An idle runs once the frame being drawn is done.
static gboolean first_frame_drawn(GtkWidget *window, cairo_t *cr, gpointer data)
{
    (void)cr;
    App *app = static_cast<App *>(data);
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(first_frame_drawn), data);
    if (app->measure_idle == 0)
        app->measure_idle = g_idle_add(measure_after_first_frame, app);
    return FALSE;
}

// The slowest things the first frame needs, begun together before the
// widgets are made: Pango sets up fontconfig on a thread of its own,
// started with the first font map (the one the widgets use), and meanwhile
// this thread reads the icon theme (most of it hicolor's index of its
// folders) that the spin button's signs and the choices' arrows come from,
// and then loads libsndfile to probe the noise file. One after the other,
// they held up the first frame.
static void prepare_first_frame(void)
{
    pango_cairo_font_map_get_default();
    gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "list-add-symbolic");
}

// GTK's own answer to a screen reader's grabFocus, for what it still does.
static gboolean (*toolkit_grab_focus)(AtkComponent *component) = nullptr;

// A control that has never been shown (in a popover of the file dialog
// that was never opened) has no window: GTK would ask the X server's time
// through none, and print a Gdk-CRITICAL line. It cannot take the focus.
static gboolean grab_focus_when_shown(AtkComponent *component)
{
    GtkWidget *widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(component));
    if (widget == nullptr || !gtk_widget_get_realized(widget))
        return FALSE;
    return toolkit_grab_focus(component);
}

// Before any control's accessible exists: each kind of control copies the
// widget's answers as its class is first made.
static void guard_accessible_focus(void)
{
    // Kept for the program's life, as GTK keeps its classes.
    gpointer widget_class = g_type_class_ref(GTK_TYPE_WIDGET_ACCESSIBLE);
    AtkComponentIface *component =
        static_cast<AtkComponentIface *>(g_type_interface_peek(widget_class, ATK_TYPE_COMPONENT));
    if (component == nullptr || component->grab_focus == nullptr || toolkit_grab_focus != nullptr)
        return;
    toolkit_grab_focus = component->grab_focus;
    component->grab_focus = grab_focus_when_shown;
}

static void activate(GApplication *application, gpointer data)
{
    App *app = static_cast<App *>(data);
    // A second launch from the desktop entry reaches the running copy here;
    // one whose window was closed (a save or a stalled server still under
    // way) opens it again.
    if (app->window_built && !app->window.closed) {
        gtk_window_present(GTK_WINDOW(app->window.window));
        return;
    }
    prepare_first_frame();
    if (!app->window_built) {
        learn_working_folder(&app->program);
        app->url = noise_file_url(app->program.state.folder);
        program_listen(&app->program, desktop_follows, app);
    }
    app->window_built = true;
    build_main_window(&app->window, &app->program);
    if (!app->program.state.portrait.measured)
        g_signal_connect_after(app->window.window, "draw", G_CALLBACK(first_frame_drawn), app);
    g_signal_connect(app->window.window, "destroy", G_CALLBACK(window_destroyed), app);
    gtk_application_add_window(GTK_APPLICATION(application), GTK_WINDOW(app->window.window));
    add_signal_handlers(app);
    GdkDisplay *display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display))
        XSetIOErrorHandler(display_lost);
    // Without a session bus there are no media controls and no one to ask
    // to hold off suspend; the program works on as its own copy.
    GDBusConnection *bus = g_application_get_dbus_connection(application);
    if (bus != nullptr && app->bus == nullptr)
        start_desktop_parts(app, bus);
}

// Whatever could not be written of --help or --version (a full device, a
// closed output) makes the exit status say so.
static void check_standard_output(void)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        _exit(1);
}

// Before the application registers: what needs no display is answered
// here, and without a display the program says so plainly.
static gint handle_local_options(GApplication *application, GVariantDict *options, gpointer data)
{
    (void)application;
    App *app = static_cast<App *>(data);
    if (g_variant_dict_contains(options, "version")) {
        std::printf("pinknoise %s\n", PINKNOISE_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    GVariant *files = g_variant_dict_lookup_value(options, G_OPTION_REMAINING, G_VARIANT_TYPE_BYTESTRING_ARRAY);
    if (files != nullptr) {
        g_variant_unref(files);
        std::fprintf(stderr, "pinknoise: takes no files: it plays the noise file it makes (see --help)\n");
        return 2;
    }
    if (g_variant_dict_contains(options, "desktop"))
        enter_desktop_folder();
    // gtk_init would abort the whole process without a display.
    if (!gtk_init_check(nullptr, nullptr)) {
        say_line("\nmain():  Cannot open display");
        app->status = 1;
        return 1;
    }
    guard_accessible_focus();
    return -1;
}

static bool asks_for(int argc, char **argv, const char *option)
{
    for (int i = 1; i < argc; ++i)
        if (g_strcmp0(argv[i], option) == 0)
            return true;
    return false;
}

int run_pinknoise(int argc, char **argv)
{
    set_up_translations();
    std::atexit(check_standard_output);
    App app;
    running_app = &app;
    // Copies started from a terminal are copies of their own, each with
    // its window and its player; the desktop entry's presents the running one.
    const GApplicationFlags flags = asks_for(argc, argv, "--desktop") ? G_APPLICATION_DEFAULT_FLAGS
                                                                       : G_APPLICATION_NON_UNIQUE;
    app.program.gtk = gtk_application_new(PINKNOISE_APP_ID, flags);
    add_program_actions(&app.program);
    const GOptionEntry entries[] = {
        {"desktop", 0, 0, G_OPTION_ARG_NONE, nullptr,
         N_("Work in \"Pink Noise\" in the music folder, and show the copy that already runs (as the desktop "
            "starts it)"),
         nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, nullptr, N_("Print the version and exit"), nullptr},
        // Handled before the toolkit starts (main); listed here for --help.
        {"export", 0, 0, G_OPTION_ARG_FILENAME, nullptr,
         N_("Write the noise to FILE without a window (see also --noise, --speakers, --band, --minutes, --rate, "
            "--format, --level and the manual)"),
         N_("FILE")},
        {G_OPTION_REMAINING, 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_FILENAME_ARRAY, nullptr, nullptr, nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_application_add_main_option_entries(G_APPLICATION(app.program.gtk), entries);
    g_application_set_option_context_summary(G_APPLICATION(app.program.gtk),
                                             _("Generates 100 seconds of pink noise and plays it."));
    g_signal_connect(app.program.gtk, "handle-local-options", G_CALLBACK(handle_local_options), &app);
    g_signal_connect(app.program.gtk, "activate", G_CALLBACK(activate), &app);
    const int status = g_application_run(G_APPLICATION(app.program.gtk), argc, argv);
    program_keep_settings(&app.program);
    key_file_writer_wait(app.program.settings, SETTINGS_WRITE_GRACE_MS);
    if (app.bus_retry != 0)
        g_source_remove(app.bus_retry);
    if (app.measure_idle != 0)
        g_source_remove(app.measure_idle);
    stop_desktop_parts(&app);
    running_app = nullptr;
    const int result = app.status != 0 ? app.status : status;
    // A worker left behind still writes into the program (the portrait's
    // buffer, GenNoise's store): it ends here, before they are torn down,
    // and without the exit handlers, as with an abandoned playback.
    if (app.workers_abandoned) {
        console_finish(CONSOLE_FLUSH_MS);
        _exit(result);
    }
    // With a worker left behind the application object stays: the worker
    // may still post to what it would tear down.
    if (!playback_was_abandoned())
        g_object_unref(app.program.gtk);
    return result;
}
