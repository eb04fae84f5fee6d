// GenNoise started from the main loop: the work on a thread of its own, the
// end back on the loop's thread with everything the window says about it,
// the loop alive meanwhile, one run at a time.
#include "gen_loop.h"
#include "gen_noise.h"
#include "levels.h"
#include "noise.h"
#include "pink.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Captured output is compared whole with these strings, so each space and newline counts. A full
// run prints HEADER_LINE and then DONE_LINES, a write that fails part way prints HEADER_LINE and
// then WRITE_ERROR, and a file that cannot be opened gives OPEN_ERROR alone.
const std::string HEADER_LINE = "\ngenPinkNoise():  Done writing WAV Header! \n";
const std::string DONE_LINES = "\ngenPinkNoise(): Done writing WAV file! Real_pink_noise.wav \n"
                               "\ngenPinkNoise(): Return code 0 \n";
const std::string OPEN_ERROR = "\ngenPinkNoise():  File system or Privilege Error opening file\n";
const std::string WRITE_ERROR = "\ngenPinkNoise():  File system error writing file\n";

class StartedGenNoise : public InTempDir {};

// The whole file, as a one-thread run of the seed makes it.
std::vector<unsigned char> expected_file(unsigned seed, uint64_t count)
{
    // The header fills the first WAV_HEADER_SIZE bytes, and the samples follow as raw 4-byte
    // floats in the machine's own byte order, so the result is WAV_HEADER_SIZE + 4 * count bytes
    // long.
    std::vector<unsigned char> bytes(WAV_HEADER_SIZE);
    build_wav_header(bytes.data(), count);
    std::vector<float> samples(count);
    generate_pink_noise(samples.data(), count, seed);
    const unsigned char *raw = reinterpret_cast<const unsigned char *>(samples.data());
    bytes.insert(bytes.end(), raw, raw + 4 * count);
    return bytes;
}

// Checks what note_gen_end recorded, so the caller must have used that callback and also tried a
// second start. running_inside_end begins as true, so an end that never came fails here too. The
// count of ends means something only once the loop has been drained after the first one.
void expect_one_end_on_the_loop(const LoopWatch &watch)
{
    EXPECT_TRUE(watch.started);
    EXPECT_FALSE(watch.timed_out) << "the end never arrived";
    EXPECT_EQ(watch.ends, 1);
    EXPECT_TRUE(watch.end_on_loop_thread) << "the end came on another thread than the loop's";
    EXPECT_FALSE(watch.running_inside_end) << "a new run could not be started from the end";
    EXPECT_TRUE(watch.second_start_refused) << "a second start while one ran was taken";
    EXPECT_FALSE(gen_noise_is_running());
}

TEST_F(StartedGenNoise, TheEndComesBackOnTheLoopWhichKeptTurning)
{
    // The order matters: the second pass finds the file that the first one left in the same
    // folder. The seeds differ, so a file left over from seed 40 cannot pass for the one of seed
    // 41.
    for (bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "over a previous file" : "no previous file");
        const unsigned seed = previous ? 41 : 40;
        LoopWatch watch;
        const std::string out = capture_stdout([&] { run_started_gen_noise(seed, &watch); });
        expect_one_end_on_the_loop(watch);
        // The ticker fires every 2 ms at best, so two ticks during the run show that the loop was
        // dispatching while the work went on elsewhere.
        EXPECT_GE(watch.ticks_while_running, 2) << "the loop stood still during the work";
        EXPECT_EQ(out, HEADER_LINE + DONE_LINES);

        EXPECT_TRUE(watch.saved) << "the task did not say it saved";
        EXPECT_EQ(watch.error_domain, GQuark{0});
        const GenReport &report = watch.report;
        EXPECT_EQ(report.result, GEN_OK);
        EXPECT_EQ(report.write.step, WRITE_STEP_NONE);
        EXPECT_EQ(report.samples, uint64_t{N_SAMPLES});
        EXPECT_EQ(report.previous_existed, previous);
        // Measured again from the samples the run left in memory and compared for exact equality,
        // so the report must come from the same calculation over the same samples.
        const NoiseLevels levels = measure_noise_levels(lfa_pink_noise, N_SAMPLES);
        EXPECT_EQ(report.levels.rms_db, levels.rms_db);
        EXPECT_EQ(report.levels.peak_db, levels.peak_db);
        EXPECT_TRUE(read_file_bytes(NOISE_FILE_NAME) == expected_file(seed, N_SAMPLES)) << "the file is not exact";
        EXPECT_TRUE(read_file_bytes(NOISE_FILE_NAME) == noise_file_image(N_SAMPLES)) << "the store is not the file";
    }
}

