#include "console.h"

#include "threads.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The waits below, in microseconds of the monotonic clock.

// How long a caller waits for its line once the writer is at it: plenty for
// any output that moves, and too short for a user to notice when it does not.
constexpr int64_t WRITE_WAIT = 20 * 1000;

// How long a caller waits for a writer that has not run at all yet, as on a
// machine busy with other work: that line is not stuck, only not yet
// tried, and the process may end right after the call.
constexpr int64_t WAKE_WAIT = 200 * 1000;

// Past this much waiting text a caller waits for room while the writer is
// moving; a terminal paused for ages then costs new lines rather than the
// program's memory without end.
constexpr size_t QUEUE_LIMIT = size_t{8} << 20;

// A writer that has not moved for WRITE_WAIT while the output would take
// more at once is not stuck on it, only kept from running (a machine busy
// with other work): callers wait for it up to this long before they count
// it stuck after all.
constexpr int64_t LATE_WAIT = 2000 * 1000;

struct ConsoleQueue {
    pid_t pid = 0;                   // the process whose lines these are
    ConsoleQueue *parent = nullptr;  // the queue this process was forked with, never touched again
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;      // the writer waits here for lines
    pthread_cond_t progress = PTHREAD_COND_INITIALIZER;  // callers and flushes wait here
    std::deque<std::string> lines;     // handed in, not yet taken by the writer
    size_t queued_bytes = 0;           // of the lines handed in and not yet done
    uint64_t handed = 0;               // lines handed in so far
    uint64_t taken = 0;                // lines the writer has started on
    uint64_t done = 0;                 // lines written, or dropped because the output is gone
    int64_t moved_at = 0;              // when the writer last started or finished a line
    pthread_t writer;
    bool writer_running = false;
    bool writer_stopping = false;  // asked to end before a fork
    bool writer_ended = false;
};

// A forked child inherits the parent's queue but not its writer, and its
// lock may have been held by that writer at the fork: the child leaves it
// alone and makes its own.
std::atomic<ConsoleQueue *> current_queue{nullptr};

// Writes the whole text to descriptor 1. Returns false, with errno from the
// failing call, when the output is gone or fails: the rest of the line is
// dropped, since retrying a closed or broken output would never end.
bool write_whole(const char *text, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, size);
        if (written > 0) {
            text += written;
            size -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Whoever shares the output made it non-blocking; wait for room
            // as a blocking one would.
            struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&out, 1, -1) < 0 && errno != EINTR)
                return false;
            continue;
        }
        if (written == 0)
            errno = EIO;
        return false;
    }
    return true;
}

// Whether standard output would take more now: a pipe or terminal with
// room, or a file. One that would not is what a stuck writer waits on.
bool output_takes_more(void)
{
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0;
}

