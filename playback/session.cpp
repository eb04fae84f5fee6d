#include "session.h"

#include "console.h"
#include "prepared_output.h"
#include "sndfile_library.h"
#include "tables.h"
#include "stream_identity.h"
#include "threads.h"

#include <glib.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

// Short buffers keep what the device holds short, so that STOP's fade is
// heard soon after the click, before the stream is dropped.
static const unsigned long FRAMES_PER_BUFFER = 512;

// The worker sleeps until STOP or the stream's end wakes it; this often it
// also looks for itself, for a stream that ends without saying so.
static const long LOOK_INTERVAL_MS = 100;

// After the last sample the stream waits for its clock; this much silence
// beyond the device's latency ends the wait anyway on a device whose clock
// does not follow what it plays.
static const double DRAIN_MARGIN_SECONDS = 0.5;

// Sound starts once this much is decoded (or all of a shorter file): two
// minutes decode in no longer than the audio library's start beside them,
// and a file of GenNoise's length is then whole before its first sample
// plays, even on a device that takes samples faster than any decoder. The
// decoder reads the rest of a longer file far faster than the stream plays
// it.
static const double PRIME_SECONDS = 120.0;

// STOP waits for the callback's fade to be heard by the stream's clock, or
// at most this long (a device without a clock), before it drops the stream.
static const long STOP_GRACE_MS = 150;

// Until the callback has handed out STOP's fade (within a buffer) the
// worker looks again this often: nothing wakes it when the fade's time is
// known, and the stream's own end comes only after the fade is heard and
// the device drained.
static const long FADE_LOOK_MS = 2;

// What plays, as the cursor holds it.
static NoiseChoice playing_choice(const PlaySession *s)
{
    return unpack_choice(s->PA_data.choice.load());
}

static void piece_published(void *context)
{
    wake_play_session(static_cast<PlaySession *>(context));
}

void reset_play_session(PlaySession *s)
{
    s->PA_data.controls = &s->controls;
    s->PA_data.decoding = &s->decoding;
    s->decoding.published = piece_published;
    s->decoding.published_context = s;
}

static int report_audio_failure(PlaySession *s, const char *format, PaError rc, int result)
{
    const char *text = Pa_GetErrorText(rc);
    say_format(format, text);
    s->report.reason = text;
    if (rc == paUnanticipatedHostError) {
        const PaHostErrorInfo *host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0')
            s->report.reason = std::string(text) + " (" + host->errorText + ")";
    }
    return result;
}

static int note_file_failure(PlaySession *s, int result)
{
    say_noise_file_failure(&s->file, result);
    s->report.open_errno = s->file.open_errno;
    s->report.channels = s->file.sf_info.channels;
    if (s->file.open_reason != nullptr)
        s->report.reason = s->file.open_reason;
    return result;
}

static void *decode_in_background(void *data)
{
    PlaySession *s = static_cast<PlaySession *>(data);
    LevelTally tally;
    const int result = decode_noise_file_progressively(&s->file, &s->decoding, &s->controls.stop, &tally);
    // The levels the window shows are the whole file's.
    if (result == PLAY_OK && !s->controls.stop.load()) {
        s->levels = tallied_levels(tally);
        s->levels_ready.store(true, std::memory_order_release);
        if (s->levels_tallied != nullptr)
            s->levels_tallied(s->serial, s->levels);
    }
    return reinterpret_cast<void *>(static_cast<intptr_t>(result));
}

// The decode goes on beside the audio library's start, which probes every
// device and takes longer; where no thread can start, it runs here first.
static void start_decoder(PlaySession *s)
{
    s->decoder_started = start_thread(&s->decoder, decode_in_background, s);
    if (!s->decoder_started)
        decode_in_background(s);
}

static int join_decoder(PlaySession *s)
{
    if (!s->decoder_started)
        return PLAY_OK;
    void *result = nullptr;
    pthread_join(s->decoder, &result);
    s->decoder_started = false;
    return static_cast<int>(reinterpret_cast<intptr_t>(result));
}

