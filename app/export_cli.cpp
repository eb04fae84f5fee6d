/*
 * Runs an export from the command line to its exit status, with no window. The options are first
 * gathered as text, then checked and laid over the kept settings to make a request, then rendered,
 * and the outcome is told in one line. On a terminal a worker thread renders while the calling
 * thread draws the percentage; the two share one ExportRun, whose lock guards the report and the
 * finished flag. A signal handler reaches the same run through a global pointer and only asks it
 * to cancel. The status is 0 for a written file, 1 for a failure, 2 for a refused request and 128
 * plus the signal's number after a signal's cancel.
 */
#include "export_cli.h"

#include "render.h"
#include "safe_open.h"
#include "settings.h"
#include "speakers.h"
#include "threads.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Also the status when the noise file cannot be used, and for a cancel with no signal behind it.
static const int EXIT_WRITE_FAILED = 1;
// For what the checks here refuse and for what render_export itself refuses; both go through
// bad_request, so the usage text comes with it.
static const int EXIT_BAD_REQUEST = 2;

// The usage, the help, the refusal and parse_rate all draw on this table. parse_rate compares the
// text and then converts it, so a row has to be plain decimal digits.
static const char *const RATES[] = {"44100", "48000", "88200", "96000"};

// The last separator stands before the final rate: ", " and " or " give "44100, 48000, 88200 or
// 96000", while the usage passes "|" for both.
static std::string rate_words(const char *between, const char *last)
{
    return listed_rows(Rows<const char *>{RATES, sizeof RATES / sizeof RATES[0]},
                       [](const char *rate) { return rate; }, between, last);
}

// The choices' words from their rows: "[--noise file|pink|brown|white]".
static std::string usage(void)
{
    return "Usage: pinknoise --export FILE [--noise " + colour_words("|", "|") + "] [--speakers " +
           layout_words("|", "|") + "]\n                 [--band " + band_words("|", "|") +
           "] [--minutes N] [--rate " + rate_words("|", "|") + "]\n                 [--format " +
           format_words("|", "|") + "] [--level DB] [--speaker NAME] [--turn S]\n                 [--slope DB] [--shape G1,...,G10] [--drift DB]\n";
}

// A plain scan that changes nothing in argv, so it can run before any option parser;
// parse_arguments reads the same words again in earnest.
bool export_requested(int argc, char **argv)
{
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        // Words after "--" are operands, not options: "pinknoise -- --export" asks for no export.
        if (std::strcmp(argv[i], "--") == 0)
            break;
        // The 9 is the length of "--export=", so "--export=a.wav" matches and "--exporter" does
        // not.
        if (std::strcmp(argv[i], "--export") == 0 || std::strncmp(argv[i], "--export=", 9) == 0)
            return true;
    }
    return false;
}

// What the command line gave, as text; null where an option was not given.
struct ExportArguments {
    // GLib's option parser allocates these strings and free_arguments releases them. The path
    // stays in the file name encoding, the others are UTF-8. Numbers are kept as text too, so that
    // parse_number can be stricter than the parser's own conversion.
    gchar *path = nullptr;
    gchar *noise = nullptr;
    gchar *speakers = nullptr;
    gchar *band = nullptr;
    gchar *minutes = nullptr;
    gchar *rate = nullptr;
    gchar *format = nullptr;
    gchar *level = nullptr;
    gchar *speaker = nullptr;
    gchar *turn = nullptr;
    gchar *slope = nullptr;
    gchar *shape = nullptr;
    gchar *drift = nullptr;
};

// Options that were not given are null, which g_free accepts. A new field must be added to this
// list as well, or its string leaks.
static void free_arguments(ExportArguments *arguments)
{
    gchar **all[] = {&arguments->path,    &arguments->noise, &arguments->speakers, &arguments->band,
                     &arguments->minutes, &arguments->rate,  &arguments->format,   &arguments->level,
                     &arguments->speaker, &arguments->turn,  &arguments->slope,
                     &arguments->shape,   &arguments->drift};
    for (gchar **text : all) {
        g_free(*text);
        *text = nullptr;
    }
}

