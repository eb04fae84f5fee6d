/*
 * Runs the real pink noise writer in a scratch folder and compares the file, the console lines and
 * the store lfa_pink_noise with what a run should leave. Tests set the globals or the file system
 * first, call save_pink_noise with a fixed seed or genPinkNoise as a click does, then read the
 * results back by relative path, so the current folder matters throughout. The sample count comes
 * from the global lfa_eleNum, and a run overwrites the store, so whatever a test needs from it
 * must be copied or compared before the next run. Failures that need a resource limit run in a
 * forked child, which hands back its console text and result code.
 */
#include "noise.h"
#include "pink.h"
#include "support.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Printed once the header is in the file, so its presence tells how far a failed run got: a
// failure before that point prints WRITE_ERROR alone, a later one prints this line first.
static const std::string HEADER_LINE = "\ngenPinkNoise():  Done writing WAV Header! \n";
static const std::string DONE_LINES =
    "\ngenPinkNoise(): Done writing WAV file! Real_pink_noise.wav \n"
    "\ngenPinkNoise(): Return code 0 \n";
static const std::string OPEN_ERROR = "\ngenPinkNoise():  File system or Privilege Error opening file\n";
static const std::string WRITE_ERROR = "\ngenPinkNoise():  File system error writing file\n";

// A literal image of the header for a full store, so the comparison does not depend on any code
// that builds headers. It holds only while the store's size and the sample format stay as they
// are.
static const unsigned char DEFAULT_HEADER[44] = {
    0x52, 0x49, 0x46, 0x46, 0x64, 0x2a, 0x0d, 0x01, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74,
    0x20, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x44, 0xac, 0x00, 0x00, 0x10, 0xb1,
    0x02, 0x00, 0x04, 0x00, 0x20, 0x00, 0x64, 0x61, 0x74, 0x61, 0x40, 0x2a, 0x0d, 0x01};

class NoiseFile : public InTempDir {
protected:
    // Returns the run's console text and passes its code out through the pointer, which the lambda
    // fills while stdout is captured. The fixed seed lets a test generate the same samples again.
    static std::string save_with_seed(unsigned int seed, int *result)
    {
        return capture_stdout([&] { *result = save_pink_noise(seed); });
    }

};

// The click takes no seed from the test, so the samples cannot be generated again here; the file's
// data is compared with the store the run left behind.
TEST_F(NoiseFile, ClickWritesTheStoreWithItsConsoleLines)
{
    int result = 1;
    std::string out = capture_stdout([&] { result = genPinkNoise(nullptr, nullptr); });
    EXPECT_EQ(result, GEN_OK);
    EXPECT_EQ(out, HEADER_LINE + DONE_LINES);
    EXPECT_EQ(ret, 0u);

    std::vector<unsigned char> bytes = read_file_bytes(NOISE_FILE_NAME);
    ASSERT_EQ(bytes.size(), 44u + 4u * N_SAMPLES);
    EXPECT_EQ(std::memcmp(bytes.data(), DEFAULT_HEADER, 44), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 44, lfa_pink_noise, 4u * N_SAMPLES), 0);
    EXPECT_EQ(list_dir("."), std::vector<std::string>{"Real_pink_noise.wav"});
}

TEST_F(NoiseFile, HeaderFieldsFollowTheSampleCount)
{
    // An empty run still gives a valid 44-byte file with sizes 36 and 0. One sample gives 40 and
    // 4, and 44100 samples give 176436 and 176400.
    for (uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{44100}}) {
        lfa_eleNum = count;
        int result = 1;
        save_with_seed(5, &result);
        ASSERT_EQ(result, GEN_OK);
        std::vector<unsigned char> bytes = read_file_bytes(NOISE_FILE_NAME);
        EXPECT_EQ(bytes, noise_file_image(count)) << count;
        uint32_t chunk_size, data_size;
        // Both sizes are copied as raw bytes into host integers, so these two checks take a
        // little-endian machine for granted, as the file's fields are little-endian.
        std::memcpy(&chunk_size, bytes.data() + 4, 4);
        std::memcpy(&data_size, bytes.data() + 40, 4);
        EXPECT_EQ(chunk_size, 36 + 4 * count);
        EXPECT_EQ(data_size, 4 * count);
    }
}