// Until enough is decoded to start without running dry, all of a file of
// unknown length (its buffer may still move), or STOP.
static void doze(PlaySession *s, long milliseconds);

// The decoder and STOP wake the worker; it never looks for itself.
static void wait_for_first_pieces(PlaySession *s)
{
    const uint32_t length = s->PA_data.length;
    const double wanted = PRIME_SECONDS * s->file.sf_info.samplerate;
    const uint32_t prime = wanted < length ? static_cast<uint32_t>(wanted) : length;
    // On Wide the right speaker starts half the file on: all of it first.
    const bool whole = noise_file_length_unknown(&s->file) || playing_choice(s).speakers == SPEAKERS_WIDE;
    while (!s->decoding.complete.load(std::memory_order_acquire) && !s->controls.stop.load() &&
           (whole || s->decoding.frames.load(std::memory_order_acquire) < prime))
        doze(s, LOOK_INTERVAL_MS);
}

// The timer's last frame, its minutes from what has been played so far;
// with timer_lock held.
static void store_timer_end(PlaySession *s)
{
    const uint64_t frames = static_cast<uint64_t>(s->timer_minutes) * 60u * s->rate.load();
    s->controls.timer_end.store(frames == 0 ? 0 : s->PA_data.played.load() + frames);
}

static void arm_timer(PlaySession *s)
{
    pthread_mutex_lock(&s->timer_lock);
    store_timer_end(s);
    pthread_mutex_unlock(&s->timer_lock);
}

void set_session_timer(PlaySession *s, unsigned minutes)
{
    pthread_mutex_lock(&s->timer_lock);
    s->timer_minutes = minutes;
    // Without the rate the worker arms it as the stream starts.
    if (s->rate.load() != 0)
        store_timer_end(s);
    pthread_mutex_unlock(&s->timer_lock);
}

// PortAudio's, once the stream has ended for any reason.
static void stream_finished(void *data)
{
    PlaySession *s = static_cast<PlaySession *>(static_cast<paTestData *>(data)->finished_context);
    s->stream_ended.store(true);
    wake_play_session(s);
}

// The flag is an atomic as well as under the lock: PortAudio calls its
// finished callback from its thread's exit handlers, where the lock's
// hand-over is not one a race detector can follow.
void wake_play_session(PlaySession *s)
{
    s->woken.store(true);
    pthread_mutex_lock(&s->wake_lock);
    pthread_cond_signal(&s->wake);
    pthread_mutex_unlock(&s->wake_lock);
}

// Sleeps until woken or `milliseconds` pass.
static void doze(PlaySession *s, long milliseconds)
{
    pthread_mutex_lock(&s->wake_lock);
    if (!s->woken.load())
        wait_until(&s->wake, &s->wake_lock, deadline_in(milliseconds));
    s->woken.store(false);
    pthread_mutex_unlock(&s->wake_lock);
}

// The audio library up: the initialisation made ahead of PLAY, or its own.
static PaError initialise_audio(PlaySession *s)
{
    const PreparedOutput output = take_prepared_output(playing_choice(s).noise != NOISE_FILE);
    s->pa_initialised = output.initialised == paNoError;
    s->server_rate = output.server_rate;
    return output.initialised;
}

