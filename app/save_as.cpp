#include "save_as.h"

#include "handback.h"
#include "noise.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The lengths offered, in minutes; 10 is the default, 720 (12 hours) the most.
const char *const MINUTES[] = {"1", "5", "10", "30", "60", "120", "240", "480", "720", nullptr};
const char *const MINUTE_LABELS[] = {N_("1 min"), N_("5 min"), N_("10 min"), N_("30 min"), N_("1 hour"),
                                     N_("2 hours"), N_("4 hours"), N_("8 hours"), N_("12 hours"), nullptr};
// The Format choice: as the name says, then a format per row.
const char AS_THE_NAME_SAYS[] = "auto";
const char AS_THE_NAME_SAYS_LABEL[] = N_("As the name says (.flac: FLAC, .wav: WAV 24-bit)");

struct SaveJob {
    Program *program = nullptr;
    ExportRequest request;
    ExportProgress progress;
    ExportReport report;
};

// The one export under way, read by the window's progress bar.
SaveJob *running = nullptr;

void work(void *data)
{
    SaveJob *job = static_cast<SaveJob *>(data);
    job->report = render_export(job->request, &job->progress);
}

void done(void *data)
{
    SaveJob *job = static_cast<SaveJob *>(data);
    Program *p = job->program;
    running = nullptr;
    p->state.exporting = false;
    Change change;
    change.kind = CHANGE_EXPORTED;
    change.exported = &job->report;
    change.export_request = &job->request;
    program_tell(p, change);
    delete job;
}

const char **translated(const char *const *labels, const char **out)
{
    int i = 0;
    for (; labels[i] != nullptr; ++i)
        out[i] = _(labels[i]);
    out[i] = nullptr;
    return out;
}

// Save As's first name for the noise: its row's, as FLAC.
std::string first_name(NoiseColour colour)
{
    const ColourRow *row = colour_row(colour);
    return std::string(row != nullptr ? row->save_name : "noise") + format_row(EXPORT_FLAC24)->extension;
}

void answered(GtkNativeDialog *dialog, gint response, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gchar *path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(chooser) : nullptr;
    if (path != nullptr && running == nullptr) {
        SaveJob *job = new SaveJob;
        job->program = p;
        ExportRequest &r = job->request;
        r.path = path;
        r.choice = p->state.settings.choice;
        r.level_db = p->state.settings.level_db;
        // The slope and the shape as they play; the drift stays out of a
        // saved file.
        r.slope_db = p->state.settings.slope_db;
        std::copy(p->state.settings.shape_db, p->state.settings.shape_db + SHAPE_BANDS, r.shape_db);
        const char *minutes = gtk_file_chooser_get_choice(chooser, "minutes");
        r.minutes = minutes != nullptr ? std::atof(minutes) : EXPORT_DEFAULT_MINUTES;
        r.minutes_given = true;
        const char *format = gtk_file_chooser_get_choice(chooser, "format");
        const bool named = format != nullptr && parse_export_format(format, &r.format);
        r.noise_file = NOISE_FILE_NAME;
        if (!named && !export_format_of_name(path, &r.format)) {
            // Refused as the command line refuses it, and said in the status
            // line; nothing is written.
            job->report.result = EXPORT_ERROR_REQUEST;
            job->report.step = EXPORT_STEP_REQUEST;
            job->report.reason = export_extension_refusal(path);
            done(job);
            g_free(path);
            g_object_unref(dialog);
            return;
        }
        job->progress.frames_total = 0;
        running = job;
        p->state.exporting = true;
        Change change;
        change.kind = CHANGE_EXPORTING;
        change.export_request = &job->request;
        program_tell(p, change);
        if (!start_work(work, done, job)) {
            work(job);
            hand_back(done, job);
        }
    }
    g_free(path);
    g_object_unref(dialog);
}

}  // namespace

void start_save_as(Program *p, GtkWindow *parent)
{
    GtkFileChooserNative *dialog = gtk_file_chooser_native_new(_("Save the Noise As"), parent,
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, _("_Save"),
                                                               _("_Cancel"));
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, p->state.folder.c_str());
    gtk_file_chooser_set_current_name(chooser, first_name(p->state.settings.choice.noise).c_str());
    const char *minute_labels[G_N_ELEMENTS(MINUTE_LABELS)];
    gtk_file_chooser_add_choice(chooser, "minutes", _("Length"), const_cast<const char **>(MINUTES),
                                translated(MINUTE_LABELS, minute_labels));
    gtk_file_chooser_set_choice(chooser, "minutes", "10");
    std::vector<const char *> formats = {AS_THE_NAME_SAYS}, format_labels = {_(AS_THE_NAME_SAYS_LABEL)};
    for (const FormatRow &row : format_rows()) {
        formats.push_back(row.word);
        format_labels.push_back(_(row.label));
    }
    formats.push_back(nullptr);
    format_labels.push_back(nullptr);
    gtk_file_chooser_add_choice(chooser, "format", _("Format"), formats.data(), format_labels.data());
    gtk_file_chooser_set_choice(chooser, "format", AS_THE_NAME_SAYS);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(answered), p);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void cancel_save_as(Program *p)
{
    (void)p;
    if (running != nullptr)
        running->progress.cancel.store(true);
}

double save_as_fraction(const Program *p)
{
    (void)p;
    if (running == nullptr)
        return 0.0;
    const uint64_t done = running->progress.frames_done.load();
    const uint64_t total = done > 0 ? running->progress.frames_total : 0;
    return total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
}