TEST_F(NoiseFile, LibsndfileReadsBackOneChannelOfFloatsAt44100)
{
    int result = 1;
    save_with_seed(77, &result);
    ASSERT_EQ(result, GEN_OK);
    SNDFILE *file = nullptr;
    open_checked_noise_file(N_SAMPLES, &file);
    ASSERT_NE(file, nullptr);
    // Room for one frame more than expected, and the read asks for it: a file holding extra
    // samples would return N_SAMPLES + 1 rather than be cut off unnoticed at the right count.
    std::vector<float> samples(N_SAMPLES + 1);
    EXPECT_EQ(sf_readf_float(file, samples.data(), N_SAMPLES + 1), N_SAMPLES);
    EXPECT_EQ(std::memcmp(samples.data(), lfa_pink_noise, 4u * N_SAMPLES), 0);
    sf_close(file);
}

struct ReaderCase {
    const char *tool;
    const char *command;
    const char *expected;
};

TEST_F(NoiseFile, IndependentReadersAgreeOnTheFormat)
{
    int result = 1;
    save_with_seed(78, &result);
    ASSERT_EQ(result, GEN_OK);
    // Each tool's output is matched as exact text, including the order in which it prints its
    // fields. The 4410000 samples are 100 seconds at 44100 per second.
    const ReaderCase readers[] = {
        {"soxi", "soxi -c Real_pink_noise.wav; soxi -r Real_pink_noise.wav; soxi -s Real_pink_noise.wav; "
                 "soxi -b Real_pink_noise.wav; soxi -e Real_pink_noise.wav",
         "1\n44100\n4410000\n32\nFloating Point PCM\n"},
        {"ffprobe", "ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,duration_ts "
                    "-of default=noprint_wrappers=1 Real_pink_noise.wav",
         "codec_name=pcm_f32le\nsample_rate=44100\nchannels=1\nduration_ts=4410000\n"},
    };
    for (const ReaderCase &reader : readers) {
        int status = 0;
        run_command(std::string("command -v ") + reader.tool + " >/dev/null", &status);
        // A missing tool fails the test instead of skipping it, yet the loop goes on so that the
        // other reader still gives its verdict.
        if (status != 0) {
            ADD_FAILURE() << reader.tool << " is not installed; the test command installs it";
            continue;
        }
        // The soxi calls are joined with semicolons, so the status is that of the last one; a
        // failure of an earlier one shows only in the compared text.
        std::string out = run_command(std::string(reader.command) + " 2>/dev/null", &status);
        EXPECT_EQ(status, 0) << reader.tool;
        EXPECT_EQ(out, reader.expected) << reader.tool;
    }
}

TEST_F(NoiseFile, StoreHoldsOneWholeRunWhateverHappensToTheFile)
{
    // The second round moves into a subfolder where a directory holds the file's name, so the run
    // cannot open its file. The store must be filled completely even then.
    for (bool directory_in_the_way : {false, true}) {
        if (directory_in_the_way) {
            ASSERT_EQ(mkdir("blocked", 0755), 0);
            ASSERT_EQ(chdir("blocked"), 0);
            ASSERT_EQ(mkdir(NOISE_FILE_NAME, 0755), 0);
        }
        int result = 1;
        save_with_seed(21, &result);
        EXPECT_EQ(result, directory_in_the_way ? GEN_ERROR_OPEN : GEN_OK);
        // The copy is needed because generate_pink_store overwrites the same array with a run of
        // seed 21 that writes no file.
        std::vector<float> saved(lfa_pink_noise, lfa_pink_noise + N_SAMPLES);
        generate_pink_store(21);
        EXPECT_EQ(std::memcmp(saved.data(), lfa_pink_noise, sizeof lfa_pink_noise), 0)
            << "writing while generating changed the samples";
    }
}

