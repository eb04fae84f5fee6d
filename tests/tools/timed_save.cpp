// Runs one GenNoise save in the working folder, or one fdatasync of a small
// file there, and says how it went and how long it took: for tests that run
// it under conditions of their own, such as a preloaded library.
// Usage: timed_save save SEED | timed_save fdatasync
// The last line it prints is "RESULT MILLISECONDS".
#include "console.h"
#include "noise.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static int sync_a_small_file(void)
{
    const int fd = open("synced", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const int result = write(fd, "x", 1) == 1 ? fdatasync(fd) : -1;
    close(fd);
    return result;
}

int main(int argc, char **argv)
{
    const bool save = argc == 3 && std::strcmp(argv[1], "save") == 0;
    if (!save && !(argc == 2 && std::strcmp(argv[1], "fdatasync") == 0))
        return 2;
    const auto start = std::chrono::steady_clock::now();
    const int result =
        save ? save_pink_noise(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))) : sync_a_small_file();
    const auto took = std::chrono::steady_clock::now() - start;
    say_format("%d %lld\n", result,
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    return console_finish(5000) ? 0 : 1;
}
