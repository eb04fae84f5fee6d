// Long runs: many rounds in one window, and a program killed while it writes.
#include "gui_support.h"
#include "noise.h"
#include "playback.h"
#include "player_support.h"
#include "support.h"
#include "application.h"
#include "window.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef UNDER_ADDRESS_SANITIZER
// From the sanitizer runtime; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

// A run's file has a name of its own only between being linked in and being
// renamed into place; a kill in that instant leaves it behind.
bool is_run_file_name(const std::string &name)
{
    const std::string prefix = std::string(NOISE_FILE_NAME) + ".";
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

// Compares the noise file with the header and the store in small pieces,
// so that the check itself allocates nothing that could hide a leak.
bool noise_file_matches_store()
{
    unsigned char header[WAV_HEADER_SIZE];
    build_wav_header(header, N_SAMPLES);
    FILE *file = std::fopen(NOISE_FILE_NAME, "rb");
    if (file == nullptr)
        return false;
    unsigned char piece[65536];
    bool same = std::fread(piece, 1, WAV_HEADER_SIZE, file) == WAV_HEADER_SIZE &&
                std::memcmp(piece, header, WAV_HEADER_SIZE) == 0;
    const unsigned char *expected = reinterpret_cast<const unsigned char *>(lfa_pink_noise);
    size_t left = 4 * N_SAMPLES;
    while (same && left > 0) {
        size_t want = left < sizeof piece ? left : sizeof piece;
        same = std::fread(piece, 1, want, file) == want && std::memcmp(piece, expected, want) == 0;
        expected += want;
        left -= want;
    }
    same = same && std::fgetc(file) == EOF;
    std::fclose(file);
    return same;
}

off_t file_size(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

struct MemoryUse {
    size_t heap;  // bytes the allocator has handed out and not had back
    long rss_kib;
};

// Under AddressSanitizer its own allocator counts exactly what is live;
// freed memory sits in its quarantine, so the resident size says nothing.
MemoryUse measure_memory()
{
#ifdef UNDER_ADDRESS_SANITIZER
    MemoryUse use = {__sanitizer_get_current_allocated_bytes(), 0};
#else
    struct mallinfo2 info = mallinfo2();
    MemoryUse use = {info.uordblks + info.hblkhd, 0};
#endif
    use.rss_kib = process_status_kib("VmRSS");
    return use;
}

class Soak : public Player {
protected:
    unsigned seconds_allowed() const override { return 150; }
};

TEST_F(Soak, FiftyRoundsOfGenNoiseAndPlayInOneWindowLeakNothing)
{
    REQUIRE_DISPLAY();
    use_recording_device("raw");
    MainWindow w;
    build_main_window(&w, test_program());
    wait_until_shown(w.window);

    const int ROUNDS = 50;
    int fds_after_first = 0;
    MemoryUse after_first = {0, 0};
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        unlink(recording_path().c_str());
        std::string out = capture_stdout([&] { click_and_finish(w.button_gen); });
        ASSERT_NE(out.find("Return code 0"), std::string::npos) << out;
        ASSERT_TRUE(noise_file_matches_store());
        SNDFILE *file = nullptr;
        open_checked_noise_file(N_SAMPLES, &file);
        ASSERT_NE(file, nullptr);
        sf_close(file);

        out = capture_stdout([&] {
            click_and_finish(w.button_play);
        });
        ASSERT_EQ(out, "\nplay_wave_file_o():  PortAudio finished playing 4410000 noise frames!\n");
        EXPECT_GE(file_size(recording_path()), static_cast<off_t>(4 * N_SAMPLES));
        if (round == 1) {
            fds_after_first = count_open_fds();
            after_first = measure_memory();
        }
    }
    const MemoryUse after_last = measure_memory();
    std::printf("after round 1: %d descriptors, heap %zu B, RSS %ld KiB\n", fds_after_first, after_first.heap,
                after_first.rss_kib);
    std::printf("after round %d: %d descriptors, heap %zu B, RSS %ld KiB\n", ROUNDS, count_open_fds(),
                after_last.heap, after_last.rss_kib);
    EXPECT_EQ(count_open_fds(), fds_after_first);
    // A leak of even one round's buffer would be 17 MB; what the toolkit
    // caches in passing stays far below this.
    EXPECT_LE(after_last.heap, after_first.heap + 256 * 1024);
#ifndef UNDER_ADDRESS_SANITIZER
    EXPECT_LE(after_last.rss_kib, after_first.rss_kib + 2 * 1024);
#else
    std::printf("resident size not compared: AddressSanitizer keeps freed memory in quarantine\n");
#endif
    gtk_widget_destroy(w.window);
}

// The child is the program itself, as main runs it, with GenNoise clicked
// over and over; it says on the pipe when the first click starts.
struct Clicker {
    int ready_fd;
};

gboolean click_gen_noise(gpointer data)
{
    Clicker *clicker = static_cast<Clicker *>(data);
    GtkWidget *window = find_mapped_toplevel();
    if (window == nullptr)
        return G_SOURCE_CONTINUE;
    GtkWidget *gen = buttons_of(window).at(0);
    if (clicker->ready_fd >= 0) {
        if (write(clicker->ready_fd, "g", 1) != 1)
            std::_Exit(3);
        close(clicker->ready_fd);
        clicker->ready_fd = -1;
    }
    gtk_button_clicked(GTK_BUTTON(gen));
    return G_SOURCE_CONTINUE;
}

[[noreturn]] void run_clicking_program(int ready_fd)
{
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    Clicker clicker = {ready_fd};
    g_timeout_add(1, click_gen_noise, &clicker);
    char name[] = "pinknoise";
    char *argv[] = {name, nullptr};
    std::_Exit(run_pinknoise(1, argv));
}

// Whether the bytes are a file the program writes for one of the seeds.
bool written_with_seed_between(const std::vector<unsigned char> &bytes, time_t first, time_t last)
{
    for (time_t seed = first; seed <= last; ++seed) {
        generate_pink_store(static_cast<unsigned int>(seed));
        if (bytes == noise_file_image(N_SAMPLES))
            return true;
    }
    return false;
}

// What the working folder holds, but for the fixture's own folder of
// settings, where the window keeps them.
std::vector<std::string> work_files(void)
{
    std::vector<std::string> names = list_dir(".");
    names.erase(std::remove(names.begin(), names.end(), std::string("config")), names.end());
    return names;
}

TEST_F(Soak, KilledDuringGenNoiseTheFileIsTheOldOrTheNewNeverPartial)
{
    // Only the children open the display: a connection made here would be
    // shared with every one of them.
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run the tests under xvfb-run)";
    // The previous file of every round: complete, and told apart from any
    // the child writes by its seed.
    int result = 1;
    capture_stdout([&] { result = save_pink_noise(7); });
    ASSERT_EQ(result, GEN_OK);
    const std::vector<unsigned char> previous = read_file_bytes(NOISE_FILE_NAME);

    auto started = std::chrono::steady_clock::now();
    capture_stdout([&] { genPinkNoise(nullptr, nullptr); });
    const auto handler_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

    const unsigned RNG_SEED = 20261222;
    std::mt19937 rng(RNG_SEED);
    // The child's GenNoise shares its cores with its own start and with
    // whatever else the machine runs, so it may take longer than it did
    // here: a span in which no kill landed after a complete file is widened
    // for the next rounds, and one in which none landed before is narrowed.
    long span_ms = 3 * handler_ms;
    const int ROUNDS = 20;
    const int MOST_ROUNDS = 80;
    int kept_old = 0, found_new = 0, temp_left = 0;
    int round = 1;
    for (; round <= MOST_ROUNDS && (round <= ROUNDS || kept_old == 0 || found_new == 0); ++round) {
        if (round > 1 && round % 10 == 1) {
            if (found_new == 0)
                span_ms *= 2;
            else if (kept_old == 0)
                span_ms = span_ms / 2 > 1 ? span_ms / 2 : 1;
        }
        std::uniform_int_distribution<long> delay_ms(0, span_ms);
        SCOPED_TRACE("round " + std::to_string(round));
        write_file_bytes(NOISE_FILE_NAME, previous);
        const time_t first_second = std::time(nullptr);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            run_clicking_program(ready[1]);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the program never started GenNoise";
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the program ended before it was killed";

        std::vector<std::string> names = work_files();
        const bool has_temp = names.size() == 2 && is_run_file_name(names[1]);
        ASSERT_TRUE(names == std::vector<std::string>{NOISE_FILE_NAME} || has_temp)
            << "unexpected files after the kill: " << testing::PrintToString(names);
        temp_left += has_temp;
        // Another copy's file for all the next click knows: it stays until
        // it is an hour old. The next round starts clean.
        if (has_temp)
            unlink(names[1].c_str());
        std::vector<unsigned char> bytes = read_file_bytes(NOISE_FILE_NAME);
        if (bytes == previous) {
            ++kept_old;
        } else {
            ASSERT_TRUE(written_with_seed_between(bytes, first_second, std::time(nullptr)))
                << "the noise file is neither the previous one nor a complete new one (" << bytes.size()
                << " bytes)";
            ++found_new;
        }
    }
    std::printf("%d kills within %ld ms of GenNoise starting (random seed %u): previous file kept %d times, "
                "complete new file %d times, temporary file left %d times\n",
                round - 1, span_ms, RNG_SEED, kept_old, found_new, temp_left);
    // The file being written has no name, so only the outcome shows where
    // the kills landed: before the first click was done, and after.
    EXPECT_GT(kept_old, 0) << "no kill landed before a file was complete";
    EXPECT_GT(found_new, 0) << "no kill landed after a file was complete";

    // The next click works as ever.
    result = 1;
    capture_stdout([&] { result = genPinkNoise(nullptr, nullptr); });
    EXPECT_EQ(result, GEN_OK);
    EXPECT_EQ(work_files(), std::vector<std::string>{NOISE_FILE_NAME});
}

}  // namespace
