// The program as a desktop application: its id and options, the one
// window, the media controls on the session bus and the suspend inhibit
// while the noise plays.
#include "application.h"

#include "console.h"
#include "folder.h"
#include "media_controls.h"
#include "gen_noise.h"
#include "noise.h"
#include "noise_file.h"
#include "playback.h"
#include "window.h"

#include <glib/gi18n.h>

#include <clocale>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// How long a closing window waits for a worker that is stuck in the audio
// library (a stalled sound server) before the program ends without it.
static const guint EXIT_GRACE_MS = 1000;

struct App {
    GtkApplication *gtk = nullptr;
    MainWindow window;
    bool window_built = false;
    MediaControls *media = nullptr;
    guint inhibit_cookie = 0;   // held while playback runs, paused or not
    bool holding = false;       // the window is gone, a worker is not yet done
    guint exit_grace = 0;
    int status = 0;
};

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

static void release_when_done(App *app);

// The one place where the rest of the desktop learns what playback does.
static void playback_changed(void *data)
{
    App *app = static_cast<App *>(data);
    const bool running = playback_is_running();
    if (running && app->inhibit_cookie == 0 && !app->window.closed)
        app->inhibit_cookie = gtk_application_inhibit(app->gtk, GTK_WINDOW(app->window.window),
                                                      GTK_APPLICATION_INHIBIT_SUSPEND, _("Playing pink noise"));
    if (!running && app->inhibit_cookie != 0) {
        gtk_application_uninhibit(app->gtk, app->inhibit_cookie);
        app->inhibit_cookie = 0;
    }
    media_controls_changed(app->media);
    if (app->holding)
        release_when_done(app);
}

static gboolean give_up_waiting(gpointer data)
{
    App *app = static_cast<App *>(data);
    app->exit_grace = 0;
    if (playback_is_running())
        abandon_playback();
    if (app->holding) {
        app->holding = false;
        g_application_release(G_APPLICATION(app->gtk));
    }
    return G_SOURCE_REMOVE;
}

// The program ends once the workers are done: a save goes on to its end
// (the file is never left half-made), and a playback that STOP cannot end
// is given a moment before the program ends without it.
static void release_when_done(App *app)
{
    if (playback_is_running() || gen_noise_is_running())
        return;
    if (app->exit_grace != 0)
        g_source_remove(app->exit_grace);
    app->exit_grace = 0;
    app->holding = false;
    g_application_release(G_APPLICATION(app->gtk));
}

static void window_closing(void *data)
{
    App *app = static_cast<App *>(data);
    if (app->inhibit_cookie != 0)
        gtk_application_uninhibit(app->gtk, app->inhibit_cookie);
    app->inhibit_cookie = 0;
    stop_media_controls(app->media);
    app->media = nullptr;
    if (!playback_is_running() && !gen_noise_is_running())
        return;
    app->holding = true;
    g_application_hold(G_APPLICATION(app->gtk));
    if (playback_is_running())
        app->exit_grace = g_timeout_add(EXIT_GRACE_MS, give_up_waiting, app);
}

static void media_play(void *data)
{
    window_play(&static_cast<App *>(data)->window);
}

static void media_pause(void *data)
{
    window_set_paused(&static_cast<App *>(data)->window, true);
}

static void media_play_pause(void *data)
{
    window_toggle_pause(&static_cast<App *>(data)->window);
}

static void media_stop(void *data)
{
    window_stop(&static_cast<App *>(data)->window);
}

static void media_raise(void *data)
{
    App *app = static_cast<App *>(data);
    if (!app->window.closed)
        gtk_window_present(GTK_WINDOW(app->window.window));
}

static void media_quit(void *data)
{
    App *app = static_cast<App *>(data);
    if (!app->window.closed)
        gtk_window_close(GTK_WINDOW(app->window.window));
}

static std::string noise_file_url(void)
{
    gchar *folder = g_get_current_dir();
    gchar *path = g_build_filename(folder, NOISE_FILE_NAME, nullptr);
    gchar *uri = g_filename_to_uri(path, nullptr, nullptr);
    std::string url = uri != nullptr ? uri : "";
    g_free(uri);
    g_free(path);
    g_free(folder);
    return url;
}

static int64_t microseconds(uint64_t frames, uint32_t rate)
{
    return rate > 0 ? static_cast<int64_t>(frames * 1000000u / rate) : 0;
}