TEST_F(NoiseFile, SecondClickReplacesTheFile)
{
    int result = 1;
    save_with_seed(1, &result);
    ASSERT_EQ(result, GEN_OK);
    std::string out = save_with_seed(2, &result);
    ASSERT_EQ(result, GEN_OK);
    EXPECT_EQ(out, HEADER_LINE + DONE_LINES);
    EXPECT_EQ(read_file_bytes(NOISE_FILE_NAME), noise_file_image(N_SAMPLES));
}

TEST_F(NoiseFile, NewFileGetsThePermissionsOfAPlainCreate)
{
    // The old file is given 0600, which none of the three masks produces, so a run that kept the
    // old file's mode would be caught in the first round. The expected modes are 0644, 0640 and
    // 0666.
    write_file_bytes(NOISE_FILE_NAME, {1, 2, 3});
    chmod(NOISE_FILE_NAME, 0600);
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        mode_t old_mask = umask(mask);
        int result = 1;
        save_with_seed(3, &result);
        // The mask belongs to the whole process, so it is put back before any assertion can leave
        // the test.
        umask(old_mask);
        ASSERT_EQ(result, GEN_OK);
        struct stat info;
        ASSERT_EQ(stat(NOISE_FILE_NAME, &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
    }
}

// A count above the store's size never reaches past it: the run writes
// the whole store and its header says so.
TEST_F(NoiseFile, ACountAboveTheStoreWritesTheStoreAndSaysSo)
{
    // The counts are one past the end, double, and the largest 64-bit value, for which four bytes
    // a sample would wrap around to 2^64 - 4 if the count were not limited first.
    for (uint64_t count : {uint64_t{N_SAMPLES} + 1, uint64_t{N_SAMPLES} * 2, ~uint64_t{0}}) {
        SCOPED_TRACE(count);
        lfa_eleNum = count;
        int result = 1;
        std::string out = save_with_seed(6, &result);
        EXPECT_EQ(result, GEN_OK);
        EXPECT_EQ(out, HEADER_LINE + DONE_LINES);
        std::vector<unsigned char> bytes = read_file_bytes(NOISE_FILE_NAME);
        EXPECT_EQ(std::memcmp(bytes.data(), DEFAULT_HEADER, 44), 0) << "the header does not give the store's count";
        // Generated into a separate buffer from the same seed, so the file is judged against
        // samples that do not come from the store the run itself filled.
        std::vector<float> expected(N_SAMPLES);
        generate_pink_noise(expected.data(), N_SAMPLES, 6);
        ASSERT_EQ(bytes.size(), 44u + 4u * N_SAMPLES);
        EXPECT_EQ(std::memcmp(bytes.data() + 44, expected.data(), 4u * N_SAMPLES), 0);
    }
}

// A FUSE mount that refuses every chmod, as file systems that keep no modes
// do. It has no unnamed files either, so the run names its file from the
// start and cannot give it its mode; the file is written all the same.
TEST_F(NoiseFile, AFileSystemThatKeepsNoModesStillGetsTheFile)
{
    int status = 0;
    run_command("command -v bindfs >/dev/null", &status);
    ASSERT_EQ(status, 0) << "bindfs is not installed; the test command installs it";
    const std::string source = dir + "/kept", mount_point = dir + "/mount";
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    const std::string why = run_command("bindfs --chmod-deny '" + source + "' '" + mount_point + "' 2>&1", &status);
    // A missing bindfs fails the test above, but a machine that does not allow FUSE mounts only
    // skips it.
    if (status != 0)
        GTEST_SKIP() << "FUSE cannot be mounted here: " << why;

    ASSERT_EQ(chdir(mount_point.c_str()), 0);
    write_file_bytes("probe", {1});
    // errno is read straight after the failing chmod, before unlink can change it. The result is
    // checked only once the mount is gone.
    const bool modes_refused = chmod("probe", 0600) != 0 && errno == EPERM;
    unlink("probe");
    // Finds out whether unnamed files work here after all; if they do, the run need not take the
    // named path, and the test says so instead of failing.
    const int unnamed = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) {
        close(unnamed);
        std::printf("unnamed files work on this FUSE mount; the named file is not exercised here\n");
    }
    // From here to the unmount, results are only collected. The expectations wait until
    // afterwards, so that a wrong result does not leave the mount behind.
    int result = 1;
    const std::string out = save_with_seed(32, &result);
    const std::vector<unsigned char> written = read_file_bytes(NOISE_FILE_NAME);
    const std::vector<std::string> names = list_dir(".");
    // A mount that is some process's current folder is busy and refuses to be unmounted, so the
    // test steps out first.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    run_command("fusermount3 -u '" + mount_point + "' 2>&1 || umount '" + mount_point + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << "the mount stayed";

    EXPECT_TRUE(modes_refused) << "the mount was meant to refuse chmod with EPERM";
    EXPECT_EQ(result, GEN_OK);
    EXPECT_EQ(out, HEADER_LINE + DONE_LINES);
    EXPECT_TRUE(written == noise_file_image(N_SAMPLES)) << "the file is not the store";
    EXPECT_EQ(names, std::vector<std::string>{NOISE_FILE_NAME});
    // The backing folder is listed too, since a leftover there might not show through the mount.
    EXPECT_EQ(list_dir(source), std::vector<std::string>{NOISE_FILE_NAME});
}

