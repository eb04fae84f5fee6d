/* The yardstick for the window's start: the least a GTK 3 application
 * does to show the program's first row, a window titled as the program's
 * with GenNoise, PLAY and STOP in it, border 10 and spacing 5, and nothing
 * else. Non-unique as a terminal start is, or registered on the session
 * bus with --desktop, as the desktop entry starts the program.
 * scripts/measure-window-start.py starts it beside the program. */
#include <gtk/gtk.h>

#include <string.h>

static void activate(GApplication *application, gpointer data)
{
    (void)data;
    GtkWidget *window = gtk_application_window_new(GTK_APPLICATION(application));
    gtk_window_set_title(GTK_WINDOW(window), "Pink Noise Generator");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_container_set_border_width(GTK_CONTAINER(window), 10);
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(row), gtk_button_new_with_mnemonic("_GenNoise"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_button_new_with_mnemonic("_PLAY"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_button_new_with_mnemonic("_STOP"), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), row);
    gtk_widget_show_all(window);
}

int main(int argc, char **argv)
{
    gboolean desktop = argc > 1 && strcmp(argv[1], "--desktop") == 0;
    GtkApplication *application =
        gtk_application_new("net.pinknoisegen.MinimalWindow", desktop ? G_APPLICATION_DEFAULT_FLAGS
                                                                       : G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), NULL);
    int status = g_application_run(G_APPLICATION(application), 1, argv);
    g_object_unref(application);
    return status;
}
