/*
 * Drives the real GTK window from a test by turning the default main context by hand, until it is
 * idle, a condition holds or a deadline passes. One Program, built on first request and kept in a
 * static pointer, serves the whole process, and the wait after a click consults it too. A close
 * request only travels to the X server, so the loop has to run afterwards before the window
 * reacts.
 */
#include "gui_support.h"

#include "actions.h"

#include "gen_noise.h"
#include "noise.h"
#include "playback.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

void drain_events(void)
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

bool run_loop_until(bool (*done)(void), double seconds)
{
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    for (;;) {
        // Drained before done() is asked, so an end that arrives through a callback counts at
        // once; even with zero seconds, one round is tried.
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        if (done())
            return true;
        if (g_get_monotonic_time() >= deadline)
            return false;
        g_usleep(1000);
    }
}

// The test's own program, once a test has asked for one.
static Program *the_program = nullptr;

// Nothing runs any more that the click set off: also the spectrum's
// measurement after a save, whose worker is joined when its end comes back.
static bool nothing_at_work(void)
{
    return !playback_is_running() && !gen_noise_is_running() && (the_program == nullptr || !program_busy(the_program));
}

void click_and_finish(GtkWidget *button)
{
    gtk_button_clicked(GTK_BUTTON(button));
    // The result is dropped: after 60 seconds this returns even with work still running.
    run_loop_until(nothing_at_work, 60.0);
}

void wait_until_shown(GtkWidget *window)
{
    gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < deadline) {
        drain_events();
        // GTK gives a widget a width of 1 until it is laid out, so being mapped is not enough.
        if (gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(window) > 1)
            break;
        g_usleep(10000);
    }
    drain_events();
}

std::vector<GtkWidget *> children_of(GtkWidget *container)
{
    std::vector<GtkWidget *> widgets;
    GList *list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList *item = list; item != nullptr; item = item->next)
        widgets.push_back(GTK_WIDGET(item->data));
    // Frees the list's links only; the widgets still belong to their container.
    g_list_free(list);
    return widgets;
}

std::vector<GtkWidget *> buttons_of(GtkWidget *window)
{
    // Window, content, first row: at(0) throws if either outer level is empty.
    return children_of(children_of(children_of(window).at(0)).at(0));
}

GtkWidget *find_mapped_toplevel(void)
{
    GList *toplevels = gtk_window_list_toplevels();
    GtkWidget *window = nullptr;
    // No early exit: with several mapped windows the last in the list wins, and with none the
    // result is null.
    for (GList *item = toplevels; item != nullptr; item = item->next)
        if (gtk_widget_get_mapped(GTK_WIDGET(item->data)))
            window = GTK_WIDGET(item->data);
    g_list_free(toplevels);
    return window;
}

void send_wm_delete(GtkWidget *window)
{
    Display *display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window));
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(gtk_widget_get_window(window));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty mask the server delivers to the client that created the window, whatever
    // events it selected.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
}

Program *test_program(void)
{
    // A reference, so that the assignment below also sets what nothing_at_work() reads.
    Program *&program = the_program;
    if (program != nullptr)
        return program;
    program = new Program;
    program->gtk = gtk_application_new("net.pinknoisegen.PinkNoise.Test", G_APPLICATION_NON_UNIQUE);
    add_program_actions(program);
    // The actions answer as a group once the application is registered (as
    // g_application_run does); a copy of its own, on no bus it needs.
    g_application_register(G_APPLICATION(program->gtk), nullptr, nullptr);
    learn_working_folder(program);
    return program;
}