// The console without its writer: written by the caller, as a plain console
// would, except that a pipe without a reader drops the line instead of
// killing the program with SIGPIPE.
void write_here(const std::string &text)
{
    sigset_t pipe_signal, previous, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    if (!write_whole(text.data(), text.size()) && errno == EPIPE && !already_pending) {
        // Take back the signal this write raised, so it does not strike
        // once the mask is restored.
        const struct timespec none = {0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Runs with every signal blocked (see start_writer), so a SIGPIPE from a
// reader that went away only stays pending here and the write fails with
// EPIPE instead.
void *write_lines(void *arg)
{
    ConsoleQueue *queue = static_cast<ConsoleQueue *>(arg);
    pthread_mutex_lock(&queue->lock);
    for (;;) {
        while (queue->lines.empty() && !queue->writer_stopping)
            pthread_cond_wait(&queue->work, &queue->lock);
        if (queue->writer_stopping) {
            queue->writer_ended = true;
            pthread_cond_broadcast(&queue->progress);
            break;
        }
        std::string line = std::move(queue->lines.front());
        queue->lines.pop_front();
        ++queue->taken;
        queue->moved_at = monotonic_microseconds();
        pthread_cond_broadcast(&queue->progress);
        pthread_mutex_unlock(&queue->lock);
        write_whole(line.data(), line.size());
        pthread_mutex_lock(&queue->lock);
        queue->queued_bytes -= line.size();
        ++queue->done;
        queue->moved_at = monotonic_microseconds();
        pthread_cond_broadcast(&queue->progress);
    }
    pthread_mutex_unlock(&queue->lock);
    return nullptr;
}

void register_fork_handlers(void);

// The writer starts with every signal blocked, so that none meant for the
// program is ever handled on it.
bool start_writer(ConsoleQueue *queue)
{
    static pthread_once_t fork_handlers = PTHREAD_ONCE_INIT;
    pthread_once(&fork_handlers, register_fork_handlers);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const bool started = start_thread(&queue->writer, write_lines, queue);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

ConsoleQueue *queue_if_made_here(void)
{
    ConsoleQueue *queue = current_queue.load(std::memory_order_acquire);
    return queue != nullptr && queue->pid == getpid() ? queue : nullptr;
}

// A process that forks while its console is idle does so with no writer
// thread: a program that is otherwise single-threaded stays so at the fork,
// as it was before the console had a thread (ThreadSanitizer, for one,
// refuses threads in the child of a multi-threaded fork). A writer that is
// busy, perhaps stuck on its output, is left alone; the child makes its own
// console either way.
void stop_idle_writer(void)
{
    ConsoleQueue *queue = queue_if_made_here();
    if (queue == nullptr)
        return;
    pthread_mutex_lock(&queue->lock);
    if (queue->writer_running && queue->done == queue->handed) {
        queue->writer_stopping = true;
        pthread_cond_broadcast(&queue->work);
        while (!queue->writer_ended)
            pthread_cond_wait(&queue->progress, &queue->lock);
        pthread_join(queue->writer, nullptr);
        queue->writer_running = false;
        queue->writer_stopping = false;
        queue->writer_ended = false;
    }
    pthread_mutex_unlock(&queue->lock);
}

// Lines handed in while the writer was being stopped.
void restart_writer_if_needed(void)
{
    ConsoleQueue *queue = queue_if_made_here();
    if (queue == nullptr)
        return;
    pthread_mutex_lock(&queue->lock);
    if (!queue->writer_running && !queue->lines.empty())
        queue->writer_running = start_writer(queue);
    pthread_mutex_unlock(&queue->lock);
}

void register_fork_handlers(void)
{
    pthread_atfork(stop_idle_writer, restart_writer_if_needed, nullptr);
}

ConsoleQueue *queue_of_this_process(void)
{
    const pid_t me = getpid();
    ConsoleQueue *queue = current_queue.load(std::memory_order_acquire);
    if (queue != nullptr && queue->pid == me)
        return queue;
    ConsoleQueue *fresh = new (std::nothrow) ConsoleQueue;
    if (fresh == nullptr)
        return nullptr;
    fresh->pid = me;
    fresh->parent = queue;
    if (current_queue.compare_exchange_strong(queue, fresh, std::memory_order_acq_rel))
        return fresh;
    // Another thread of this process made one first.
    delete fresh;
    return queue;
}

// The thread that runs the default main context, the window's, never
// waits for its lines: a click or a redraw held up by a paused terminal is
// the very thing the queue is there to prevent. Every other thread (workers,
// and the main thread before and after its loop runs, when the process may
// end right after the call) waits as below. A line queued by the window's
// thread is written all the same, and console_finish sees to it at the end.
bool may_wait_for_the_writer(void)
{
    return !g_main_context_is_owner(g_main_context_default());
}

// With the queue's lock held.
void queue_text(ConsoleQueue *queue, std::string text, bool may_wait)
{
    if (!queue->writer_running)
        queue->writer_running = start_writer(queue);
    if (!queue->writer_running) {
        // Under the lock, so lines stay whole and in order.
        write_here(text);
        return;
    }
    while (queue->queued_bytes > 0 && queue->queued_bytes + text.size() > QUEUE_LIMIT) {
        if (!may_wait)
            return;
        int64_t stuck = queue->moved_at + WRITE_WAIT;
        if (monotonic_microseconds() >= stuck && output_takes_more())
            stuck = queue->moved_at + LATE_WAIT;
        if (monotonic_microseconds() >= stuck)
            return;
        wait_until(&queue->progress, &queue->lock, std::min(stuck, monotonic_microseconds() + WRITE_WAIT));
    }
    // Only a writer with nothing to do is waited for; one that is behind is
    // stuck on its output, and the caller must not be.
    const bool idle = queue->done == queue->handed;
    queue->queued_bytes += text.size();
    queue->lines.push_back(std::move(text));
    const uint64_t mine = ++queue->handed;
    pthread_cond_signal(&queue->work);
    if (!idle || !may_wait)
        return;
    const int64_t give_up = monotonic_microseconds() + WAKE_WAIT;
    while (queue->done < mine) {
        int64_t until = give_up;
        if (queue->taken >= mine && queue->moved_at + WRITE_WAIT < until)
            until = queue->moved_at + WRITE_WAIT;
        if (monotonic_microseconds() >= until)
            break;
        wait_until(&queue->progress, &queue->lock, until);
    }
}

void say_text(std::string text)
{
    const bool may_wait = may_wait_for_the_writer();
    ConsoleQueue *queue = queue_of_this_process();
    if (queue == nullptr) {
        write_here(text);
        return;
    }
    pthread_mutex_lock(&queue->lock);
    queue_text(queue, std::move(text), may_wait);
    pthread_mutex_unlock(&queue->lock);
}

}  // namespace

void say_line(const char *text)
{
    std::string line(text);
    line.push_back('\n');
    say_text(std::move(line));
}

void say_format(const char *format, ...)
{
    char small[512];
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int size = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (size < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(size) < sizeof small) {
        va_end(again);
        say_text(std::string(small, static_cast<size_t>(size)));
        return;
    }
    std::vector<char> large(static_cast<size_t>(size) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    say_text(std::string(large.data(), static_cast<size_t>(size)));
}

bool console_flush(int timeout_ms)
{
    // Lines a parent handed in before the fork are the parent's to write.
    ConsoleQueue *queue = queue_if_made_here();
    if (queue == nullptr)
        return true;
    pthread_mutex_lock(&queue->lock);
    const uint64_t target = queue->handed;
    const int64_t deadline = deadline_in(timeout_ms > 0 ? timeout_ms : 0);
    while (queue->done < target && wait_until(&queue->progress, &queue->lock, deadline)) {
    }
    const bool all_out = queue->done >= target;
    pthread_mutex_unlock(&queue->lock);
    return all_out;
}

bool console_finish(int timeout_ms)
{
    return console_flush(timeout_ms);
}

bool guard_standard_descriptors(void)
{
    bool all_open = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Not close-on-exec: a standard descriptor is meant to be inherited.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            all_open = false;
            continue;
        }
        // The lowest free number is fd itself unless a lower one could not
        // be filled.
        if (opened != fd) {
            if (dup2(opened, fd) < 0)
                all_open = false;
            close(opened);
        }
    }
    return all_open;
}