struct LeftoverCase {
    const char *name;
    int age_seconds;
    bool removed;
};

// A file of the temporary kind may be another copy's, still being written;
// only one untouched for over an hour is surely a killed run's.
TEST_F(NoiseFile, OnlyStaleLeftoversOfKilledRunsAreRemoved)
{
    // Age alone is not enough. The names removed end in .part or a six-character suffix and are
    // over an hour old, the second by 61 seconds; the seven-character suffix and .bak stay
    // although they are two hours old.
    const LeftoverCase cases[] = {
        {"Real_pink_noise.wav.part", 2 * 3600, true},
        {"Real_pink_noise.wav.Ab3xZ9", 3601 + 60, true},
        {"Real_pink_noise.wav.Qw12er", 60, false},
        {"Real_pink_noise.wav.part", 10, false},
        {"Real_pink_noise.wav.notours", 2 * 3600, false},
        {"Real_pink_noise.wav.bak", 2 * 3600, false},
    };
    for (const LeftoverCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.age_seconds) + " s old");
        write_file_bytes(c.name, std::vector<unsigned char>(1000, 0xAB));
        // Sets the access and the modification time alike, so the file looks old by either.
        struct timespec times[2] = {{std::time(nullptr) - c.age_seconds, 0}, {std::time(nullptr) - c.age_seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, c.name, times, 0), 0);
        int result = 1;
        save_with_seed(4, &result);
        ASSERT_EQ(result, GEN_OK);
        EXPECT_EQ(path_exists(c.name), !c.removed);
        EXPECT_EQ(read_file_bytes(NOISE_FILE_NAME), noise_file_image(N_SAMPLES));
        // Clears away a file that was meant to stay; where the run has already removed it, the
        // call fails without effect. The listing then shows only what the run itself left.
        unlink(c.name);
        EXPECT_EQ(list_dir("."), std::vector<std::string>{"Real_pink_noise.wav"}) << "the run left a file behind";
    }
}

// Each failure is caused for real, in a child process so that a mount or a
// resource limit cannot leak into the other tests.
struct FailureCase {
    const char *name;
    const char *mount_options;  // a tmpfs mounted over the working folder (needs root), or null
    // Needs mount_options as well, because it remounts the working folder, which must be a mount
    // of its own.
    bool read_only_after_setup;
    bool directory_in_the_way;
    rlim_t file_size_limit;  // 0 for none
    int expected_result;
    std::string expected_output;
};