// The file's header and the buffer, the decoder started, and the audio
// library up.
static int load_and_initialise(PlaySession *s)
{
    // A library that could not be loaded at the last PLAY may be there now.
    reload_failed_sndfile();
    if (playing_choice(s).noise != NOISE_FILE) {
        // Endless noise needs no file; it is made at the device's own rate.
        const PaError rc = initialise_audio(s);
        if (rc != paNoError)
            return report_audio_failure(s, "\nplay_wave_file_o():  Unable to initialize PortAudio: %s\n", rc,
                                        PLAY_ERROR_INITIALIZE);
        return PLAY_OK;
    }
    const int opened = open_noise_file(&s->file);
    if (opened != PLAY_OK)
        return note_file_failure(s, opened);
    paTestData *data = &s->PA_data;
    data->framedata_fp = s->file.samples;
    data->length = noise_file_length_unknown(&s->file) ? 0 : static_cast<uint32_t>(s->file.capacity);
    data->sample_rate = s->file.sf_info.samplerate;
    s->total.store(data->length, std::memory_order_relaxed);
    s->rate.store(static_cast<uint32_t>(s->file.sf_info.samplerate));
    start_decoder(s);
    const PaError rc = initialise_audio(s);
    wait_for_first_pieces(s);
    if (noise_file_length_unknown(&s->file)) {
        const int decoded = join_decoder(s);
        if (decoded != PLAY_OK)
            return note_file_failure(s, decoded);
        data->framedata_fp = s->file.samples;
        data->length = s->file.length;
        s->total.store(data->length, std::memory_order_relaxed);
    }
    if (rc != paNoError)
        return report_audio_failure(s, "\nplay_wave_file_o():  Unable to initialize PortAudio: %s\n", rc,
                                    PLAY_ERROR_INITIALIZE);
    return PLAY_OK;
}

// A surround layout: where each speaker is on the device, the walk, and
// the LFE's subwoofer band, whatever the band of the others.
static void prepare_layout(PlaySession *s)
{
    paTestData *data = &s->PA_data;
    NoiseChoice choice = playing_choice(s);
    const LayoutRow *layout = one_speaker_layout(choice.speakers) ? layout_row(choice.speakers) : nullptr;
    data->layout = layout;
    if (layout == nullptr)
        return;
    for (int c = 0; c < layout->channels; ++c)
        data->device_channel[layout->speakers[c].position] = static_cast<int8_t>(c);
    walk_order(layout, data->walk);
    init_band_filter(&s->bands[1], BAND_SUB, choice.noise, data->sample_rate);
    data->bands = s->bands;
    fit_speaker_to_layout(&choice);
    data->walking = choice.each_in_turn;
    data->speaker = data->speaker_next = choice.each_in_turn ? data->walk[0] : choice.speaker;
    // The walk's first turn fades in from silence.
    data->speaker_gain = choice.each_in_turn ? GainRamp{0.0f, 0.0f, 0.0f, 0, 0} : GainRamp{};
    data->turn_at = 0;
    data->speaker_now.store(data->speaker);
}

// Endless noise's rate: the sound server's sink's, where one answered
// (through the server's plugin PortAudio names its own default whatever the
// sink runs at), else PortAudio's for the device.
static double endless_rate(const PlaySession *s, double device_rate)
{
    if (s->server_rate > 0)
        return s->server_rate;
    return device_rate > 0.0 ? device_rate : 48000.0;
}

void design_session_shape(PlaySession *s, NoiseColour colour, ShapeDesign *d)
{
    double gains[SHAPE_BANDS];
    for (int i = 0; i < SHAPE_BANDS; ++i)
        gains[i] = s->shape_db[i].load(std::memory_order_relaxed);
    ShapeWeights weights;
    shape_weights_for_slope(&weights, colour_slope_db(colour, s->slope_db.load()), s->rate.load());
    design_shape(d, gains, weights);
}

