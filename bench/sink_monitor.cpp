/*
 * Records a sink's monitor through a threaded PulseAudio loop and hands the bytes to another
 * thread through a pipe. Starting connects the context, asks for the default sink's name and rate,
 * then opens the record stream; each step waits on the loop until a callback signals it. From then
 * on the loop's thread pushes pieces into the pipe, and the reader turns them back into floats at
 * its own pace. Calls into the context or stream from other threads hold the loop's lock once it
 * runs.
 */
#include "sink_monitor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Lives on the stack of ask_sink and is filled on the loop's thread. The defaults double as the
// failure answer: rate 0 and an invalid state mean no sink was reported.
struct SinkQuery {
    SinkMonitor *m = nullptr;
    bool done = false;
    pa_sink_state_t state = PA_SINK_INVALID_STATE;
    uint32_t rate = 0;
    std::string name;
};

void context_changed(pa_context *c, void *data)
{
    (void)c;
    pa_threaded_mainloop_signal(static_cast<SinkMonitor *>(data)->loop, 0);
}

void sink_answered(pa_context *c, const pa_sink_info *info, int eol, void *data)
{
    (void)c;
    SinkQuery *q = static_cast<SinkQuery *>(data);
    if (eol == 0 && info != nullptr) {
        q->state = info->state;
        q->rate = info->sample_spec.rate;
        q->name = info->name;
    }
    // The info comes first with eol 0, and a closing call follows with eol positive, or negative
    // on error. Only that last call ends the wait.
    if (eol != 0) {
        q->done = true;
        pa_threaded_mainloop_signal(q->m->loop, 0);
    }
}

// With the loop's lock held.
SinkQuery ask_sink(SinkMonitor *m, const char *name)
{
    SinkQuery q;
    q.m = m;
    pa_operation *o = pa_context_get_sink_info_by_name(m->context, name, sink_answered, &q);
    if (o == nullptr)
        return q;
    // Context and stream changes signal the same loop, so a wakeup proves nothing by itself and
    // the condition is tested again. The wait gives up the lock, which lets the callback run.
    while (!q.done && pa_context_get_state(m->context) == PA_CONTEXT_READY)
        pa_threaded_mainloop_wait(m->loop);
    pa_operation_unref(o);
    return q;
}

// On the loop's thread: whatever came, on to the reader; a hole as silence.
void samples_came(pa_stream *s, size_t length, void *data)
{
    (void)length;
    SinkMonitor *m = static_cast<SinkMonitor *>(data);
    const void *bytes = nullptr;
    size_t got = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &got) == 0 && got > 0) {
        std::vector<char> zeros;
        // A null pointer with a nonzero size is a hole; filling it keeps the frame count in step
        // with time.
        if (bytes == nullptr) {
            zeros.assign(got, 0);
            bytes = zeros.data();
        }
        const char *p = static_cast<const char *>(bytes);
        size_t left = got;
        while (left > 0) {
            const ssize_t n = write(m->pipe_in, p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        // Without the drop, the next peek would return the same piece again.
        pa_stream_drop(s);
    }
}

void stream_changed(pa_stream *s, void *data)
{
    (void)s;
    pa_threaded_mainloop_signal(static_cast<SinkMonitor *>(data)->loop, 0);
}

}  // namespace

