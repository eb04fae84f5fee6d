#include "stderr_filter.h"

#include "threads.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Owned by the thread that called filter_standard_error, but for the pipe's
// reading end, which the filter's thread owns once it runs.
struct Filter {
    bool active = false;
    int real_stderr = -1;  // where the lines go on to
    int read_end = -1;
    pthread_t thread{};
};

Filter filter;

void write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // standard error is gone: nothing to tell
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void pass_on(const std::string &line)
{
    const size_t end = line.size() > 0 && line.back() == '\n' ? line.size() - 1 : line.size();
    if (!is_audio_library_chatter(line.data(), end))
        write_all(filter.real_stderr, line.data(), line.size());
}

void *run_filter(void *data)
{
    (void)data;
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(filter.read_end, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(got));
        size_t start = 0;
        for (size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1)
            pass_on(pending.substr(start, newline + 1 - start));
        pending.erase(0, start);
    }
    // A last line without its line feed still goes on.
    if (!pending.empty())
        pass_on(pending);
    close(filter.read_end);
    return nullptr;
}

}  // namespace

bool is_audio_library_chatter(const char *line, size_t length)
{
    const std::string text(line, length);
    static const char EXPRESSION[] = "Expression '";
    return text.compare(0, sizeof EXPRESSION - 1, EXPRESSION) == 0 && text.find("' failed in '") != std::string::npos &&
           text.find("src/hostapi/") != std::string::npos;
}

bool filter_standard_error(void)
{
    if (filter.active)
        return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    filter.real_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    filter.read_end = ends[0];
    if (filter.real_stderr < 0 || !start_thread(&filter.thread, run_filter, nullptr)) {
        if (filter.real_stderr >= 0)
            close(filter.real_stderr);
        close(ends[0]);
        close(ends[1]);
        filter.real_stderr = -1;
        return false;
    }
    // Children the program starts get the pipe as their standard error
    // too; dup2 leaves the copy on 2 inheritable, as standard error is.
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    filter.active = true;
    return true;
}

void finish_standard_error(int timeout_ms)
{
    if (!filter.active)
        return;
    filter.active = false;
    // The pipe's last writing end goes; the thread reads to its end.
    dup2(filter.real_stderr, STDERR_FILENO);
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    if (pthread_timedjoin_np(filter.thread, nullptr, &deadline) != 0)
        pthread_detach(filter.thread);
}