// The generators (each PLAY its own seed from the system's entropy, so the
// noise never repeats; the right speaker's stream far from the left's) and
// the band filters, for the rate the noise plays at: the device's own for
// endless noise, so that the server need not resample it; the file's for
// the file.
static void prepare_source(PlaySession *s, double device_rate)
{
    paTestData *data = &s->PA_data;
    const NoiseChoice choice = playing_choice(s);
    if (choice.noise != NOISE_FILE) {
        data->sample_rate = endless_rate(s, device_rate);
        s->rate.store(static_cast<uint32_t>(data->sample_rate));
        NoiseRng rng;
        if (!seed_noise_rng(&rng))
            seed_noise_rng_with(&rng, static_cast<uint64_t>(g_get_real_time()) ^
                                          (static_cast<uint64_t>(getpid()) << 40));
        s->slope_playing = s->slope_db.load();
        init_sloped_colour_generator(&s->generators[0], choice.noise, s->slope_playing, data->sample_rate, rng);
        jump_noise_rng(&rng);
        init_sloped_colour_generator(&s->generators[1], choice.noise, s->slope_playing, data->sample_rate, rng);
        move_a_third_of_a_period_on(&s->generators[1]);
        data->generators = s->generators;
        data->chunk = s->chunk;
        design_session_shape(s, choice.noise, &s->shape.current);
        init_shape_stage(&s->shape, s->shape.current, static_cast<uint32_t>(SHAPE_GLIDE_SECONDS * data->sample_rate));
        data->shape = &s->shape;
        data->shape_mailbox = &s->shape_mailbox;
        data->chunk_next = data->chunk_frames = 0;
    } else {
        // Half the file on; chosen while the decode is still under way,
        // half of what is decoded ahead, so that the right speaker has its
        // samples from the first (the callback never reads past them).
        data->wide_offset = data->length / 2;
        if (!s->decoding.complete.load(std::memory_order_acquire)) {
            const uint32_t ready = s->decoding.frames.load(std::memory_order_acquire);
            const uint32_t ahead = ready > data->index ? (ready - data->index) / 2 : 0;
            if (ahead < data->wide_offset)
                data->wide_offset = ahead;
        }
    }
    for (BandFilter &band : s->bands)
        init_band_filter(&band, choice.band, choice.noise, data->sample_rate);
    data->bands = choice.band != BAND_FULL ? s->bands : nullptr;
    prepare_layout(s);
}

// A layout the device cannot open: nothing plays, and the line says why.
static int refuse_channels(PlaySession *s, int device_channels)
{
    const NoiseChoice choice = playing_choice(s);
    const LayoutRow *layout = layout_row(choice.speakers);
    say_format("\nplay_wave_file_o():  Error: The default output device cannot play %d channels for %s (it takes "
               "%d)\n",
               noise_channels(choice.speakers), layout != nullptr ? layout->word : "these speakers",
               device_channels);
    s->report.channels = device_channels;
    return PLAY_ERROR_SPEAKERS;
}

