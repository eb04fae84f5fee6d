/*
 * Drives the main window on a live display and checks its layout, the lines it prints and the
 * files it leaves. Most tests build a MainWindow, wait until it is shown, because sizes are
 * settled only then, and destroy it at the end; clicks go through click_and_finish inside
 * capture_stdout, so the printed lines are complete when compared. Tests that click GenNoise or
 * PLAY use the temporary folder, since the noise file's name is relative. Two tests run the whole
 * program instead, one inside this process through run_pinknoise and one as a separate command.
 */
#include "gui_support.h"
#include "noise.h"
#include "support.h"
#include "temp_dir_fixture.h"
#include "application.h"
#include "window.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

// What the button shows, without the mnemonic's underscore.
static std::string shown_label(GtkWidget *button)
{
    // Relies on the label being the button's direct child; a button that also held an image would
    // have a container there instead.
    return gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(button))));
}

TEST(MainWindow, ThreeButtonsSideBySideAtTheirNaturalWidth)
{
    REQUIRE_DISPLAY();
    MainWindow w;
    build_main_window(&w, test_program());
    wait_until_shown(w.window);

    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w.window)), "Pink Noise Generator");
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(w.window)), 10u);
    EXPECT_EQ(children_of(w.window), std::vector<GtkWidget *>{w.content});
    EXPECT_EQ(children_of(w.content).at(0), w.button_box) << "the buttons are not the first row";

    std::vector<GtkWidget *> buttons = children_of(w.button_box);
    // Stops the test here on a mismatch, because the loop below indexes labels, which has three
    // entries, by button number.
    ASSERT_EQ(buttons.size(), 3u);
    const char *labels[] = {"GenNoise", "PLAY", "STOP"};
    // Starts at the window's border of 10 and moves on by each button's width plus a gap of 5.
    // With widths 80, 50 and 50 the buttons belong at 10, 95 and 150, and the value ends at 205.
    int expected_x = 10;
    for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(shown_label(buttons[i]), labels[i]);
        EXPECT_TRUE(gtk_widget_get_visible(buttons[i]));
        GtkAllocation box;
        gtk_widget_get_allocation(buttons[i], &box);
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_width(buttons[i], &minimum, &natural);
        EXPECT_EQ(box.width, natural) << labels[i] << " is stretched";
        EXPECT_EQ(box.x, expected_x) << labels[i];
        expected_x += box.width + 5;
    }
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    // Takes back the gap added after the last button and adds the right border: 205 - 5 + 10 gives
    // 210 in the example above.
    EXPECT_EQ(width, expected_x - 5 + 10) << "the row is padded out";
    EXPECT_GE(height, 200);
    gtk_widget_destroy(w.window);
}

// Every row lies inside the window's border, none squeezed below what it
// asks for; a long status sentence wraps instead of widening the window.
static void expect_nothing_cut_off(MainWindow *w)
{
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    for (GtkWidget *row : children_of(w->content)) {
        GtkAllocation box;
        gtk_widget_get_allocation(row, &box);
        int minimum = 0, natural = 0;
        // Asks for the height at the width the row really got, because a wrapping label needs more
        // lines the narrower it is.
        gtk_widget_get_preferred_height_for_width(row, box.width, &minimum, &natural);
        EXPECT_GE(box.height, minimum) << G_OBJECT_TYPE_NAME(row) << " is squeezed";
        EXPECT_GE(box.x, 10);
        EXPECT_LE(box.x + box.width, width - 10) << G_OBJECT_TYPE_NAME(row) << " runs past the right edge";
        EXPECT_LE(box.y + box.height, height - 10) << G_OBJECT_TYPE_NAME(row) << " runs past the bottom";
    }
}

TEST(MainWindow, ALongStatusWrapsAndNothingIsCutOff)
{
    REQUIRE_DISPLAY();
    MainWindow w;
    build_main_window(&w, test_program());
    wait_until_shown(w.window);
    int width_before = 0, height_before = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width_before, &height_before);
    // Checked once with the initial status too, so that a failure after the change can be put down
    // to the longer text.
    expect_nothing_cut_off(&w);

    // The path has a long stretch without spaces, so breaking only between words could not keep
    // the label within the window's width.
    gtk_label_set_text(GTK_LABEL(w.status),
                       "Could not write the new noise file in /home/somebody/Music/Pink Noise/a/rather/deeply/"
                       "nested/folder/with_a_name_that_goes_on_and_on_without_any_break: No space left on "
                       "device. The previous file is unchanged.");
    // The window asks the X server for more height and is laid out again.
    for (int i = 0; i < 50; ++i) {
        // Fifty rounds with 10 ms pauses give the server at least half a second; its answer
        // arrives later than the request, so draining the queue just once could measure the old
        // size.
        drain_events();
        g_usleep(10000);
    }
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    EXPECT_GT(height, height_before) << "the window did not grow to fit the longer status";
    EXPECT_EQ(width, width_before) << "the status line widened the window";
    expect_nothing_cut_off(&w);
    gtk_widget_destroy(w.window);
}