bool start_sink_monitor(SinkMonitor *m, bool inhibit_suspend, int piece_ms)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    m->pipe_out = fds[0];
    m->pipe_in = fds[1];
    // A pipe as deep as a few seconds of audio: the reader is a main loop.
    fcntl(m->pipe_in, F_SETPIPE_SZ, 1 << 20);
    m->loop = pa_threaded_mainloop_new();
    m->context = pa_context_new(pa_threaded_mainloop_get_api(m->loop), "sink monitor");
    pa_context_set_state_callback(m->context, context_changed, m);
    if (pa_context_connect(m->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(m->loop) < 0) {
        std::fprintf(stderr, "sink monitor: no sound server\n");
        return false;
    }
    pa_threaded_mainloop_lock(m->loop);
    pa_context_state_t state;
    while ((state = pa_context_get_state(m->context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
        pa_threaded_mainloop_wait(m->loop);
    bool ok = state == PA_CONTEXT_READY;
    if (ok) {
        // The server resolves this alias to the real name, so later state queries stay with this
        // sink even if the default changes.
        const SinkQuery q = ask_sink(m, "@DEFAULT_SINK@");
        m->sink = q.name;
        m->rate = q.rate;
        ok = q.rate > 0;
    }
    if (ok) {
        pa_sample_spec sample;
        sample.format = PA_SAMPLE_FLOAT32LE;
        sample.rate = m->rate;
        sample.channels = 2;
        m->record = pa_stream_new(m->context, "sink monitor", &sample, nullptr);
        pa_buffer_attr attr;
        // All bits set in a field leaves its value to the server.
        std::memset(&attr, 0xff, sizeof attr);
        // At 48000 Hz, 10 ms is 480 frames of 8 bytes, so fragsize is 3840.
        if (piece_ms > 0)
            attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(piece_ms) * 1000, &sample));
        pa_stream_set_read_callback(m->record, samples_came, m);
        pa_stream_set_state_callback(m->record, stream_changed, m);
        int flags = piece_ms > 0 ? PA_STREAM_ADJUST_LATENCY : PA_STREAM_NOFLAGS;
        if (!inhibit_suspend)
            flags |= PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND;
        const std::string monitor = m->sink + ".monitor";
        ok = pa_stream_connect_record(m->record, monitor.c_str(), &attr, static_cast<pa_stream_flags_t>(flags)) == 0;
        pa_stream_state_t s;
        while (ok && (s = pa_stream_get_state(m->record)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(s))
            pa_threaded_mainloop_wait(m->loop);
        ok = ok && pa_stream_get_state(m->record) == PA_STREAM_READY;
    }
    pa_threaded_mainloop_unlock(m->loop);
    if (!ok)
        std::fprintf(stderr, "sink monitor: cannot record the default sink's monitor\n");
    return ok;
}

pa_sink_state_t sink_monitor_state(SinkMonitor *m)
{
    pa_threaded_mainloop_lock(m->loop);
    const SinkQuery q = ask_sink(m, m->sink.c_str());
    pa_threaded_mainloop_unlock(m->loop);
    return q.state;
}

void stop_sink_monitor(SinkMonitor *m)
{
    if (m->loop != nullptr) {
        pa_threaded_mainloop_lock(m->loop);
        if (m->record != nullptr) {
            pa_stream_disconnect(m->record);
            pa_stream_unref(m->record);
        }
        pa_context_disconnect(m->context);
        pa_context_unref(m->context);
        // Unlocked before the stop, which joins the loop's thread and would deadlock if that
        // thread still needed the lock. The pipe closes only afterwards, when no callback can
        // write to it.
        pa_threaded_mainloop_unlock(m->loop);
        pa_threaded_mainloop_stop(m->loop);
        pa_threaded_mainloop_free(m->loop);
        m->loop = nullptr;
    }
    if (m->pipe_in >= 0)
        close(m->pipe_in);
    if (m->pipe_out >= 0)
        close(m->pipe_out);
    m->pipe_in = m->pipe_out = -1;
}

bool take_monitor_samples(int fd, std::string *partial, std::vector<float> *heard)
{
    char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    if (got < 0)
        return true;
    partial->append(buffer, static_cast<size_t>(got));
    // With 3 bytes waiting and 10 read, 13 bytes give 3 floats and leave 1 byte for the next call.
    const size_t whole = partial->size() / sizeof(float);
    const size_t at = heard->size();
    heard->resize(at + whole);
    std::memcpy(heard->data() + at, partial->data(), whole * sizeof(float));
    partial->erase(0, whole * sizeof(float));
    return true;
}