// Opens and starts the stream for what the cursor says plays; the first
// time it also arms the sleep timer, which a change of what plays leaves
// counting.
static int start_noise_stream(PlaySession *s, bool first)
{
    PaStreamParameters output_params;
    std::memset(&output_params, 0, sizeof output_params);
    output_params.device = Pa_GetDefaultOutputDevice();
    if (output_params.device == paNoDevice) {
        say_line("\nplay_wave_file_o():  Error: No default output device");
        return PLAY_ERROR_NO_DEVICE;
    }
    const PaDeviceInfo *device = Pa_GetDeviceInfo(output_params.device);
    if (device == nullptr) {
        say_line("\nplay_wave_file_o():  Error: No information on the default output device");
        return PLAY_ERROR_DEVICE_INFO;
    }
    paTestData *data = &s->PA_data;
    const NoiseChoice choice = playing_choice(s);
    data->channels = noise_channels(choice.speakers);
    if (device->maxOutputChannels < data->channels)
        return refuse_channels(s, device->maxOutputChannels);
    output_params.channelCount = data->channels;
    output_params.sampleFormat = paFloat32;
    output_params.suggestedLatency = device->defaultLowOutputLatency;
    output_params.hostApiSpecificStreamInfo = nullptr;
    prepare_source(s, device->defaultSampleRate);

    data->fade_steps = static_cast<uint32_t>(PLAY_FADE_SECONDS * data->sample_rate);
    data->lead_frames = first ? 0 : static_cast<uint32_t>(CHANGE_LEAD_SECONDS * data->sample_rate);
    data->glide_frames = static_cast<uint32_t>(LEVEL_GLIDE_SECONDS * data->sample_rate);
    data->timer_fade_frames = static_cast<uint64_t>(TIMER_FADE_SECONDS * data->sample_rate);
    if (first)
        arm_timer(s);

    // The sound server's mixers show the stream under this name.
    name_audio_stream(noise_stream_name(choice).c_str());
    // The file is played at the rate its header states. The library clips
    // what lies beyond full scale when it converts for an integer device;
    // float devices get the samples as they are.
    PaError rc = Pa_OpenStream(&s->stream_out, nullptr, &output_params, data->sample_rate, FRAMES_PER_BUFFER,
                               paNoFlag, play_callback_o, data);
    if (rc == paInvalidChannelCount && data->layout != nullptr) {
        s->stream_out = nullptr;
        return refuse_channels(s, device->maxOutputChannels);
    }
    if (rc != paNoError) {
        s->stream_out = nullptr;
        return report_audio_failure(s, "\nplay_wave_file_o():  Unable to open PortAudio stream: %s\n", rc,
                                    PLAY_ERROR_OPEN_STREAM);
    }
    data->finished_context = s;
    rc = Pa_SetStreamFinishedCallback(s->stream_out, stream_finished);
    if (rc != paNoError)
        return report_audio_failure(s, "\nplay_wave_file_o():  Unable to open PortAudio stream: %s\n", rc,
                                    PLAY_ERROR_OPEN_STREAM);
    const PaStreamInfo *info = Pa_GetStreamInfo(s->stream_out);
    const double latency = info != nullptr ? info->outputLatency : 0.0;
    data->drain_frames =
        static_cast<uint32_t>((2.0 * latency + DRAIN_MARGIN_SECONDS) * data->sample_rate) + 2 * FRAMES_PER_BUFFER;

    rc = Pa_StartStream(s->stream_out);
    if (rc != paNoError)
        return report_audio_failure(s, "\nplay_wave_file_o():  Unable to start PortAudio stream: %s\n", rc,
                                    PLAY_ERROR_START_STREAM);
    s->report.stream_started = true;
    return PLAY_OK;
}

// PipeWire's Pulse server says it holds a buffer's worth less than it
// does: dropping the stream on the clock's word alone often cut a fade
// there, a click. What follows a fade is silence, so the buffer's wait
// only holds the line back.
static double one_buffer_more(const PlaySession *s)
{
    return s->PA_data.sample_rate > 0.0 ? static_cast<double>(FRAMES_PER_BUFFER) / s->PA_data.sample_rate : 0.0;
}

// Whether STOP's fade has been heard, or has had its time; if not, how long
// to sleep before looking again: until the stream's clock should have
// passed the fade, and never past the grace.
static bool stop_fade_done(PlaySession *s, gint64 *stop_seen, long *sleep_ms)
{
    const gint64 now = g_get_monotonic_time();
    if (*stop_seen == 0)
        *stop_seen = now;
    const long grace_left = STOP_GRACE_MS - static_cast<long>((now - *stop_seen) / G_TIME_SPAN_MILLISECOND);
    if (grace_left <= 0)
        return true;
    *sleep_ms = grace_left;
    const double heard_at = s->PA_data.heard_at.load(std::memory_order_acquire);
    if (s->PA_data.ending_by.load() != PLAY_ENDING_STOP || heard_at <= 0.0) {
        if (*sleep_ms > FADE_LOOK_MS)
            *sleep_ms = FADE_LOOK_MS;
        return false;
    }
    // The fade is still being handed out: the callback is a buffer away.
    const double ahead = heard_at + one_buffer_more(s) - Pa_GetStreamTime(s->stream_out);
    if (ahead <= 0.0)
        return true;
    const long until_heard = static_cast<long>(ahead * 1000.0) + 1;
    if (until_heard < *sleep_ms)
        *sleep_ms = until_heard;
    return false;
}