static MediaState media_state(void *data)
{
    App *app = static_cast<App *>(data);
    const PlaybackProgress progress = playback_progress();
    MediaState state;
    state.status = !progress.running ? MEDIA_STOPPED : progress.paused ? MEDIA_PAUSED : MEDIA_PLAYING;
    state.can_play = window_can_play(&app->window) || (progress.running && progress.paused && !progress.stopping);
    state.can_pause = progress.running && !progress.stopping;
    state.can_stop = progress.running;
    state.title = NOISE_FILE_NAME;
    if (progress.running) {
        state.length_us = microseconds(progress.total, progress.rate);
        state.position_us = microseconds(progress.played, progress.rate);
        state.url = noise_file_url();
    } else {
        const NoiseFileProbe probe = probe_noise_file();
        if (probe.kind == NOISE_FILE_PLAYABLE) {
            state.length_us = microseconds(probe.frames, static_cast<uint32_t>(probe.rate));
            state.url = noise_file_url();
        }
    }
    return state;
}

static void start_desktop_parts(App *app)
{
    GDBusConnection *bus = g_application_get_dbus_connection(G_APPLICATION(app->gtk));
    // Without a session bus there are no media controls and no one to ask
    // to hold off suspend; the program works on as its own copy.
    if (bus == nullptr)
        return;
    MediaControlsHooks hooks;
    hooks.play = media_play;
    hooks.pause = media_pause;
    hooks.play_pause = media_play_pause;
    hooks.stop = media_stop;
    hooks.raise = media_raise;
    hooks.quit = media_quit;
    hooks.state = media_state;
    hooks.data = app;
    app->media = start_media_controls(bus, "Pink Noise Generator", PINKNOISE_APP_ID, hooks);
}

static void activate(GApplication *application, gpointer data)
{
    App *app = static_cast<App *>(data);
    // A second launch from the desktop entry reaches the running copy here.
    if (app->window_built) {
        if (!app->window.closed)
            gtk_window_present(GTK_WINDOW(app->window.window));
        return;
    }
    app->window_built = true;
    app->window.observer.changed = playback_changed;
    app->window.observer.closing = window_closing;
    app->window.observer.data = app;
    build_main_window(&app->window);
    gtk_application_add_window(GTK_APPLICATION(application), GTK_WINDOW(app->window.window));
    start_desktop_parts(app);
}

// Before the application registers: what needs no display is answered
// here, and without a display the program says so plainly.
static gint handle_local_options(GApplication *application, GVariantDict *options, gpointer data)
{
    (void)application;
    App *app = static_cast<App *>(data);
    if (g_variant_dict_contains(options, "version")) {
        std::printf("pinknoise %s\n", PINKNOISE_VERSION);
        return 0;
    }
    if (g_variant_dict_contains(options, "desktop"))
        enter_desktop_folder();
    // gtk_init would abort the whole process without a display.
    if (!gtk_init_check(nullptr, nullptr)) {
        say_line("\nmain():  Cannot open display");
        app->status = 1;
        return 1;
    }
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
    App app;
    // Copies started from a terminal are copies of their own, each with
    // its window and its player; the desktop entry's presents the running one.
    const GApplicationFlags flags = asks_for(argc, argv, "--desktop") ? G_APPLICATION_DEFAULT_FLAGS
                                                                       : G_APPLICATION_NON_UNIQUE;
    app.gtk = gtk_application_new(PINKNOISE_APP_ID, flags);
    const GOptionEntry entries[] = {
        {"desktop", 0, 0, G_OPTION_ARG_NONE, nullptr,
         N_("Work in \"Pink Noise\" in the music folder, and show the copy that already runs (as the desktop "
            "starts it)"),
         nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, nullptr, N_("Print the version and exit"), nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_application_add_main_option_entries(G_APPLICATION(app.gtk), entries);
    g_application_set_option_context_summary(G_APPLICATION(app.gtk),
                                             _("Generates 100 seconds of pink noise and plays it."));
    g_signal_connect(app.gtk, "handle-local-options", G_CALLBACK(handle_local_options), &app);
    g_signal_connect(app.gtk, "activate", G_CALLBACK(activate), &app);
    const int status = g_application_run(G_APPLICATION(app.gtk), argc, argv);
    stop_media_controls(app.media);
    app.media = nullptr;
    // With a worker left behind the application object stays: the worker
    // may still post to what it would tear down.
    if (!playback_was_abandoned())
        g_object_unref(app.gtk);
    return app.status != 0 ? app.status : status;
}
