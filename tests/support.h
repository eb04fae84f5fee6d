// Helpers shared by the tests: a private working directory, captured
// standard output and small file utilities.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Creates a fresh directory under the system's temporary folder and returns its path.
std::string make_temp_dir(const char *tag);

// Removes a directory tree (best effort).
void remove_tree(const std::string &path);

// Runs fn with standard output sent to a file and returns what it printed.
std::string capture_stdout(const std::function<void()> &fn);

// The same for standard error.
std::string capture_stderr(const std::function<void()> &fn);

std::vector<unsigned char> read_file_bytes(const std::string &path);
void write_file_bytes(const std::string &path, const std::vector<unsigned char> &bytes);
bool path_exists(const std::string &path);

// Names in a directory, without "." and "..", sorted.
std::vector<std::string> list_dir(const std::string &path);

// A size this process's /proc status gives in kB, such as "VmRSS", or -1.
long process_status_kib(const char *field);

// The number of descriptors this process has open.
int count_open_fds();

// Runs a shell command and returns its standard output; status receives its exit status.
std::string run_command(const std::string &command, int *status);

// Append little-endian fields, for building test files byte by byte.
void put_le16(std::vector<unsigned char> &out, uint32_t value);
void put_le32(std::vector<unsigned char> &out, uint32_t value);
void put_tag(std::vector<unsigned char> &out, const char tag[4]);

// A RIFF WAVE image: a "fmt " chunk with the given fields, any extra chunks
// placed before the data, and a "data" chunk whose size field says
// claimed_data_size (by default the real size).
struct WavLayout {
    uint16_t format_tag = 3;
    uint16_t channels = 1;
    uint32_t sample_rate = 44100;
    uint16_t bits_per_sample = 32;
    std::vector<unsigned char> chunks_before_data;
    std::vector<unsigned char> data;
    int64_t claimed_data_size = -1;
};
std::vector<unsigned char> build_wav(const WavLayout &layout);
std::vector<unsigned char> float_bytes(const std::vector<float> &samples);
std::vector<float> floats_from_bytes(const std::vector<unsigned char> &bytes, size_t offset);

// The bytes the writer must produce for the store's first count samples.
std::vector<unsigned char> noise_file_image(uint64_t count);

// Opens the noise file with libsndfile and checks that it holds frames
// frames of one channel of 32-bit floats at 44,100 Hz. On success *file is
// the open handle, for the caller to close; after a failed check it is null.
void open_checked_noise_file(sf_count_t frames, SNDFILE **file);