// Whether the user has asked for something else to play than what plays.
// The noise file and the endless noises are not swapped in one stream:
// the player starts a new playback for that.
static bool choice_changed(const PlaySession *s, NoiseChoice *wanted)
{
    if (s->controls.wanted == nullptr)
        return false;
    *wanted = unpack_choice(s->controls.wanted->load());
    const NoiseChoice playing = playing_choice(s);
    if ((wanted->noise == NOISE_FILE) != (playing.noise == NOISE_FILE))
        return false;
    // Within a layout the callback moves from speaker to speaker itself.
    return wanted->noise != playing.noise || wanted->speakers != playing.speakers || wanted->band != playing.band ||
           (wanted->noise == NOISE_SLOPE && s->slope_db.load() != s->slope_playing);
}

// A new choice while it plays: the noise fades out, the stream is closed
// once the fade has been heard, and a stream for the new choice fades in,
// the position, the passes and the sleep timer going on from where they
// were.
static int switch_stream(PlaySession *s, const NoiseChoice &wanted)
{
    paTestData *data = &s->PA_data;
    data->heard_at.store(0.0);
    data->held.store(false);
    s->controls.hush.store(true);
    const gint64 give_up = g_get_monotonic_time() + STOP_GRACE_MS * G_TIME_SPAN_MILLISECOND;
    while (g_get_monotonic_time() < give_up && Pa_IsStreamActive(s->stream_out) == 1) {
        const double heard_at = data->heard_at.load(std::memory_order_acquire);
        if (data->held.load(std::memory_order_acquire) && heard_at > 0.0 &&
            Pa_GetStreamTime(s->stream_out) >= heard_at + one_buffer_more(s))
            break;
        doze(s, 2);
    }
    Pa_AbortStream(s->stream_out);
    const PaError rc = Pa_CloseStream(s->stream_out);
    s->stream_out = nullptr;
    if (rc != paNoError)
        return report_audio_failure(s, "\nplay_wave_file_o():  PortAudio stream close failed: %s\n", rc,
                                    PLAY_ERROR_CLOSE_STREAM);
    // The old stream's end was its own, not the playback's.
    s->stream_ended.store(false);
    // From here on the new choice is what plays.
    data->choice.store(pack_choice(wanted));
    // The new stream begins silent (start_noise_stream gives it its lead)
    // and fades in.
    data->fade = GainRamp{0.0f, 0.0f, 0.0f, 0, 0};
    data->held.store(false);
    s->controls.hush.store(false);
    const int started = start_noise_stream(s, false);
    if (started == PLAY_OK && s->choice_sounds != nullptr)
        s->choice_sounds(s->serial);
    return started;
}

// Until the stream has ended, or STOP's fade has been heard. No polling
// while it plays: STOP and the stream's end wake the worker; only STOP's
// fade is watched closely, for the few hundredths it takes. The stream's end
// is taken from PortAudio's word: the library marks the stream inactive
// only after its finished callback has returned, and a worker woken by that
// callback that asked too soon would sleep a whole look more.
static int wait_for_stream(PlaySession *s)
{
    gint64 stop_seen = 0;
    PaError active = Pa_IsStreamActive(s->stream_out);
    while (active == 1 && !s->stream_ended.load()) {
        long sleep_ms = LOOK_INTERVAL_MS;
        if (s->controls.stop.load() && stop_fade_done(s, &stop_seen, &sleep_ms))
            break;
        NoiseChoice wanted;
        if (!s->controls.stop.load() && choice_changed(s, &wanted)) {
            const int switched = switch_stream(s, wanted);
            if (switched != PLAY_OK)
                return switched;
        }
        doze(s, sleep_ms);
        active = Pa_IsStreamActive(s->stream_out);
    }
    if (active < 0)
        return report_audio_failure(s, "\nplay_wave_file_o():  Unable to query PortAudio stream: %s\n", active,
                                    PLAY_ERROR_QUERY_STREAM);
    return PLAY_OK;
}

