#include "gui_support.h"
#include "noise.h"
#include "support.h"
#include "temp_dir_fixture.h"
#include "window.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

TEST(MainWindow, ThreeButtonsSideBySideAtTheirNaturalWidth)
{
    REQUIRE_DISPLAY();
    MainWindow w;
    build_main_window(&w);
    wait_until_shown(w.window);

    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w.window)), "Pink Noise Generator");
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(w.window)), 10u);
    EXPECT_EQ(children_of(w.window), std::vector<GtkWidget *>{w.button_box});

    std::vector<GtkWidget *> buttons = children_of(w.button_box);
    ASSERT_EQ(buttons.size(), 3u);
    const char *labels[] = {"GenNoise", "PLAY", "STOP"};
    int expected_x = 10;
    for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(buttons[i])), labels[i]);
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
    EXPECT_EQ(width, expected_x - 5 + 10) << "the row is padded out";
    EXPECT_EQ(height, 200);
    gtk_widget_destroy(w.window);
}

class MainWindowInTempDir : public InTempDir {};

TEST_F(MainWindowInTempDir, GenNoiseClickWritesTheNoiseFile)
{
    REQUIRE_DISPLAY();

    MainWindow w;
    build_main_window(&w);
    wait_until_shown(w.window);
    std::string out = capture_stdout([&] {
        gtk_button_clicked(GTK_BUTTON(w.button_gen));
        drain_events();
    });
    EXPECT_EQ(out, "\ngenPinkNoise():  Done writing WAV Header! \n"
                   "\ngenPinkNoise(): Done writing WAV file! Real_pink_noise.wav \n"
                   "\ngenPinkNoise(): Return code 0 \n");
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
    g_timeout_add(20, close_like_a_window_manager, &attempts);
    guint guard = g_timeout_add(5000, give_up, &gave_up);
    char name[] = "pinknoise";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(run_pinknoise(1, argv), 0);
    EXPECT_LT(attempts, 200) << "the window never appeared";
    EXPECT_FALSE(gave_up) << "closing the window did not end the main loop";
    if (!gave_up)
        g_source_remove(guard);
}

TEST(MainWindow, WithoutADisplayTheProgramSaysSoAndFails)
{
    int status = 0;
    std::string out = run_command("env -u DISPLAY -u WAYLAND_DISPLAY '" PINKNOISE_BINARY "' 2>/dev/null", &status);
    EXPECT_EQ(out, "\nmain():  Cannot open display\n");
    EXPECT_EQ(status, 1);
}

TEST_F(MainWindowInTempDir, PlayWithoutANoiseFileReportsItAndStaysUsable)
{
    REQUIRE_DISPLAY();

    MainWindow w;
    build_main_window(&w);
    wait_until_shown(w.window);
    std::string out = capture_stdout([&] {
        gtk_button_clicked(GTK_BUTTON(w.button_play));
        drain_events();
    });
    EXPECT_EQ(out, "\nplay_wave_file_o():  Error opening wave file\n");
    EXPECT_TRUE(gtk_widget_get_sensitive(w.button_gen));
    EXPECT_TRUE(gtk_widget_get_sensitive(w.button_play));
    EXPECT_FALSE(gtk_widget_get_sensitive(w.button_stop));

    out = capture_stdout([&] { gtk_button_clicked(GTK_BUTTON(w.button_gen)); });
    EXPECT_NE(out.find("Return code 0"), std::string::npos) << out;
    EXPECT_TRUE(path_exists(NOISE_FILE_NAME));
    gtk_widget_destroy(w.window);
}
