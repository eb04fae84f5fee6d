#include "window.h"

#include "console.h"
#include "noise.h"
#include "playback.h"

static void quit_main_loop(GtkWidget *widget, gpointer data)
{
    (void)widget;
    static_cast<MainWindow *>(data)->closed = true;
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

static void enter_playing(GtkWidget *widget, gpointer data)
{
    (void)widget;
    show_playing(static_cast<MainWindow *>(data), true);
}

static void leave_playing(GtkWidget *widget, gpointer data)
{
    (void)widget;
    show_playing(static_cast<MainWindow *>(data), false);
}

static void connect_clicked(GtkWidget *button, GCallback handler, gpointer data)
{
    g_signal_connect_data(button, "clicked", handler, data, nullptr, static_cast<GConnectFlags>(0));
}

void build_main_window(MainWindow *w)
{
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), "Pink Noise Generator");
    gtk_window_set_default_size(GTK_WINDOW(w->window), 200, 200);
    gtk_container_set_border_width(GTK_CONTAINER(w->window), 10);
    w->closed = false;
    g_signal_connect_data(w->window, "destroy", G_CALLBACK(quit_main_loop), w, nullptr,
                          static_cast<GConnectFlags>(0));

    w->button_gen = gtk_button_new_with_label("GenNoise");
    w->button_play = gtk_button_new_with_label("PLAY");
    w->button_stop = gtk_button_new_with_label("STOP");

    connect_clicked(w->button_gen, G_CALLBACK(genPinkNoise), nullptr);
    // Handlers run in the order they were connected: the player is bracketed
    // by the two that switch the buttons' sensitivity.
    connect_clicked(w->button_play, G_CALLBACK(enter_playing), w);
    connect_clicked(w->button_play, G_CALLBACK(play_wave_file_o), nullptr);
    connect_clicked(w->button_play, G_CALLBACK(leave_playing), w);
    connect_clicked(w->button_stop, G_CALLBACK(stop_playback_o), nullptr);

    w->button_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_gen, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_play, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(w->button_box), w->button_stop, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->button_box);

    gtk_widget_show(w->button_box);
    gtk_widget_show(w->button_gen);
    gtk_widget_show(w->button_play);
    gtk_widget_show(w->button_stop);
    gtk_widget_set_sensitive(w->button_stop, FALSE);
    gtk_widget_show(w->window);
}

int run_pinknoise(int argc, char **argv)
{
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
