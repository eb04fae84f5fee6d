#include "status_text.h"

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

static std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));

static std::string printed(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string format_clock(uint64_t frames, uint32_t rate)
{
    const uint64_t seconds = rate > 0 ? frames / rate : 0;
    return printed("%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                   static_cast<unsigned long long>(seconds % 60));
}

std::string format_position(uint64_t played, uint64_t total, uint32_t rate)
{
    return format_clock(played, rate) + " / " + format_clock(total, rate);
}

static std::string clock_of_seconds(double seconds)
{
    return format_clock(static_cast<uint64_t>(std::llround(seconds * 1000.0)), 1000);
}

// "+2.0 dB"; silence has no level in dB.
static std::string decibels(double db)
{
    return std::isfinite(db) ? printed("%+.1f dB", db) : std::string("silent");
}

// A library's reason inside a sentence of ours, which brings its own period.
static std::string reason_of(const char *reason)
{
    std::string text = reason;
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string describe_start(const std::string &folder, double seconds)
{
    if (seconds < 0.0)
        return printed("No noise file yet in %s. GenNoise makes one.", folder.c_str());
    return printed("%s in %s is ready to play, %s long.", NOISE_FILE_NAME, folder.c_str(),
                   clock_of_seconds(seconds).c_str());
}

std::string describe_saved(const std::string &folder, uint64_t samples, const NoiseLevels &levels)
{
    return printed("Saved %s in %s: %s long, RMS %s, peak %s.", NOISE_FILE_NAME, folder.c_str(),
                   format_clock(samples, 44100).c_str(), decibels(levels.rms_db).c_str(),
                   decibels(levels.peak_db).c_str());
}

static const char *failed_step(NoiseWriteStep step)
{
    switch (step) {
    case WRITE_STEP_CREATE: return "Could not create the new noise file";
    case WRITE_STEP_WRITE: return "Could not write the new noise file";
    case WRITE_STEP_SYNC: return "Could not put the new noise file on disk";
    case WRITE_STEP_CLOSE: return "Could not finish the new noise file";
    case WRITE_STEP_REPLACE: return "Could not put the new noise file in place";
    case WRITE_STEP_NONE: break;
    }
    return "Could not save the noise file";
}

std::string describe_save_failure(const std::string &folder, const NoiseWriteReport &report, bool previous_kept)
{
    return printed("%s in %s: %s. %s", failed_step(report.step), folder.c_str(),
                   std::strerror(report.error_number),
                   previous_kept ? "The previous file is unchanged." : "There was no previous file.");
}

std::string describe_playing(void)
{
    return printed("Playing %s...", NOISE_FILE_NAME);
}

std::string describe_stopping(void)
{
    return "Stopping...";
}

std::string describe_played(const std::string &folder, const PlaybackReport &r)
{
    switch (r.result) {
    case PLAY_OK:
        if (r.stopped)
            return printed("Stopped at %s of %s.", format_clock(r.played, r.rate).c_str(),
                           format_clock(r.total, r.rate).c_str());
        return printed("Played %s of noise to the end.", format_clock(r.played, r.rate).c_str());
    case PLAY_ERROR_OPEN_FILE:
        if (r.open_errno == ENOENT)
            return printed("There is no %s in %s to play. GenNoise makes one.", NOISE_FILE_NAME, folder.c_str());
        if (r.open_errno != 0)
            return printed("%s in %s cannot be played: %s.", NOISE_FILE_NAME, folder.c_str(),
                           r.open_errno == EINVAL ? "it is not a regular file" : std::strerror(r.open_errno));
        return printed("%s in %s is not a sound file that can be read: %s.", NOISE_FILE_NAME, folder.c_str(),
                       reason_of(r.reason).c_str());
    case PLAY_ERROR_NO_DEVICE:
        return "No sound output device was found. Connect one or start the sound server, then press PLAY again.";
    case PLAY_ERROR_CHANNELS:
        return printed("%s has %d channels; only a one-channel file can be played.", NOISE_FILE_NAME, r.channels);
    case PLAY_ERROR_ALLOCATE:
        return printed("There is not enough memory to load %s.", NOISE_FILE_NAME);
    case PLAY_ERROR_INTERRUPTED:
        return printed("Playback was interrupted at %s of %s: the sound output went away.",
                       format_clock(r.played, r.rate).c_str(), format_clock(r.total, r.rate).c_str());
    default:
        return printed("The sound system failed: %s.", reason_of(r.reason).c_str());
    }
}