class MainWindowInTempDir : public InTempDir {};

TEST_F(MainWindowInTempDir, GenNoiseClickWritesTheNoiseFile)
{
    REQUIRE_DISPLAY();

    MainWindow w;
    build_main_window(&w, test_program());
    wait_until_shown(w.window);
    std::string out = capture_stdout([&] {
        click_and_finish(w.button_gen);
    });
    EXPECT_EQ(out, "\ngenPinkNoise():  Done writing WAV Header! \n"
                   "\ngenPinkNoise(): Done writing WAV file! Real_pink_noise.wav \n"
                   "\ngenPinkNoise(): Return code 0 \n");
    // A header of 44 bytes and four bytes for each 32-bit sample.
    EXPECT_EQ(read_file_bytes(NOISE_FILE_NAME).size(), 44u + 4u * N_SAMPLES);
    EXPECT_TRUE(gtk_widget_get_visible(w.window));
    gtk_widget_destroy(w.window);
}

// Closes the first mapped toplevel as a window manager would; retries until
// one appears, and gives up after 200 tries.
static gboolean close_like_a_window_manager(gpointer data)
{
    int *attempts = static_cast<int *>(data);
    GtkWidget *window = find_mapped_toplevel();
    // The count reaches 200 only when no window was ever found, which is what the test checks
    // afterwards. At 20 ms a try that takes about 4 seconds, inside the 5-second guard.
    if (window == nullptr)
        return ++*attempts < 200 ? G_SOURCE_CONTINUE : (gtk_main_quit(), G_SOURCE_REMOVE);
    send_wm_delete(window);
    return G_SOURCE_REMOVE;
}

static gboolean give_up(gpointer data)
{
    *static_cast<bool *>(data) = true;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

TEST(MainWindow, ClosingTheWindowEndsTheProgramWithStatusZero)
{
    REQUIRE_DISPLAY();
    int attempts = 0;
    bool gave_up = false;
    // Both timers must be set before run_pinknoise, which does not return until the program has
    // ended.
    g_timeout_add(20, close_like_a_window_manager, &attempts);
    guint guard = g_timeout_add(5000, give_up, &gave_up);
    // A writable array, because argv holds pointers to non-const characters and a string literal
    // may not be modified.
    char name[] = "pinknoise";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(run_pinknoise(1, argv), 0);
    EXPECT_LT(attempts, 200) << "the window never appeared";
    EXPECT_FALSE(gave_up) << "closing the window did not end the main loop";
    // A guard that has fired removed itself by returning G_SOURCE_REMOVE, and removing it again
    // would make GLib complain about an unknown source.
    if (!gave_up)
        g_source_remove(guard);
}

TEST(MainWindow, WithoutADisplayTheProgramSaysSoAndFails)
{
    int status = 0;
    // Runs the built binary with both display variables taken out of its environment only, so this
    // process keeps its display. Standard error is dropped to leave out the toolkit's own
    // messages, and the quotes keep a path with spaces in one piece.
    std::string out = run_command("env -u DISPLAY -u WAYLAND_DISPLAY '" PINKNOISE_BINARY "' 2>/dev/null", &status);
    EXPECT_EQ(out, "\nmain():  Cannot open display\n");
    EXPECT_EQ(status, 1);
}

// The fresh folder holds no noise file, so PLAY fails when it opens it.
TEST_F(MainWindowInTempDir, PlayWithoutANoiseFileReportsItAndStaysUsable)
{
    REQUIRE_DISPLAY();

    MainWindow w;
    build_main_window(&w, test_program());
    wait_until_shown(w.window);
    std::string out = capture_stdout([&] {
        click_and_finish(w.button_play);
    });
    EXPECT_EQ(out, "\nplay_wave_file_o():  Error opening wave file\n");
    // After the failure the buttons must be back in their idle state, with STOP greyed out as
    // nothing is playing.
    EXPECT_TRUE(gtk_widget_get_sensitive(w.button_gen));
    EXPECT_TRUE(gtk_widget_get_sensitive(w.button_play));
    EXPECT_FALSE(gtk_widget_get_sensitive(w.button_stop));

    // Saving after the failed PLAY shows that the buttons still work and do not merely look
    // enabled.
    out = capture_stdout([&] { click_and_finish(w.button_gen); });
    EXPECT_NE(out.find("Return code 0"), std::string::npos) << out;
    EXPECT_TRUE(path_exists(NOISE_FILE_NAME));
    gtk_widget_destroy(w.window);
}