// The attribute has the compiler check the arguments against the format. Text from the user goes
// in through "%s", never as the format itself, since a "%" in it would be read as a conversion.
static int bad_request(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Returns the status as well as printing, so that a check can refuse and leave in one statement.
static int bad_request(const char *format, ...)
{
    std::fputs("pinknoise: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
    std::fputs(usage().c_str(), stderr);
    return EXIT_BAD_REQUEST;
}

// Decimal digits, an optional point and fraction and an optional
// exponent, with an optional sign: no blanks, no hexadecimal, no "inf".
static bool is_decimal(const char *text)
{
    const char *c = text;
    if (*c == '+' || *c == '-')
        ++c;
    const char *digits = c;
    while (g_ascii_isdigit(*c))
        ++c;
    // Digits are counted on both sides of the point, so "5." and ".5" pass, while "", "-" and "."
    // have none and fail.
    size_t count = static_cast<size_t>(c - digits);
    if (*c == '.') {
        const char *fraction = ++c;
        while (g_ascii_isdigit(*c))
            ++c;
        count += static_cast<size_t>(c - fraction);
    }
    if (count == 0)
        return false;
    if (*c == 'e' || *c == 'E') {
        ++c;
        if (*c == '+' || *c == '-')
            ++c;
        // An exponent needs a digit of its own: "1e-3" passes, "1e" and "1e+" do not.
        if (!g_ascii_isdigit(*c))
            return false;
        while (g_ascii_isdigit(*c))
            ++c;
    }
    // Anything left over refuses the text: "0x10" stops at the x, and "5 " at the blank.
    return *c == '\0';
}

// The whole text, as a decimal number written the C way whatever the locale.
static bool parse_number(const char *text, double *out)
{
    if (!is_decimal(text))
        return false;
    char *end = nullptr;
    // Cleared first because a successful conversion leaves errno as it was, and an old ERANGE
    // would refuse a good number. "1e999" has the right form but overflows, and is refused here;
    // *out is written only on success.
    errno = 0;
    const double value = g_ascii_strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

// A number on the half-dB grid within +-limit.
static bool parse_half_db(const char *text, double limit, double *out)
{
    // Doubling puts the grid on whole numbers: 2.5 becomes 5 and passes, 2.3 becomes 4.6 and
    // fails. Halves are exact in binary, so the comparison needs no tolerance.
    double value = 0;
    if (!parse_number(text, &value) || std::fabs(value) > limit || value * 2 != std::round(value * 2))
        return false;
    *out = value;
    return true;
}

// Ten such numbers, separated by commas.
static bool parse_shape(const char *text, double *out)
{
    gchar **parts = g_strsplit(text, ",", -1);
    // The count is checked before any part is read, so the loop cannot run past the end of the
    // list. An empty part, as in "1,,2", still counts as one and is then refused by parse_number.
    bool ok = g_strv_length(parts) == SHAPE_BANDS;
    // Gains are gathered here and copied out only when all of them are good, so a refused shape
    // leaves the caller's values as they were.
    double gains[SHAPE_BANDS] = {};
    for (int i = 0; ok && i < SHAPE_BANDS; ++i)
        ok = parse_half_db(g_strstrip(parts[i]), SHAPE_GAIN_LIMIT_DB, &gains[i]);
    g_strfreev(parts);
    if (ok)
        std::copy(gains, gains + SHAPE_BANDS, out);
    return ok;
}

// The spelling must be the table's own: "48000" is taken, "48000.0" and "48k" are not.
static bool parse_rate(const char *text, uint32_t *out)
{
    for (const char *rate : RATES)
        if (std::strcmp(text, rate) == 0) {
            *out = static_cast<uint32_t>(std::strtoul(rate, nullptr, 10));
            return true;
        }
    return false;
}

// The folder the file goes into must be there; the name must not be one.
static int check_destination(const char *path)
{
    if (*path == '\0')
        return bad_request("--export needs the name of the file to write");
    struct stat info;
    // A stat that fails is no error at this point: the file to write need not exist yet.
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode))
        return bad_request("'%s' is a folder; --export needs the name of a file in it", path);
    // A bare name such as "noise.wav" gives ".", so the working folder is what gets checked.
    gchar *folder = g_path_get_dirname(path);
    const bool there = stat(folder, &info) == 0;
    // info holds something of this folder only when stat succeeded, hence the test of "there"
    // first.
    const bool is_folder = there && S_ISDIR(info.st_mode);
    int status = 0;
    if (!there)
        status = bad_request("the folder '%s' does not exist", folder);
    else if (!is_folder)
        status = bad_request("'%s' is not a folder", folder);
    else if (path[std::strlen(path) - 1] == '/')
        status = bad_request("'%s' names a folder; --export needs the name of a file in it", path);
    g_free(folder);
    return status;
}

// Turns the arguments into a request, with the window's defaults where
// they say nothing. Returns 0, or the exit status of a bad request.
static int build_request(const ExportArguments &arguments, ExportRequest *request)
{
    // The destination comes first, so a bad path is refused before the settings are loaded or
    // anything is rendered.
    const int destination = check_destination(arguments.path);
    if (destination != 0)
        return destination;
    request->path = arguments.path;
    // The window's kept choice and level; without a kept noise, the endless
    // pink (the window's own default, the file, is GenNoise's to make).
    const Settings kept = load_settings();
    // The kept choice is the starting point and each option given overwrites its own part of it:
    // "--band" alone keeps the kept speakers. Later checks must therefore look at the request, not
    // at which options were given.
    request->choice = kept.choice;
    if (!kept.noise_kept)
        request->choice.noise = NOISE_PINK;
    request->level_db = kept.level_db;
    if (arguments.noise != nullptr && !parse_noise_colour(arguments.noise, &request->choice.noise))
        return bad_request("--noise must be %s, not '%s'", colour_words(", ", " or ").c_str(), arguments.noise);
    if (arguments.speakers != nullptr && !parse_noise_speakers(arguments.speakers, &request->choice.speakers))
        return bad_request("--speakers must be %s, not '%s'", layout_words(", ", " or ").c_str(),
                           arguments.speakers);
    // Needs the final layout, so it follows --speakers; --speaker comes after it, so that a
    // speaker named now is applied on top of the fitted choice.
    fit_speaker_to_layout(&request->choice);
    if (arguments.speaker != nullptr && !parse_speaker_choice(arguments.speaker, &request->choice))
        return bad_request("--speaker must be %s, not '%s'",
                           speaker_words(one_speaker_layout(request->choice.speakers)
                                             ? layout_row(request->choice.speakers)
                                             : nullptr,
                                         ", ", " or ")
                               .c_str(),
                           arguments.speaker);
    // A word can be a valid speaker and still mean nothing for the layout chosen; that is refused,
    // not ignored.
    if (arguments.speaker != nullptr && !one_speaker_layout(request->choice.speakers))
        return bad_request("--speaker names one speaker of --speakers 5.1 or 7.1");
    request->turn_seconds = kept.turn_seconds;
    if (arguments.turn != nullptr) {
        // The limits are constants in the test but plain text in the message and in the help.
        // Changing TURN_MIN_SECONDS or TURN_MAX_SECONDS means changing those words too; the same
        // goes for the minutes, the level and the drift.
        double seconds = 0;
        if (!parse_number(arguments.turn, &seconds) || !(seconds >= TURN_MIN_SECONDS) || seconds > TURN_MAX_SECONDS)
            return bad_request("--turn must be a number of seconds from 1 to 600, not '%s'", arguments.turn);
        request->turn_seconds = seconds;
    }
    if (arguments.band != nullptr && !parse_noise_band(arguments.band, &request->choice.band))
        return bad_request("--band must be %s, not '%s'", band_words(", ", " or ").c_str(), arguments.band);
    if (arguments.minutes != nullptr) {
        // Fractions are welcome, so 0.5 asks for thirty seconds; 0 itself is refused.
        double minutes = 0;
        if (!parse_number(arguments.minutes, &minutes) || !(minutes > 0) || minutes > EXPORT_MAX_MINUTES)
            return bad_request("--minutes must be a number of minutes above 0 and at most 720, not '%s'",
                               arguments.minutes);
        request->minutes = minutes;
        // Records that the length was asked for, which the number alone cannot show when it equals
        // the default.
        request->minutes_given = true;
    }
    if (arguments.rate != nullptr && !parse_rate(arguments.rate, &request->rate))
        return bad_request("--rate must be %s, not '%s'", rate_words(", ", " or ").c_str(), arguments.rate);
    // An explicit format wins: the name's extension is then not looked at, even if it says
    // something else.
    if (arguments.format != nullptr && !parse_export_format(arguments.format, &request->format))
        return bad_request("--format must be %s, not '%s'", format_words(", ", " or ").c_str(), arguments.format);
    // Without --format the name's extension chooses, and one that no format
    // has is refused rather than given a format it does not say.
    if (arguments.format == nullptr && !export_format_of_name(arguments.path, &request->format))
        return bad_request("%s; give --format, or a name that ends in one of them",
                           export_extension_refusal(arguments.path).c_str());
    if (arguments.level != nullptr) {
        double level = 0;
        if (!parse_number(arguments.level, &level) || level < EXPORT_LEVEL_MIN_DB || level > EXPORT_LEVEL_MAX_DB)
            return bad_request("--level must be a number of dB from -60 to 0, not '%s'", arguments.level);
        request->level_db = level;
    }
    // An option that does not fit the rest of the choice earns a line on stderr, not a refusal:
    // the export goes on and the status is not affected. The test uses the speakers as finally
    // settled, kept settings included.
    if (arguments.turn != nullptr && !(one_speaker_layout(request->choice.speakers) && request->choice.each_in_turn))
        std::fprintf(stderr, "pinknoise: --turn is for --speaker all, each speaker in turn\n");
    if (arguments.slope != nullptr && !parse_half_db(arguments.slope, 6.0, &request->slope_db))
        return bad_request("--slope must be a number of dB per octave from -6 to +6 in steps of 0.5, not '%s'",
                           arguments.slope);
    if (arguments.shape != nullptr && !parse_shape(arguments.shape, request->shape_db))
        return bad_request("--shape must be ten gains in dB separated by commas, for 31.5 Hz to 16 kHz, each from "
                           "-12 to +12 in steps of 0.5, not '%s'",
                           arguments.shape);
    // Unlike the slope and the shape, the drift is not held to half-dB steps: 0.3 is accepted.
    if (arguments.drift != nullptr) {
        double drift = 0;
        if (!parse_number(arguments.drift, &drift) || drift < 0 || drift > DRIFT_LIMIT_DB)
            return bad_request("--drift must be a number of dB from 0 (off) to 6, not '%s'", arguments.drift);
        request->drift_db = drift;
    }
    // This looks at the noise finally chosen, so a kept choice of the noise file brings the note
    // too, even without --noise.
    if (arguments.rate != nullptr && request->choice.noise == NOISE_FILE)
        std::fprintf(stderr, "pinknoise: the noise file keeps its own rate; --rate is for the endless noises\n");
    if (arguments.slope != nullptr && request->choice.noise != NOISE_SLOPE)
        std::fprintf(stderr, "pinknoise: --slope is for --noise slope\n");
    if ((arguments.shape != nullptr || arguments.drift != nullptr) && request->choice.noise == NOISE_FILE)
        std::fprintf(stderr, "pinknoise: the noise file is not shaped; --shape and --drift are for the endless "
                             "noises\n");
    return 0;
}

// --help's lines for the choices, from their rows: "file (GenNoise's),
// pink, brown or white".
static std::string noise_help(void)
{
    return "The noise: " + listed_rows(
                               colour_rows(),
                               [](const ColourRow &row) {
                                   return std::string(row.word) + (row.design == nullptr ? " (GenNoise's)" : "");
                               },
                               ", ", " or ");
}

static std::string speakers_help(void)
{
    return listed_rows(
        layout_rows(),
        [](const LayoutRow &row) {
            // A row with one channel reads "(1 channel)"; one with two channels and two signals
            // reads "(2 independent channels)".
            return std::string(row.word) + " (" + std::to_string(row.channels) +
                   (row.signals > 1 ? " independent" : "") + (row.channels == 1 ? " channel)" : " channels)");
        },
        ", ", " or ");
}

static std::string band_help(void)
{
    return listed_rows(
        band_rows(),
        [](const BandRow &row) {
            // A series by its ends: "octave-31.5 ... octave-16000 (31.5 Hz
            // octave ... 16 kHz octave)".
            if (row.fraction != 0 && row.id != BAND_OCTAVE_FIRST && row.id != BAND_THIRD_FIRST)
                return std::string();
            // Of the rows with a fraction only the two first ones get this far, so an id that is
            // not BAND_OCTAVE_FIRST must be BAND_THIRD_FIRST. The far end is looked up by its id,
            // so bands between the ends need no change here.
            if (row.fraction != 0) {
                const BandRow *end = band_row(row.id == BAND_OCTAVE_FIRST ? BAND_OCTAVE_LAST : BAND_THIRD_LAST);
                return std::string(row.word) + " ... " + end->word + " (" + row.stream_name + " ... " +
                       end->stream_name + ")";
            }
            return std::string(row.word) + (row.stream_name != nullptr ? std::string(" (") + row.stream_name + ")" : "");
        },
        ", ", " or ");
}

static std::string format_help(void)
{
    return format_words(", ", " or ") + "; without it the name's extension chooses (" +
           format_extensions(", ", " or ") + ")";
}

static int parse_arguments(int argc, char **argv, ExportArguments *arguments)
{
    // The option entries hold bare pointers into these strings, so they are named locals that
    // outlive the parsing; a temporary's c_str() would dangle.
    const std::string noise = noise_help(), speakers = speakers_help(), band = band_help(),
                      rates = rate_words(", ", " or ") + " (endless noises)", format = format_help(),
                      speaker = "With --speakers 5.1 or 7.1, the one speaker that plays: " +
                                speaker_words(nullptr, ", ", " or ") + "; the LFE plays 20-80 Hz";
    const GOptionEntry entries[] = {
        {"export", 0, 0, G_OPTION_ARG_FILENAME, &arguments->path, "Write the noise to FILE and exit", "FILE"},
        {"noise", 0, 0, G_OPTION_ARG_STRING, &arguments->noise, noise.c_str(), "NOISE"},
        {"speakers", 0, 0, G_OPTION_ARG_STRING, &arguments->speakers, speakers.c_str(), "SPEAKERS"},
        {"band", 0, 0, G_OPTION_ARG_STRING, &arguments->band, band.c_str(), "BAND"},
        {"minutes", 0, 0, G_OPTION_ARG_STRING, &arguments->minutes, "The length, above 0 and at most 720", "N"},
        {"rate", 0, 0, G_OPTION_ARG_STRING, &arguments->rate, rates.c_str(), "HZ"},
        {"format", 0, 0, G_OPTION_ARG_STRING, &arguments->format, format.c_str(), "FORMAT"},
        {"level", 0, 0, G_OPTION_ARG_STRING, &arguments->level, "The gain in dB, -60 to 0", "DB"},
        {"speaker", 0, 0, G_OPTION_ARG_STRING, &arguments->speaker, speaker.c_str(), "NAME"},
        {"turn", 0, 0, G_OPTION_ARG_STRING, &arguments->turn, "With --speaker all, each speaker's seconds, 1 to 600",
         "S"},
        {"slope", 0, 0, G_OPTION_ARG_STRING, &arguments->slope,
         "The sloped noise's slope in dB per octave, -6 to +6 in steps of 0.5", "DB"},
        {"shape", 0, 0, G_OPTION_ARG_STRING, &arguments->shape,
         "The octaves' gains at 31.5, 63, 125, 250, 500 Hz, 1, 2, 4, 8 and 16 kHz, each -12 to +12 dB in steps of 0.5",
         "G1,...,G10"},
        {"drift", 0, 0, G_OPTION_ARG_STRING, &arguments->drift,
         "How far each octave wanders, 0 (off) to 6 dB", "DB"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext *context = g_option_context_new("- write a noise to a file");
    g_option_context_add_main_entries(context, entries, nullptr);
    // The parser removes and frees the words it takes, which must not happen to argv itself, so it
    // works on a heap copy. The extra zeroed slot is the null that ends the list.
    gchar **words = g_new0(gchar *, argc + 1);
    for (int i = 0; i < argc; ++i)
        words[i] = g_strdup(argv[i]);
    GError *error = nullptr;
    int status = 0;
    // Recognised options are taken out of the list, so beyond the program's name only stray words
    // remain: "--export a.wav b.wav" leaves "b.wav" as words[1]. The built-in --help prints and
    // ends the process inside this call.
    if (!g_option_context_parse_strv(context, &words, &error))
        status = bad_request("%s", error->message);
    else if (g_strv_length(words) > 1)
        status = bad_request("unexpected argument '%s'", words[1]);
    else if (arguments->path == nullptr)
        status = bad_request("--export needs the name of the file to write");
    g_clear_error(&error);
    g_strfreev(words);
    g_option_context_free(context);
    return status;
}

// --- Running it ------------------------------------------------------------

// The export a signal cancels; only ever this one, while it runs.
static std::atomic<ExportProgress *> interrupted_export{nullptr};
// The type a handler may write to at any moment. report_failure reads it once the export is over,
// to make the exit status.
static volatile sig_atomic_t interrupting_signal = 0;

// A signal can arrive in the middle of anything, a held lock or a printf included, so this only
// stores values. The rendering is left to end by its own path and report EXPORT_CANCELLED.
static void cancel_on_signal(int signal_number)
{
    interrupting_signal = signal_number;
    ExportProgress *progress = interrupted_export.load();
    if (progress != nullptr)
        progress->cancel.store(true);
}

// run_export_command saves the earlier handlers by this list's index, in an array of three and
// with loops that count to three; a signal added here needs those changed too.
static const int CANCELLING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// What the rendering and the waiting thread share. The request is complete before a worker starts;
// progress is read while the worker runs. It lives on run_export_command's stack, which holds
// because run_export joins the worker before it returns.
struct ExportRun {
    ExportRequest request;
    bool to_standard_output = false;  // the file itself goes there: no progress, and the line on stderr
    ExportProgress progress;
    ExportReport report;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t ended = PTHREAD_COND_INITIALIZER;
    bool finished = false;  // under the lock
};

static void *export_worker(void *arg)
{
    ExportRun *run = static_cast<ExportRun *>(arg);
    // Rendered without the lock, so the other thread can go on drawing its line. The report and
    // the flag are then set under one lock: whoever sees finished also sees the whole report.
    ExportReport report = render_export(run->request, &run->progress);
    pthread_mutex_lock(&run->lock);
    run->report = report;
    run->finished = true;
    pthread_cond_signal(&run->ended);
    pthread_mutex_unlock(&run->lock);
    return nullptr;
}

static void show_progress(const ExportProgress &progress)
{
    // The total is read only once some frames are counted, with the acquire load ordering that
    // read after the count; until then the line says 0 %. The division cuts off: 999 of 1000
    // frames show 99, and 100 appears only at the end.
    const uint64_t done = progress.frames_done.load(std::memory_order_acquire);
    const uint64_t total = done > 0 ? progress.frames_total : 0;
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    // The carriage return draws over the last percentage. With no newline the text would stay in
    // the buffer, hence the flush.
    std::printf("\r%3d %%", percent);
    std::fflush(stdout);
}

// How often the terminal's line says how far the export is.
static const long PROGRESS_EVERY_MS = 250;

// On a terminal the export runs on a worker while this thread shows how
// far it is; elsewhere (or without a thread) it runs here, silently.
static void run_export(ExportRun *run)
{
    pthread_t worker;
    // The order matters: start_thread is asked last, so no worker is started when the output is
    // the file itself or not a terminal. If the thread cannot be had, the export still runs, on
    // this thread and without a percentage.
    if (run->to_standard_output || !isatty(STDOUT_FILENO) || !start_thread(&worker, export_worker, run)) {
        run->report = render_export(run->request, &run->progress);
        return;
    }
    pthread_mutex_lock(&run->lock);
    // The lock is let go while the line is drawn, so a slow terminal does not hold up the worker's
    // finish. The flag is tested again after relocking: the worker may have signalled meanwhile,
    // and a wait begun after that would last its full 250 ms. A timeout or a stray wake-up just
    // draws the line once more.
    while (!run->finished) {
        pthread_mutex_unlock(&run->lock);
        show_progress(run->progress);
        const int64_t until = deadline_in(PROGRESS_EVERY_MS);
        pthread_mutex_lock(&run->lock);
        if (!run->finished)
            wait_until(&run->ended, &run->lock, until);
    }
    pthread_mutex_unlock(&run->lock);
    // After the join nothing else touches the run, so the report can be read without the lock.
    pthread_join(worker, nullptr);
    // Six blanks cover the five columns of "100 %", and the closing line starts at the left edge.
    std::printf("\r      \r");
    std::fflush(stdout);
}

static std::string decimal(double value, const char *format)
{
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    // Silence has a level of minus infinity dB, so this is a value to expect. Finite ones get a
    // decimal point whatever the locale, as parse_number reads them.
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    return g_ascii_formatd(text, sizeof text, format, value);
}

static void print_written(const ExportRequest &request, const ExportReport &report, FILE *where)
{
    // 4410000 frames at 44100 Hz give "100.000 s"; a report without a rate gives 0 instead of a
    // division by zero.
    const double seconds = report.rate > 0 ? static_cast<double>(report.frames) / report.rate : 0;
    std::string clipped;
    if (report.clipped > 0)
        clipped = "; " + std::to_string(report.clipped) + " samples clipped";
    const char *speaker = speaker_choice_word(request.choice);
    const std::string speakers =
        std::string(noise_speakers_name(request.choice.speakers)) +
        (speaker != nullptr ? std::string(", speaker ") + speaker : "") +
        (speaker != nullptr && request.choice.each_in_turn ? ", " + decimal(request.turn_seconds, "%g") + " s each"
                                                           : "");
    // The LFE plays its own low band whatever band was chosen, so the line names BAND_SUB for it
    // and not the request's.
    const bool lfe = speaker != nullptr && request.choice.speaker == POSITION_LFE;
    // The sloped noise's slope, the shape and the drift, where there are any.
    std::vector<std::string> shaping;
    if (request.choice.noise == NOISE_SLOPE)
        shaping.push_back("slope " + decimal(request.slope_db, "%.1f") + " dB/oct");
    // Only what shaped the sound is told: nothing for the noise file, nothing for a flat shape
    // and, below, nothing for a drift of 0.
    if (request.choice.noise != NOISE_FILE && !shape_all_flat(request.shape_db)) {
        std::string gains = "shape ";
        for (int i = 0; i < SHAPE_BANDS; ++i)
            gains += (i == 0 ? "" : ",") + decimal(request.shape_db[i], "%.1f");
        shaping.push_back(gains);
    }
    if (request.choice.noise != NOISE_FILE && request.drift_db > 0)
        shaping.push_back("drift " + decimal(request.drift_db, "%.1f") + " dB");
    // The parts become one clause after the speakers, such as "; slope 3.0 dB/oct, drift 2.0 dB",
    // or nothing when there are none.
    std::string shaped;
    for (size_t i = 0; i < shaping.size(); ++i)
        shaped += (i == 0 ? "; " : ", ") + shaping[i];
    std::fprintf(where, "Wrote %s: %s s (%" PRIu64 " frames) at %" PRIu32 " Hz, %d channel%s, %s%s; noise %s, band %s, "
                "speakers %s%s; RMS %s dBFS, peak %s dBFS%s\n",
                request.path.c_str(), decimal(seconds, "%.3f").c_str(), report.frames, report.rate, report.channels,
                report.channels == 1 ? "" : "s", export_format_description(request.format),
                report.rf64 ? " (RF64)" : "", noise_colour_name(request.choice.noise),
                noise_band_name(lfe ? BAND_SUB : request.choice.band), speakers.c_str(), shaped.c_str(),
                decimal(report.rms_dbfs, "%.2f").c_str(), decimal(report.peak_dbfs, "%.2f").c_str(), clipped.c_str());
    // Sent out now, while run_export_command still ignores SIGPIPE; left in the buffer, the line
    // would be written after the old handling is back, and a closed pipe could then kill the
    // process.
    std::fflush(where);
}

// A step that matches none of these still gets words, so the failure line stays a whole sentence.
static const char *step_words(const std::string &step)
{
    if (step == EXPORT_STEP_CREATE)
        return "creating the file failed";
    if (step == EXPORT_STEP_ENCODE)
        return "the encoder failed";
    if (step == EXPORT_STEP_WRITE)
        return "writing failed";
    if (step == EXPORT_STEP_CLOSE)
        return "finishing the file failed";
    if (step == EXPORT_STEP_SYNC)
        return "putting it on disk failed";
    if (step == EXPORT_STEP_REPLACE)
        return "putting it in place failed";
    return "it failed";
}

static int report_failure(const ExportRequest &request, const ExportReport &report)
{
    if (report.result == EXPORT_ERROR_REQUEST)
        return bad_request("%s", report.reason.c_str());
    if (report.result == EXPORT_ERROR_SOURCE) {
        // A missing noise file is the one case with a hint at the remedy; other reasons stand
        // alone.
        std::fprintf(stderr, "pinknoise: cannot export the noise file '%s': %s%s\n", request.noise_file.c_str(),
                     report.reason.c_str(), report.error_number == ENOENT ? " (GenNoise makes it)" : "");
        return EXIT_WRITE_FAILED;
    }
    if (report.result == EXPORT_CANCELLED) {
        // Streamed output may already have gone out in part, so only the other kind can claim that
        // nothing was written. The failure lines below differ for the same reason.
        std::fprintf(stderr, report.streamed ? "pinknoise: export to '%s' cancelled\n"
                                             : "pinknoise: export to '%s' cancelled; nothing was written\n",
                     request.path.c_str());
        // The shell's convention for a process ended by a signal: 130 for SIGINT (2), 143 for
        // SIGTERM (15).
        return interrupting_signal != 0 ? 128 + interrupting_signal : EXIT_WRITE_FAILED;
    }
    if (report.streamed)
        std::fprintf(stderr, "pinknoise: export to '%s' failed, %s: %s\n", request.path.c_str(),
                     step_words(report.step), report.reason.c_str());
    else
        std::fprintf(stderr,
                     "pinknoise: export to '%s' failed, %s: %s; nothing was left behind, and an earlier file of "
                     "that name is unchanged\n",
                     request.path.c_str(), step_words(report.step), report.reason.c_str());
    return EXIT_WRITE_FAILED;
}

// Each stage runs only if the one before it returned 0, and all paths meet at the clean-up below,
// so a refused request frees its arguments too. Signal handling is left alone until there is
// something to cancel.
int run_export_command(int argc, char **argv)
{
    ExportArguments arguments;
    ExportRun run;
    int status = parse_arguments(argc, argv, &arguments);
    if (status == 0)
        status = build_request(arguments, &run.request);
    if (status == 0) {
        // A pipe closed on us costs the line, not the exit status of a file
        // already written.
        struct sigaction ignore = {};
        struct sigaction cancel = {};
        struct sigaction previous[3];
        struct sigaction previous_pipe;
        ignore.sa_handler = SIG_IGN;
        cancel.sa_handler = cancel_on_signal;
        // Interrupted system calls resume where the system allows it, so that a signal shows up as
        // the cancel flag and not as a write failing with EINTR.
        cancel.sa_flags = SA_RESTART;
        sigemptyset(&cancel.sa_mask);
        run.to_standard_output = names_standard_output(run.request.path.c_str());
        // Set before the handlers go in: a signal caught while this was null would be noted but
        // cancel nothing.
        interrupted_export.store(&run.progress);
        sigaction(SIGPIPE, &ignore, &previous_pipe);
        for (int i = 0; i < 3; ++i)
            sigaction(CANCELLING_SIGNALS[i], &cancel, &previous[i]);
        run_export(&run);
        for (int i = 2; i >= 0; --i)
            sigaction(CANCELLING_SIGNALS[i], &previous[i], nullptr);
        // Cleared only after the earlier handlers are back, and before the run it points to goes
        // out of scope.
        interrupted_export.store(nullptr);
        // The result decides, not the signal: one that came too late to cancel leaves a finished
        // export with status 0.
        status = run.report.result == EXPORT_OK ? 0 : report_failure(run.request, run.report);
        // When the file itself goes to standard output, the line must not end up inside it.
        if (status == 0)
            print_written(run.request, run.report, run.to_standard_output ? stderr : stdout);
        // Put back last, because the lines above are what may meet the closed pipe.
        sigaction(SIGPIPE, &previous_pipe, nullptr);
    }
    pthread_cond_destroy(&run.ended);
    pthread_mutex_destroy(&run.lock);
    free_arguments(&arguments);
    return status;
}
