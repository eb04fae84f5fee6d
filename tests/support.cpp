/*
 * Gives tests scratch directories, output capture, shell commands, byte-level file images and
 * readings of the process's own state. Captured text and command output come back as strings,
 * while file contents travel as byte vectors that the little-endian writers build up field by
 * field. Output capture works on the process's descriptors, so it affects the whole process while
 * it runs. Most failures come back as an empty result or -1, but a temporary directory that cannot
 * be made aborts the run.
 */
#include "support.h"

#include "console.h"
#include "noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string make_temp_dir(const char *tag)
{
    const char *base = std::getenv("TMPDIR");
    // A parameterised suite's name is "Prefix/Suite": one folder, not two.
    std::string name = tag;
    std::replace(name.begin(), name.end(), '/', '-');
    std::string templ = std::string(base && *base ? base : "/tmp") + "/pinknoise-" + name + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy
    // of the template.
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        std::abort();
    return std::string(buffer.data());
}

void remove_tree(const std::string &path)
{
    int status = 0;
    // Permissions are restored first, because rm cannot empty a directory that its owner may not
    // write to or search.
    run_command("chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'", &status);
}

// Console lines are written by the console's own thread: each side of the
// swap waits until the lines handed in so far have reached the descriptor
// they were meant for.
static const int CAPTURE_FLUSH_MS = 5000;

// Swaps the descriptor itself, not the stream, so output that bypasses stdio, such as a child
// process's, is captured too.
static std::string capture_descriptor(FILE *stream, int fd, const std::function<void()> &fn)
{
    // Text still buffered from before the call must go to the old target, or it would turn up in
    // the captured text.
    std::fflush(stream);
    console_flush(CAPTURE_FLUSH_MS);
    FILE *sink = std::tmpfile();
    int saved = dup(fd);
    dup2(fileno(sink), fd);
    fn();
    // Flushing has to come before the descriptor is restored, or what fn left in the buffer would
    // miss the sink.
    std::fflush(stream);
    console_flush(CAPTURE_FLUSH_MS);
    dup2(saved, fd);
    close(saved);
    std::string text;
    // The sink and the redirected descriptor share one file offset, which now stands after the
    // last byte written.
    std::rewind(sink);
    int c;
    while ((c = std::fgetc(sink)) != EOF)
        text.push_back(static_cast<char>(c));
    std::fclose(sink);
    return text;
}

std::string capture_stdout(const std::function<void()> &fn)
{
    return capture_descriptor(stdout, STDOUT_FILENO, fn);
}

std::string capture_stderr(const std::function<void()> &fn)
{
    return capture_descriptor(stderr, STDERR_FILENO, fn);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<unsigned char> read_file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file_bytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool path_exists(const std::string &path)
{
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

// A directory that cannot be opened gives an empty list, like an empty one. Sorting is needed
// because readdir promises no order.
std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string run_command(const std::string &command, int *status)
{
    std::string text;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return text;
    }
    char buffer[4096];
    size_t got;
    // Reads to the end before pclose, so a command with much output does not block on a full pipe
    // or lose its tail. A command ended by a signal reports -1.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return text;
}

void put_le16(std::vector<unsigned char> &out, uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

// Low half first: 0x12345678 is appended as 78 56 34 12.
void put_le32(std::vector<unsigned char> &out, uint32_t value)
{
    put_le16(out, value & 0xffffu);
    put_le16(out, value >> 16);
}

void put_tag(std::vector<unsigned char> &out, const char tag[4])
{
    // One byte at a time: GCC 12 at -O2 misreads a four-byte range insert
    // into a vector that has just grown as an overflow.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(tag[i]));
}

std::vector<unsigned char> build_wav(const WavLayout &layout)
{
    // Any negative claim means the real size. A claim of 0 or more goes into the data chunk's
    // header as it is, even when it disagrees with the bytes that follow.
    const uint32_t data_size =
        layout.claimed_data_size >= 0 ? static_cast<uint32_t>(layout.claimed_data_size) : static_cast<uint32_t>(layout.data.size());
    const uint16_t block_align = static_cast<uint16_t>(layout.channels * layout.bits_per_sample / 8);
    std::vector<unsigned char> out;
    put_tag(out, "RIFF");
    // Counts "WAVE" (4), the fmt chunk with its header (8 + 16) and the data chunk's header (8).
    // It uses the real data length, so a false claim alters the data chunk's field alone.
    put_le32(out, static_cast<uint32_t>(4 + 24 + layout.chunks_before_data.size() + 8 + layout.data.size()));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_le32(out, 16);
    put_le16(out, layout.format_tag);
    put_le16(out, layout.channels);
    put_le32(out, layout.sample_rate);
    put_le32(out, layout.sample_rate * block_align);
    put_le16(out, block_align);
    put_le16(out, layout.bits_per_sample);
    out.insert(out.end(), layout.chunks_before_data.begin(), layout.chunks_before_data.end());
    put_tag(out, "data");
    put_le32(out, data_size);
    out.insert(out.end(), layout.data.begin(), layout.data.end());
    return out;
}

std::vector<unsigned char> float_bytes(const std::vector<float> &samples)
{
    const unsigned char *begin = reinterpret_cast<const unsigned char *>(samples.data());
    return std::vector<unsigned char>(begin, begin + samples.size() * sizeof(float));
}

std::vector<float> floats_from_bytes(const std::vector<unsigned char> &bytes, size_t offset)
{
    // An offset at or past the end gives no samples, and a partial last sample is dropped: 50
    // bytes from offset 44 leave 6, which make one float.
    std::vector<float> samples(bytes.size() > offset ? (bytes.size() - offset) / sizeof(float) : 0);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data() + offset, samples.size() * sizeof(float));
    return samples;
}

long process_status_kib(const char *field)
{
    // The space in the format matches any run of blanks, including the tab after the colon in
    // /proc. The colon keeps "VmRSS" from matching a longer field name.
    const std::string wanted = std::string(field) + ": %ld kB";
    long kib = -1;
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, wanted.c_str(), &kib) == 1)
            break;
    if (status != nullptr)
        std::fclose(status);
    return kib;
}

int count_open_fds()
{
    int count = 0;
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    while (struct dirent *entry = readdir(fds))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(fds);
    return count;  // includes the one opendir used
}

// The header comes from build_wav_header itself, so comparing a file with this image tests the
// samples and the file's length, not the header's layout independently. count must stay within
// lfa_pink_noise.
std::vector<unsigned char> noise_file_image(uint64_t count)
{
    std::vector<unsigned char> bytes(WAV_HEADER_SIZE);
    build_wav_header(bytes.data(), count);
    const unsigned char *samples = reinterpret_cast<const unsigned char *>(lfa_pink_noise);
    bytes.insert(bytes.end(), samples, samples + 4 * count);
    return bytes;
}

void open_checked_noise_file(sf_count_t frames, SNDFILE **file)
{
    SF_INFO info;
    // libsndfile requires the format field to be zero when a file is opened for reading.
    std::memset(&info, 0, sizeof info);
    *file = sf_open(NOISE_FILE_NAME, SFM_READ, &info);
    // A failed ASSERT returns from this function only, so callers must check *file themselves. The
    // EXPECT checks below record a mismatch but leave the handle open.
    ASSERT_NE(*file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.frames, frames);
}