// The child's console goes straight into a pipe: a capture file would be
// subject to the child's file-size limit too.
static int run_click_in_child(unsigned int seed, rlim_t file_size_limit, std::string *out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return 1;
    // Text still buffered at the fork would be copied into the child and could come out in the
    // pipe along with the run's own lines.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        if (file_size_limit != 0) {
            // By default this signal kills a process that writes past its limit; ignored, the
            // write fails with an error that the writer can report.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {file_size_limit, file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        int result = save_pink_noise(seed);
        // An exit status keeps only eight bits, so the code travels as its distance below -10000:
        // -10003, say, would leave as 3 and be rebuilt by the parent. Since _exit flushes no stdio
        // buffers, only text already flushed reaches the pipe.
        _exit(result == GEN_OK ? 0 : -result - 10000);
    }
    // The read loop ends only when no write end is open, so the parent must close its own. Reading
    // comes before waitpid, so a child with much to print cannot block on a full pipe.
    close(fds[1]);
    char buffer[1024];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        out->append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status) == 0 ? GEN_OK : -(10000 + WEXITSTATUS(status));
}

TEST_F(NoiseFile, FailuresReportThemselvesAndKeepThePreviousFile)
{
    // A limit of 20 bytes stops the 44-byte header; 8 MiB lets it through but ends within the
    // 17640044-byte file. The 24 MiB disk holds the previous file and has about 7.5 MB left for
    // the new one.
    const FailureCase cases[] = {
        {"read-only folder", "size=64m", true, false, 0, GEN_ERROR_OPEN, OPEN_ERROR},
        {"directory in the way", nullptr, false, true, 0, GEN_ERROR_OPEN, OPEN_ERROR},
        {"size limit below the header", nullptr, false, false, 20, GEN_ERROR_WRITE, WRITE_ERROR},
        {"size limit half way", nullptr, false, false, 8 << 20, GEN_ERROR_WRITE, HEADER_LINE + WRITE_ERROR},
        {"disk full", "size=24m", false, false, 0, GEN_ERROR_WRITE, HEADER_LINE + WRITE_ERROR},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string work = dir + "/work";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        bool mounted = false;
        if (c.mount_options != nullptr) {
            if (geteuid() != 0 ||
                mount("tmpfs", work.c_str(), "tmpfs", 0, c.mount_options) != 0) {
                std::printf("case not run: %s needs root and tmpfs mounts (%s)\n", c.name, std::strerror(errno));
                rmdir(work.c_str());
                continue;
            }
            mounted = true;
        }
        // Entered after the mount: a current folder taken earlier would still be the one
        // underneath.
        ASSERT_EQ(chdir(work.c_str()), 0);

        std::vector<unsigned char> previous;
        if (c.directory_in_the_way) {
            ASSERT_EQ(mkdir(NOISE_FILE_NAME, 0755), 0);
            write_file_bytes(std::string(NOISE_FILE_NAME) + "/keep", {7});
        } else {
            int result = 1;
            // Seed 10 here and 11 in the child, so a file that was replaced or partly overwritten
            // differs from the saved bytes.
            save_with_seed(10, &result);
            ASSERT_EQ(result, GEN_OK);
            previous = read_file_bytes(NOISE_FILE_NAME);
        }
        if (c.read_only_after_setup) {
            // Only now, as the previous file had to be written while the mount still took writes.
            ASSERT_EQ(mount(nullptr, work.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }

        std::string out;
        int result = run_click_in_child(11, c.file_size_limit, &out);
        EXPECT_EQ(result, c.expected_result);
        EXPECT_EQ(out, c.expected_output);
        EXPECT_EQ(list_dir("."), std::vector<std::string>{"Real_pink_noise.wav"});
        if (c.directory_in_the_way) {
            EXPECT_EQ(read_file_bytes(std::string(NOISE_FILE_NAME) + "/keep"), std::vector<unsigned char>{7});
        } else {
            EXPECT_TRUE(read_file_bytes(NOISE_FILE_NAME) == previous) << "the previous file changed";
        }

        // Leaves the folder so that it can be unmounted and removed; the next case creates it
        // afresh and would fail if it were still there.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        if (mounted) {
            EXPECT_EQ(umount(work.c_str()), 0);
        }
        remove_tree(work);
    }
}