struct FailedRunCase {
    const char *name;
    bool directory_in_the_way;
    bool previous_file;
    rlim_t file_size_limit;  // 0 for none
    int result;
    NoiseWriteStep step;
    int error_number;
    std::string output;
};

TEST_F(StartedGenNoise, AFailedRunReportsItsStepAndReason)
{
    // The directory stops the run before the header, and it does not count as a previous file. The
    // limit of 8 << 20 is 8388608 bytes: the header fits, then the samples run into it, so the
    // header's line is printed before the error.
    const FailedRunCase cases[] = {
        {"a directory in the way", true, false, 0, GEN_ERROR_OPEN, WRITE_STEP_CREATE, EISDIR, OPEN_ERROR},
        {"a size limit half way", false, true, 8 << 20, GEN_ERROR_WRITE, WRITE_STEP_WRITE, EFBIG,
         HEADER_LINE + WRITE_ERROR},
    };
    for (const FailedRunCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index names its folder, 0 or 1, so the directory made for the first case is
        // not in the way of the second. The subtraction needs c to be a reference into the array,
        // not a copy.
        const std::string work = dir + "/" + std::to_string(&c - cases);
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        ASSERT_EQ(chdir(work.c_str()), 0);
        if (c.directory_in_the_way) {
            ASSERT_EQ(mkdir(NOISE_FILE_NAME, 0755), 0);
        }
        if (c.previous_file)
            write_file_bytes(NOISE_FILE_NAME, {1, 2, 3});
        struct rlimit before;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        // Passing the size limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with EFBIG instead, which is the error the case expects.
        auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        if (c.file_size_limit != 0) {
            // Only the soft limit is lowered. The hard one stays as it was, because an
            // unprivileged process could not raise it again.
            struct rlimit limit = {c.file_size_limit, before.rlim_max};
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        LoopWatch watch;
        const std::string out = capture_stdout([&] { run_started_gen_noise(50, &watch); });
        // The limit holds for the whole process, so it is lifted before the checks and before the
        // next case writes its files.
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous_handler);

        expect_one_end_on_the_loop(watch);
        EXPECT_EQ(out, c.output);
        EXPECT_FALSE(watch.saved);
        EXPECT_EQ(watch.error_domain, GEN_NOISE_ERROR) << "the failure is not the run's own error";
        // The same result has to arrive by three routes: the task's error code, the report and the
        // report's write part.
        EXPECT_EQ(watch.error_code, c.result);
        EXPECT_EQ(watch.report.result, c.result);
        EXPECT_EQ(watch.report.write.result, c.result);
        EXPECT_EQ(watch.report.write.step, c.step);
        EXPECT_EQ(watch.report.write.error_number, c.error_number);
        EXPECT_EQ(watch.report.previous_existed, c.previous_file);
        if (c.previous_file) {
            EXPECT_EQ(read_file_bytes(NOISE_FILE_NAME), (std::vector<unsigned char>{1, 2, 3}));
        }
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
}

// Passes itself on as the callback of the next run. The first end raises ends to 1 and starts seed
// 61; the second raises it to 2 and quits the loop. If the start inside the end is refused, only
// stop_waiting ends the wait. Each end overwrites the report, so the last run's remains.
void start_again_from_the_end(GObject *, GAsyncResult *result, gpointer data)
{
    LoopWatch *watch = static_cast<LoopWatch *>(data);
    ++watch->ends;
    gen_noise_finish(result, &watch->report, nullptr);
    if (watch->ends == 1)
        watch->started = start_gen_noise(61, nullptr, start_again_from_the_end, watch);
    else
        g_main_loop_quit(watch->loop);
}

TEST_F(StartedGenNoise, TheNextRunCanStartFromTheEnd)
{
    // Sets how many samples a run makes, which is why the expected file below has 44100.
    lfa_eleNum = 44100;
    LoopWatch watch;
    watch.loop = g_main_loop_new(nullptr, FALSE);
    const guint limit = g_timeout_add_seconds(20, stop_waiting, &watch);
    capture_stdout([&] {
        // A failed ASSERT leaves only this lambda, so the loop is not entered and the checks after
        // it still run.
        ASSERT_TRUE(start_gen_noise(60, nullptr, start_again_from_the_end, &watch));
        g_main_loop_run(watch.loop);
    });
    // stop_waiting keeps its source alive even after it has fired, so the id is still valid here
    // whether or not the time ran out.
    g_source_remove(limit);
    g_main_loop_unref(watch.loop);
    EXPECT_FALSE(watch.timed_out);
    EXPECT_TRUE(watch.started) << "refused from inside the end";
    EXPECT_EQ(watch.ends, 2);
    EXPECT_EQ(watch.report.result, GEN_OK);
    // Seed 61, not 60: the file must be the second run's.
    EXPECT_TRUE(read_file_bytes(NOISE_FILE_NAME) == expected_file(61, 44100));
}

// Cancelled before its work begins (here: before it is even started), a
// run touches neither the file nor the console, and still ends once,
// through the loop, saying so.
TEST_F(StartedGenNoise, ARunCancelledBeforeItBeginsMakesNothing)
{
    write_file_bytes(NOISE_FILE_NAME, {1, 2, 3});
    GCancellable *cancellable = g_cancellable_new();
    g_cancellable_cancel(cancellable);
    LoopWatch watch;
    watch.loop = g_main_loop_new(nullptr, FALSE);
    watch.loop_thread = pthread_self();
    const guint limit = g_timeout_add_seconds(20, stop_waiting, &watch);
    const std::string out = capture_stdout([&] {
        watch.started = start_gen_noise(70, cancellable, note_gen_end, &watch);
        // A cancelled run still counts as running until its end is delivered, so this start must
        // be refused. It carries no cancellable, so if it were taken it would print and replace
        // the file, and the checks below would show it.
        watch.second_start_refused = !start_gen_noise(71, nullptr, note_gen_end, &watch);
        if (watch.started)
            g_main_loop_run(watch.loop);
        // Dispatches whatever is still queued without blocking, so that a second end would be
        // counted.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    });
    g_source_remove(limit);
    g_main_loop_unref(watch.loop);
    g_object_unref(cancellable);

    expect_one_end_on_the_loop(watch);
    EXPECT_FALSE(watch.saved);
    EXPECT_EQ(watch.error_domain, G_IO_ERROR);
    EXPECT_EQ(watch.error_code, G_IO_ERROR_CANCELLED);
    EXPECT_EQ(out, "") << "a run never begun printed";
    EXPECT_EQ(read_file_bytes(NOISE_FILE_NAME), (std::vector<unsigned char>{1, 2, 3})) << "the file was touched";
}

// The waiting form, for tests and measurements: its result and lines, and
// nothing left for a main loop that nobody runs.
TEST_F(StartedGenNoise, TheWaitingFormPostsNothing)
{
    int result = 1;
    const std::string out = capture_stdout([&] { result = genPinkNoise(nullptr, nullptr); });
    EXPECT_EQ(result, GEN_OK);
    EXPECT_EQ(out, HEADER_LINE + DONE_LINES);
    // Has to be asked before anything turns the default context, since an iteration would dispatch
    // a posted end and hide it.
    EXPECT_FALSE(g_main_context_pending(nullptr)) << "an end was posted";
    EXPECT_FALSE(gen_noise_is_running());
    EXPECT_TRUE(read_file_bytes(NOISE_FILE_NAME) == noise_file_image(N_SAMPLES));
}

}  // namespace
