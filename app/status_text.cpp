/*
 * Turns noise choices, playback progress, file probes, reports and measured levels into finished
 * sentences in the user's language. Small helpers format times, levels, frequencies and folder
 * names through printed, and the describe functions fit those pieces into translated formats.
 * describe_where builds the band and speaker part, describe_noise puts the noise's name before it,
 * and the sentences that name a noise build on that pair. describe_played takes the end of
 * playback: failures are worded there, other outcomes go on to describe_finished. No state is kept
 * between calls, but gettext and printf read the process locale, so it has to be set before the
 * first sentence is made.
 */
#include "status_text.h"

#include "speakers.h"

#include <glib.h>
#include <glib/gi18n.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

// Formatted into a string as long as it needs to be: folder names have no
// limit, and a cut inside a multibyte character would empty the label.
static std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));

static std::string printed(const char *format, ...)
{
    // Callers pass c_str() of temporaries. Those live until the end of the calling expression, and
    // the text is copied out before this returns, so nothing dangles.
    va_list args;
    va_start(args, format);
    gchar *text = g_strdup_vprintf(format, args);
    va_end(args);
    // A null result becomes an empty string, because std::string must not be built from a null
    // pointer.
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// A folder as the user's file manager shows it: names that are not UTF-8
// would otherwise empty the label for screen readers.
static std::string shown(const std::string &folder)
{
    // GLib returns a newly allocated UTF-8 string that is for display only: bytes it cannot
    // convert are replaced, so the result must not be used to open the folder.
    gchar *name = g_filename_display_name(folder.c_str());
    std::string result = name;
    g_free(name);
    return result;
}

std::string format_clock(uint64_t frames, uint32_t rate)
{
    // Whole seconds, rounded down, and a rate of 0 gives 0:00 instead of a division by zero. At
    // 44100, 4013099 frames are one short of 91 seconds and read 1:30.
    const uint64_t seconds = rate > 0 ? frames / rate : 0;
    // Minutes are not wrapped at 60: 75 minutes read 75:00. The casts match %llu, since uint64_t
    // is plain unsigned long on some platforms.
    return printed("%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                   static_cast<unsigned long long>(seconds % 60));
}

std::string format_duration(uint64_t frames, uint32_t rate)
{
    // Divides just as format_clock does, so both agree on the second at which the hour is reached.
    const uint64_t seconds = rate > 0 ? frames / rate : 0;
    if (seconds < 3600)
        return format_clock(frames, rate);
    // 3725 seconds give 3725 / 3600 = 1, 3725 / 60 % 60 = 2 and 3725 % 60 = 5, so 1:02:05. Just
    // below the hour it is 59:59.
    return printed("%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                   static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
}

std::string format_position(uint64_t played, uint64_t total, uint32_t rate)
{
    // Both halves use format_clock, so they keep the same form beyond an hour: 5:00 / 75:00.
    return format_clock(played, rate) + " / " + format_clock(total, rate);
}

std::string describe_noise(const NoiseChoice &choice)
{
    // The table holds the untranslated text; _() looks it up at each call, so the language is the
    // one in force when the sentence is made.
    const ColourRow *row = colour_row(choice.noise);
    std::string text = row != nullptr ? _(row->label) : "";
    if (row != nullptr && row->note != nullptr)
        text += ", " + std::string(_(row->note));
    // No separator is added here, because describe_where starts its text with one or returns
    // nothing.
    return text + describe_where(choice);
}

static std::string frequency(double hz);

std::string describe_band(const BandRow &row)
{
    // fraction tells what kind of band the row is: 1 an octave, 3 a third-octave. Both are named
    // from their nominal frequency, so the number follows the locale: 1250 Hz with fraction 3
    // gives "1.25 kHz third-octave".
    if (row.fraction == 1)
        return printed(_("%s octave"), frequency(row.nominal_hz).c_str());
    if (row.fraction == 3)
        return printed(_("%s third-octave"), frequency(row.nominal_hz).c_str());
    // Other rows have no frequency to build a name from and use the table's own label.
    return _(row.label);
}

std::string describe_band_series(int fraction)
{
    // Only 1 selects octaves; other values get the third-octave heading.
    return fraction == 1 ? _("Octave bands") : _("Third-octave bands");
}

std::string describe_where(const NoiseChoice &choice)
{
    // Each part carries its own leading comma and space, so a part that is left out leaves no
    // stray separator. Callers rely on this: describe_noise appends the result as it is, and
    // describe_playing cuts off the first two bytes. Keep that separator two bytes long and
    // untranslated.
    const BandRow *band = band_row(choice.band);
    const LayoutRow *layout = layout_row(choice.speakers);
    std::string text;
    // Octaves and third-octaves are named by describe_band. Other bands speak only if they have a
    // where_label; without one they add nothing, which is how a plain choice can end up as an
    // empty string.
    if (band != nullptr && band->fraction != 0)
        text += ", " + describe_band(*band);
    else if (band != nullptr && band->where_label != nullptr)
        text += ", " + std::string(_(band->where_label));
    if (layout != nullptr && layout->where_label != nullptr)
        text += ", " + std::string(_(layout->where_label));
    const SpeakerRow *speaker = speaker_row(layout, choice.speaker);
    // The turn wins over a single chosen speaker, so the two are never named together. It counts
    // only in a layout that plays one speaker at a time; elsewhere a set each_in_turn is ignored.
    if (choice.each_in_turn && one_speaker_layout(choice.speakers))
        text += ", " + std::string(_("each speaker in turn"));
    else if (speaker != nullptr)
        text += std::string(", ") + _(speaker->label);
    // The note is given for the turn as well as for the LFE chosen alone, and it comes last
    // because its brackets have no leading comma.
    if (one_speaker_layout(choice.speakers) && (choice.each_in_turn || choice.speaker == POSITION_LFE))
        text += " (" + std::string(_("the LFE plays the subwoofer band, 20 – 80 Hz")) + ")";
    return text;
}

std::string describe_position(const PlaybackProgress &p)
{
    // Endless noise has no length: the time it has played.
    if (p.choice.noise != NOISE_FILE) {
        // Endless noise can run for hours, hence format_duration and not format_clock.
        const std::string elapsed = format_duration(p.played, p.rate);
        return p.running && p.paused ? printed(_("Paused: %s"), elapsed.c_str()) : elapsed;
    }
    const std::string time = format_position(p.played, p.total, p.rate);
    // A pass above 1 stays named after Repeat is switched off, and Repeat alone names pass 1 while
    // running. Once playback has ended, a single pass shows only its time, even with Repeat on.
    const bool passes = p.pass > 1 || (p.running && p.repeat);
    // paused counts only together with running, so a flag left over from ended playback does not
    // show as a pause.
    if (passes && p.running && p.paused)
        return printed(_("Pass %llu, paused: %s"), static_cast<unsigned long long>(p.pass), time.c_str());
    if (passes)
        return printed(_("Pass %llu: %s"), static_cast<unsigned long long>(p.pass), time.c_str());
    if (p.running && p.paused)
        return printed(_("Paused: %s"), time.c_str());
    return time;
}

static std::string clock_of_seconds(double seconds)
{
    // Rounded to milliseconds first, then treated as frames at a rate of 1000. A length computed
    // as 2.9999999 becomes 3000 and reads 0:03; plain truncation would give 0:02. The value must
    // not be negative, which describe_start checks before calling.
    return format_clock(static_cast<uint64_t>(std::llround(seconds * 1000.0)), 1000);
}

// "+2.0 dBFS", "−20.0 dBFS" (with a true minus sign), in the locale's
// numbers; silence has no level in dB.
static std::string dbfs(double db)
{
    // Silence arrives as minus infinity, which printf would write as "inf".
    if (!std::isfinite(db))
        return _("silent");
    // Values that print as 0.0 are set to zero first, so that no minus sign stands before them:
    // -0.04 gives +0.0, while -0.06 gives −0.1.
    const double shown_db = std::fabs(db) < 0.05 ? 0.0 : db;
    return printed(_("%s%.1f dBFS"), shown_db < 0.0 ? "\u2212" : "+", std::fabs(shown_db));
}

// A mean square as calibration meters also read it, in dB AES: a full-scale
// sine is 0 dB there, so a level is its RMS in dBFS plus 10 log10(2).
static std::string aes(double rms_db)
{
    // 10 log10(2) is about 3.01, so -20 dBFS reads −17.0 dB AES. There is no wording for silence
    // here; describe_saved and describe_exported test for a finite RMS before they call this.
    const double db = rms_db + 10.0 * std::log10(2.0);
    const double shown_db = std::fabs(db) < 0.05 ? 0.0 : db;
    return printed(_("%s%.1f dB AES"), shown_db < 0.0 ? "\u2212" : "+", std::fabs(shown_db));
}

// A library's reason inside a sentence of ours, which brings its own period.
static std::string reason_of(const std::string &reason)
{
    // Strips a whole run of trailing periods and spaces, so "Bad header. " becomes "Bad header"
    // and the sentence around it does not end in two periods. An empty reason stays empty.
    std::string text = reason;
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string describe_start(const std::string &folder, const NoiseFileProbe &probe)
{
    const std::string where = shown(folder);
    // Cases that return give their own sentence; a missing file breaks out to the one after the
    // switch, as would a kind not listed here.
    switch (probe.kind) {
    case NOISE_FILE_PLAYABLE:
        // A negative length is not printed: the sentence leaves it out.
        if (probe.seconds < 0.0)
            return printed(_("%s in %s is ready to play."), NOISE_FILE_NAME, where.c_str());
        return printed(_("%s in %s is ready to play, %s long."), NOISE_FILE_NAME, where.c_str(),
                       clock_of_seconds(probe.seconds).c_str());
    case NOISE_FILE_MISSING:
        break;
    case NOISE_FILE_NOT_REGULAR:
        // A folder is told apart from other things that are not regular files, because only it
        // cannot be replaced by GenNoise.
        if (probe.is_directory)
            return printed(_("%s in %s is a folder, not a noise file. GenNoise cannot replace it."), NOISE_FILE_NAME,
                           where.c_str());
        return printed(_("%s in %s is not a regular file. GenNoise replaces it with a new noise file."),
                       NOISE_FILE_NAME, where.c_str());
    case NOISE_FILE_UNREADABLE:
        // g_strerror returns a UTF-8 string that GLib owns, so it is not freed.
        return printed(_("%s in %s cannot be read: %s. GenNoise replaces it with a new noise file."), NOISE_FILE_NAME,
                       where.c_str(), g_strerror(probe.error_number));
    case NOISE_FILE_NOT_SOUND:
        return printed(_("%s in %s is not a sound file that can be read: %s. GenNoise replaces it with a new noise "
                         "file."),
                       NOISE_FILE_NAME, where.c_str(), reason_of(probe.reason).c_str());
    case NOISE_FILE_CHANNELS:
        return printed(_("%s in %s has %d channels; only a one-channel file can be played. GenNoise replaces it "
                         "with a new noise file."),
                       NOISE_FILE_NAME, where.c_str(), probe.channels);
    }
    return printed(_("No noise file yet in %s. GenNoise makes one."), where.c_str());
}

std::string describe_saving(void)
{
    return _("Saving\u2026");
}

std::string describe_saved(const std::string &folder, uint64_t samples, const NoiseLevels &levels)
{
    // Without a finite RMS there is no figure in dB AES to give, so the bracket is dropped and
    // dbfs says "silent".
    if (!std::isfinite(levels.rms_db))
        return printed(_("Saved %s in %s: %s long, RMS %s, peak %s."), NOISE_FILE_NAME, shown(folder).c_str(),
                       format_clock(samples, 44100).c_str(), dbfs(levels.rms_db).c_str(),
                       dbfs(levels.peak_db).c_str());
    // The length assumes 44100 samples a second: 13230000 samples give 300 seconds, or 5:00. A
    // different rate for the saved file would have to be changed here and in the silent sentence
    // above.
    return printed(_("Saved %s in %s: %s long, RMS %s (%s), peak %s."), NOISE_FILE_NAME, shown(folder).c_str(),
                   format_clock(samples, 44100).c_str(), dbfs(levels.rms_db).c_str(), aes(levels.rms_db).c_str(),
                   dbfs(levels.peak_db).c_str());
}

static std::string failed_step(NoiseWriteStep step)
{
    // These are sentence openings without a period, since describe_save_failure continues them
    // with the folder and the system's reason.
    switch (step) {
    case WRITE_STEP_CREATE: return _("Could not create the new noise file");
    case WRITE_STEP_WRITE: return _("Could not write the new noise file");
    case WRITE_STEP_SYNC: return _("Could not put the new noise file on disk");
    case WRITE_STEP_CLOSE: return _("Could not finish the new noise file");
    case WRITE_STEP_REPLACE: return _("Could not put the new noise file in place");
    case WRITE_STEP_NONE: break;
    }
    return _("Could not save the noise file");
}

std::string describe_save_failure(const std::string &folder, const NoiseWriteReport &report, bool previous_kept)
{
    // With previous_kept false the sentence says that there was no earlier file, not that one was
    // lost. The window passes previous_existed for it.
    return printed(_("%s in %s: %s. %s"), failed_step(report.step).c_str(), shown(folder).c_str(),
                   g_strerror(report.error_number),
                   previous_kept ? _("The previous file is unchanged.") : _("There was no previous file."));
}

// "25 Hz", "1.6 kHz", "16 kHz", in the locale's numbers.
static std::string frequency(double hz)
{
    // %g drops trailing zeros, so one format serves whole and broken numbers: 31.5 gives "31.5
    // Hz", 1000 gives "1 kHz" and 1250 gives "1.25 kHz".
    if (hz < 1000.0)
        return printed(_("%g Hz"), hz);
    return printed(_("%g kHz"), hz / 1000.0);
}

// A number of dB with a true minus sign, in the locale's numbers.
static std::string signed_number(double value, int decimals)
{
    // The digits are made without a sign, and the minus is added only if something other than zero
    // is left after rounding. With two decimals, -0.004 scales to 0.4, rounds to 0 and gives
    // "0.00"; -0.006 scales to 0.6, rounds to 1 and gives "−0.01".
    std::string text = printed("%.*f", decimals, std::fabs(value));
    if (value < 0 && std::round(std::fabs(value) * std::pow(10.0, decimals)) != 0)
        text = "\u2212" + text;
    return text;
}

std::string describe_shape(const double *gains_db)
{
    std::string text;
    // gains_db must hold SHAPE_BANDS values, with each index matching the same index in
    // SHAPE_CENTRES_HZ.
    for (int i = 0; i < SHAPE_BANDS; ++i) {
        // An exact comparison is enough, as half-dB steps have exact binary values; a negative
        // zero is skipped too.
        if (gains_db[i] == 0)
            continue;
        // The sliders' half-dB steps, with a true minus sign.
        std::string gain = printed("%g", std::fabs(gains_db[i]));
        gain = (gains_db[i] < 0 ? "\u2212" : "+") + gain;
        // The separator goes before each entry but the first, and is translated because lists are
        // not joined the same way in every language.
        if (!text.empty())
            text += _(", ");
        text += printed(_("%s dB at %s"), gain.c_str(), frequency(SHAPE_CENTRES_HZ[i]).c_str());
    }
    return text.empty() ? std::string(_("flat")) : text;
}

std::string describe_spectrum(const NoisePortrait &p)
{
    // One speaker's noise is measured, and a new choice of speakers is not
    // measured again: naming the speakers of the moment it was measured
    // would leave the picture saying "wide stereo" after Both was chosen.
    NoiseChoice pictured = p.choice;
    pictured.speakers = SPEAKERS_BOTH;
    // One band (a third-octave) has no slope to speak of.
    const bool fitted = p.measured && p.fit_from_hz != p.fit_to_hz;
    // For shaped noise the slope is left out and the gains are listed in its place; the deviation
    // follows only if there was a fit.
    if (p.measured && p.shaped) {
        const std::string shaped = printed(_("%s, shaped: %s"), describe_noise(pictured).c_str(),
                                           describe_shape(p.shaping.shape_db).c_str());
        if (!fitted)
            return shaped;
        return printed(_("%s; within %s dB"), shaped.c_str(), printed("%.1f", p.fit.worst_deviation_db).c_str());
    }
    // Not yet measured, or measured in one band only: the name is all there is to say.
    if (!fitted)
        return describe_noise(pictured);
    // Two decimals for the slope and one for the deviation. The deviation is a distance either
    // way, so it is printed without a sign.
    return printed(_("%s: %s dB per octave from %s to %s, within %s dB"), describe_noise(pictured).c_str(),
                   signed_number(p.fit.slope_db_per_octave, 2).c_str(), frequency(p.fit_from_hz).c_str(),
                   frequency(p.fit_to_hz).c_str(), printed("%.1f", p.fit.worst_deviation_db).c_str());
}

std::string describe_playing(const NoiseChoice &choice)
{
    // The file is called by its file name, with band and speakers in brackets; endless noise goes
    // by the name describe_noise gives it.
    if (choice.noise != NOISE_FILE)
        return printed(_("Playing %s..."), describe_noise(choice).c_str());
    const std::string where = describe_where(choice);
    // substr(2) removes the comma and space that describe_where puts first, so ", wide stereo"
    // appears as "(wide stereo)". The test for empty must stay, since substr throws when the start
    // lies beyond the end.
    if (!where.empty())
        return printed(_("Playing %s (%s)..."), NOISE_FILE_NAME, where.substr(2).c_str());
    return printed(_("Playing %s..."), NOISE_FILE_NAME);
}

std::string describe_inhibit_reason(const NoiseChoice &choice)
{
    return printed(_("Playing %s"), describe_noise(choice).c_str());
}

std::string describe_paused(const PlaybackProgress &p)
{
    if (p.choice.noise != NOISE_FILE)
        return printed(_("Paused at %s of %s."), format_duration(p.played, p.rate).c_str(),
                       describe_noise(p.choice).c_str());
    // Unlike describe_position, this does not ask whether playback is running: Repeat alone is
    // enough to name the pass.
    if (p.pass > 1 || p.repeat)
        return printed(_("Paused in pass %llu at %s of %s."), static_cast<unsigned long long>(p.pass), format_clock(p.played, p.rate).c_str(),
                       format_clock(p.total, p.rate).c_str());
    return printed(_("Paused at %s of %s."), format_clock(p.played, p.rate).c_str(),
                   format_clock(p.total, p.rate).c_str());
}

std::string describe_stopping(void)
{
    return _("Stopping...");
}

std::string describe_not_answering(void)
{
    return _("The sound server does not answer. Playback ends as soon as it does; PLAY waits until then, GenNoise "
             "works meanwhile.");
}

static std::string describe_endless_finished(const PlaybackReport &r)
{
    // Endless noise has no position in a whole, so the sentences use played_all, the time over the
    // entire playback.
    const std::string noise = describe_noise(r.choice);
    const std::string played = format_duration(r.played_all, r.rate);
    switch (r.outcome) {
    case PLAY_OUTCOME_TIMER:
        return printed(_("The sleep timer ended playback after %s of noise."), played.c_str());
    case PLAY_OUTCOME_INTERRUPTED:
        return printed(_("Playback of %s was interrupted after %s: the sound output went away."), noise.c_str(),
                       played.c_str());
    // Covers a stop by the user and whatever else is not named above. Failures do not get this
    // far, as describe_played keeps them.
    default:
        return printed(_("Stopped %s after %s."), noise.c_str(), played.c_str());
    }
}

static std::string describe_finished(const PlaybackReport &r)
{
    if (r.choice.noise != NOISE_FILE)
        return describe_endless_finished(r);
    // The same count in the type %llu expects; r.passes itself goes to ngettext to choose the
    // plural form.
    const unsigned long long passes = r.passes;
    switch (r.outcome) {
    case PLAY_OUTCOME_STOPPED:
        // in_passes decides, not the count, so a stop during the first of several passes can still
        // name pass 1. played is the position within the pass, whereas played_all adds up the
        // passes.
        if (r.in_passes)
            return printed(_("Stopped in pass %llu at %s of %s."), passes, format_clock(r.played, r.rate).c_str(),
                           format_clock(r.total, r.rate).c_str());
        return printed(_("Stopped at %s of %s."), format_clock(r.played, r.rate).c_str(),
                       format_clock(r.total, r.rate).c_str());
    case PLAY_OUTCOME_TIMER:
        return printed(_("The sleep timer ended playback after %s of noise."),
                       format_duration(r.played_all, r.rate).c_str());
    case PLAY_OUTCOME_INTERRUPTED:
        return printed(_("Playback was interrupted at %s of %s: the sound output went away."),
                       format_clock(r.played, r.rate).c_str(), format_clock(r.total, r.rate).c_str());
    // A playback that reached its end is worded after the switch. FAILED is listed only to
    // complete the cases, since describe_played does not pass it on.
    case PLAY_OUTCOME_FINISHED:
    case PLAY_OUTCOME_FAILED:
        break;
    }
    // ngettext is needed even though the count is at least 2 here, because some languages use
    // different forms for 2 and for 5.
    if (r.passes > 1)
        return printed(ngettext("Played %llu pass of noise to the end, %s in all.",
                                "Played %llu passes of noise to the end, %s in all.", r.passes),
                       passes, format_duration(r.played_all, r.rate).c_str());
    return printed(_("Played %s of noise to the end."), format_clock(r.played, r.rate).c_str());
}

static const char *layout_label_of(NoiseSpeakers speakers)
{
    const LayoutRow *layout = layout_row(speakers);
    // The caller does not own this pointer and must not free it: it is a translation, the table's
    // own text or a literal.
    return layout != nullptr ? _(layout->label) : "";
}

std::string describe_played(const std::string &folder, const PlaybackReport &r)
{
    const std::string where = shown(folder);
    // The outcome is looked at first: result, open_errno and reason are read only when playback
    // failed.
    if (r.outcome != PLAY_OUTCOME_FAILED)
        return describe_finished(r);
    switch (r.result) {
    case PLAY_ERROR_OPEN_FILE:
        // The order matters. ENOENT and EINVAL have sentences of their own, other error numbers
        // use the system's words, and 0 means that there is no system error to quote, so the
        // reason in the report explains why the content could not be read.
        if (r.open_errno == ENOENT)
            return printed(_("There is no %s in %s to play. GenNoise makes one."), NOISE_FILE_NAME, where.c_str());
        if (r.open_errno == EINVAL)
            return printed(_("%s in %s cannot be played: it is not a regular file."), NOISE_FILE_NAME, where.c_str());
        if (r.open_errno != 0)
            return printed(_("%s in %s cannot be played: %s."), NOISE_FILE_NAME, where.c_str(),
                           g_strerror(r.open_errno));
        return printed(_("%s in %s is not a sound file that can be read: %s."), NOISE_FILE_NAME, where.c_str(),
                       reason_of(r.reason).c_str());
    case PLAY_ERROR_NO_DEVICE:
        return _("No sound output device was found. Connect one or start the sound server, then press PLAY again.");
    case PLAY_ERROR_DEVICE_INFO:
        return _("The sound output device gives no information about itself. Connect another or restart the sound "
                 "server, then press PLAY again.");
    case PLAY_ERROR_CHANNELS:
        return printed(_("%s has %d channels; only a one-channel file can be played."), NOISE_FILE_NAME, r.channels);
    case PLAY_ERROR_ALLOCATE:
        return printed(_("There is not enough memory to load %s."), NOISE_FILE_NAME);
    // The plural form follows the channel count. A negative count is taken as 0 for that choice,
    // since as an unsigned long it would become a huge number.
    case PLAY_ERROR_SPEAKERS:
        return printed(ngettext("The sound output takes only %d channel, too few for %s: nothing was played. "
                                "Speakers are back on Both.",
                                "The sound output takes only %d channels, too few for %s: nothing was played. "
                                "Speakers are back on Both.",
                                static_cast<unsigned long>(r.channels > 0 ? r.channels : 0)),
                       r.channels, layout_label_of(r.choice.speakers));
    case PLAY_ERROR_THREAD:
        return printed(_("Playback could not start: %s."), reason_of(r.reason).c_str());
    case PLAY_ERROR_BUSY:
        return _("Playback is already running.");
    default:
        return printed(_("The sound system failed: %s."), reason_of(r.reason).c_str());
    }
}

std::string describe_exporting(const ExportRequest &request)
{
    // The name is freed only after printed has copied it into text.
    gchar *name = g_filename_display_name(request.path.c_str());
    const std::string text = printed(_("Saving %s as %s..."), describe_noise(request.choice).c_str(), name);
    g_free(name);
    return text;
}

std::string describe_exported(const ExportRequest &request, const ExportReport &report)
{
    gchar *name = g_filename_display_name(request.path.c_str());
    std::string text;
    // Three endings, with success split by whether there is a finite RMS. The name is used in each
    // of them, so it is freed once, at the very end.
    if (report.result == EXPORT_OK && !std::isfinite(report.rms_dbfs))
        text = printed(_("Saved %s as %s: %s long, RMS %s, peak %s."), describe_noise(request.choice).c_str(), name,
                       format_duration(report.frames, report.rate).c_str(), dbfs(report.rms_dbfs).c_str(),
                       dbfs(report.peak_dbfs).c_str());
    else if (report.result == EXPORT_OK)
        text = printed(_("Saved %s as %s: %s long, RMS %s (%s), peak %s."), describe_noise(request.choice).c_str(),
                       name, format_duration(report.frames, report.rate).c_str(), dbfs(report.rms_dbfs).c_str(),
                       aes(report.rms_dbfs).c_str(), dbfs(report.peak_dbfs).c_str());
    else if (report.result == EXPORT_CANCELLED)
        text = printed(_("Saving %s was cancelled; nothing was written."), name);
    else
        text = printed(_("%s could not be saved (%s): %s. Nothing was written; an earlier file of that name is "
                         "unchanged."),
                       name, report.step.c_str(), report.reason.c_str());
    // As the command line says it: a file that clips is no faithful copy.
    if (report.result == EXPORT_OK && report.clipped > 0)
        text += " " + printed(ngettext("%s sample was clipped at full scale.", "%s samples were clipped at full scale.",
                                       static_cast<unsigned long>(report.clipped)),
                              printed("%'llu", static_cast<unsigned long long>(report.clipped)).c_str());
    g_free(name);
    return text;
}

std::string describe_heard(const NoiseLevels &levels, double level_db)
{
    // No samples, or a peak without a finite level, means silence. This also keeps infinities out
    // of the sums below.
    if (levels.count == 0 || !std::isfinite(levels.peak_db))
        return _("Heard as silence");
    // A gain in dB is simply added. Noise at -20 dBFS with the level at -6 is heard at −26.0 dBFS,
    // or −23.0 dB AES.
    std::string text = printed(_("Heard at %s RMS (%s), peaks %s"), dbfs(levels.rms_db + level_db).c_str(),
                               aes(levels.rms_db + level_db).c_str(), dbfs(levels.peak_db + level_db).c_str());
    // The share is a fraction of 1, hence the factors of 100 below; 0 adds nothing to the
    // sentence.
    const double share = share_beyond_full_scale(levels, level_db);
    // Never "0 %" for a handful of samples that do clip, nor a share
    // rounded up to the tenth it does not reach.
    if (share > 0.0 && share * 100.0 < 0.05) {
        // The 0.1 is passed as an argument so that it gets the locale's decimal sign.
        text += printed(_("; peaks clip: < %g %% of samples beyond full scale"), 0.1);
    } else if (share > 0.0) {
        // Tenths are kept below 1 %; from there on whole percents are enough: a share of 0.0234
        // gives 2 %.
        const double percent = share * 100.0 < 1.0 ? std::ceil(share * 1000.0) / 10.0 : std::round(share * 100.0);
        text += printed(_("; peaks clip: %g %% of samples beyond full scale"), percent);
    }
    return text;
}

std::string describe_timer_left(int64_t frames_left, uint32_t rate)
{
    // A negative count stands for no timer, and the empty text clears the label.
    if (frames_left < 0)
        return "";
    // Rounded up: "0:00 left" only once it has ended.
    const uint64_t frames = static_cast<uint64_t>(frames_left) + (rate > 0 ? rate - 1 : 0);
    // Adding rate - 1 before the division rounds up. At 48000, one frame left becomes 48000 and
    // reads 0:01, while none left becomes 47999 and reads 0:00.
    return printed(_("%s left"), format_duration(frames, rate).c_str());
}