// After STOP whatever the device still holds is dropped at once; otherwise
// the stream has ended by itself and stopping it loses nothing.
static int stop_noise_stream(PlaySession *s)
{
    const PaError rc = s->controls.stop.load() ? Pa_AbortStream(s->stream_out) : Pa_StopStream(s->stream_out);
    if (rc != paNoError)
        return report_audio_failure(s, "\nplay_wave_file_o():  Unable to stop PortAudio stream: %s\n", rc,
                                    PLAY_ERROR_STOP_STREAM);
    return PLAY_OK;
}

// STOP before the stream started: the rate endless noise would have
// played at, for its line.
static void note_unstarted_rate(PlaySession *s)
{
    if (playing_choice(s).noise == NOISE_FILE)
        return;
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo *info = device != paNoDevice ? Pa_GetDeviceInfo(device) : nullptr;
    s->PA_data.sample_rate = endless_rate(s, info != nullptr ? info->defaultSampleRate : 0.0);
}

static int play_noise_file(PlaySession *s)
{
    int result = load_and_initialise(s);
    if (result == PLAY_OK && s->controls.stop.load()) {
        note_unstarted_rate(s);
        return PLAY_OK;  // STOP during the load: nothing to start
    }
    if (result == PLAY_OK)
        result = start_noise_stream(s, true);
    if (result != PLAY_OK)
        return result;
    const int waited = wait_for_stream(s);
    const int stopped = stop_noise_stream(s);
    return stopped != PLAY_OK ? stopped : waited;
}

// The one release path, in the order of acquisition reversed: the stream,
// the audio library, the decoder, then (once the line is out, see
// run_play_session) the file and the buffer. Each call's failure is reported
// only when nothing failed before it; a call that has failed is not made
// again.
static int release_audio_and_decoder(PlaySession *s, int result)
{
    if (s->stream_out != nullptr) {
        const PaError rc = Pa_CloseStream(s->stream_out);
        s->stream_out = nullptr;
        if (rc != paNoError && result == PLAY_OK)
            result = report_audio_failure(s, "\nplay_wave_file_o():  PortAudio stream close failed: %s\n", rc,
                                          PLAY_ERROR_CLOSE_STREAM);
    }
    if (s->pa_initialised) {
        const PaError rc = Pa_Terminate();
        s->pa_initialised = false;
        if (rc != paNoError && result == PLAY_OK)
            result = report_audio_failure(s, "\nplay_wave_file_o():  PortAudio termination failed: %s\n", rc,
                                          PLAY_ERROR_TERMINATE);
    }
    s->controls.stop.store(true);  // ends a decode that is still reading
    join_decoder(s);
    return result;
}

// How it ended, decided once from what the callback and STOP left: every
// line, sentence and status after this reads the outcome.
static void classify_ending(PlaybackReport *r, int result, bool stop_asked)
{
    r->in_passes = r->repeated || r->passes > 1;
    r->result = result;
    if (result != PLAY_OK)
        r->outcome = PLAY_OUTCOME_FAILED;
    else if (stop_asked)
        r->outcome = PLAY_OUTCOME_STOPPED;
    else if (r->ending == PLAY_ENDING_TIMER)
        r->outcome = PLAY_OUTCOME_TIMER;
    else if (r->ending == PLAY_ENDING_FILE)
        r->outcome = PLAY_OUTCOME_FINISHED;
    else {
        // The stream ended by itself before the samples did: the device or
        // the sound server went away.
        r->outcome = PLAY_OUTCOME_INTERRUPTED;
        r->result = PLAY_ERROR_INTERRUPTED;
    }
}

// How the console says an ending that is not the file's own end.
static const char *ending_words(PlayOutcome outcome)
{
    switch (outcome) {
    case PLAY_OUTCOME_STOPPED:
        return "stopped";
    case PLAY_OUTCOME_TIMER:
        return "ended by the timer";
    case PLAY_OUTCOME_INTERRUPTED:
        return "interrupted";
    case PLAY_OUTCOME_FAILED:
    case PLAY_OUTCOME_FINISHED:
        break;
    }
    return nullptr;
}

// Endless noise ends only by STOP, the timer or the output going away: one
// line that names the noise and counts what was played.
static void say_endless_ending(const PlaybackReport &r)
{
    const char *what = ending_words(r.outcome);
    if (what == nullptr)
        return;
    const BandRow *row = band_row(r.choice.band);
    const std::string band = row != nullptr && row->stream_name != nullptr ? std::string(", ") + row->stream_name + "," : "";
    if (!r.stream_started) {
        say_format("\nplay_wave_file_o():  Endless %s noise%s %s before its stream started, at %u Hz\n",
                   noise_colour_name(r.choice.noise), band.c_str(), what, r.rate);
        return;
    }
    say_format("\nplay_wave_file_o():  Endless %s noise%s %s after %llu frames at %u Hz\n",
               noise_colour_name(r.choice.noise), band.c_str(), what, static_cast<unsigned long long>(r.played_all),
               r.rate);
}

// The last line, once everything is released: the outcome as the console
// says it. With Repeat on it counts the passes; without, the lines are
// those of a single pass. A failure has had its line where it failed.
static void say_ending(const PlaybackReport &r)
{
    const unsigned long long all = r.played_all;
    if (r.choice.noise != NOISE_FILE) {
        say_endless_ending(r);
        return;
    }
    const unsigned long long pass = r.passes;
    if (r.outcome == PLAY_OUTCOME_FINISHED) {
        if (r.passes > 1)
            say_format("\nplay_wave_file_o():  PortAudio finished playing %llu noise frames in %llu passes!\n", all,
                       pass);
        else
            say_format("\nplay_wave_file_o():  PortAudio finished playing %u noise frames!\n", r.played);
        return;
    }
    const char *what = ending_words(r.outcome);
    if (what == nullptr)
        return;
    if (r.in_passes)
        say_format("\nplay_wave_file_o():  Playback %s after %llu noise frames: pass %llu, %u of %u\n", what, all,
                   pass, r.played, r.total);
    else
        say_format("\nplay_wave_file_o():  Playback %s after %u of %u noise frames\n", what, r.played, r.total);
}

static void fill_report(PlaySession *s)
{
    PlaybackReport &r = s->report;
    const paTestData &data = s->PA_data;
    r.choice = playing_choice(s);
    if (data.layout != nullptr) {
        r.choice.speaker = static_cast<SpeakerPosition>(data.speaker_now.load());
        r.choice.each_in_turn = data.walking;
    }
    r.ending = static_cast<PlayEnding>(data.ending_by.load());
    r.repeated = s->controls.repeat.load();
    r.played = data.index;
    r.passes = data.pass.load();
    r.played_all = data.played.load();
    // The frames there are, once all were read; the header's while STOP
    // cut the read short.
    r.total = s->levels_ready.load() ? s->file.length : s->total.load();
    r.rate = static_cast<uint32_t>(data.sample_rate);
    r.underflows = data.underflows.load();
    r.has_levels = s->levels_ready.load();
    r.levels = s->levels;
}

void run_play_session(PlaySession *s)
{
    int result = play_noise_file(s);
    const bool stop_asked = s->controls.stop.load();
    result = release_audio_and_decoder(s, result);
    fill_report(s);
    classify_ending(&s->report, result, stop_asked);
    say_ending(s->report);
    // The buffer's pages go back to the system at a cost that grows with
    // what was decoded, which for a file hours long read whole would stand
    // between STOP and its line. Nothing after the line reads them.
    release_loaded_noise(&s->file);
    s->finished.store(true, std::memory_order_release);
}
