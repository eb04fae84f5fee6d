/*
 * Takes one export from the file dialog to its report. start_save_as shows the dialog and returns;
 * answered fills a SaveJob from the reply and gives it to a worker, which renders in work; done
 * then tells the listeners and frees the job. The pointer running is set before CHANGE_EXPORTING
 * is told and cleared before CHANGE_EXPORTED, and through it cancel_save_as and save_as_fraction
 * reach the job's progress.
 */
#include "save_as.h"

#include "handback.h"
#include "noise.h"

#include <glib/gi18n.h>

#include <cstdlib>
#include <string>

namespace {

// The lengths offered, in minutes; 10 is the default, 720 (12 hours) the most.
const char *const MINUTES[] = {"1", "5", "10", "30", "60", "120", "240", "480", "720", nullptr};
// Paired by position with MINUTES: a length added to one list needs its label at the same index in
// the other. N_ only marks the text; translated() looks it up when the dialog is built.
const char *const MINUTE_LABELS[] = {N_("1 min"), N_("5 min"), N_("10 min"), N_("30 min"), N_("1 hour"),
                                     N_("2 hours"), N_("4 hours"), N_("8 hours"), N_("12 hours"), nullptr};
const char *const FORMATS[] = {"auto", "flac", "wav16", "wav24", "float", nullptr};
const char *const FORMAT_LABELS[] = {N_("As the name says (.flac: FLAC, .wav: WAV 24-bit)"), N_("FLAC 24-bit"),
                                     N_("WAV 16-bit"), N_("WAV 24-bit"), N_("WAV 32-bit float"), nullptr};

// Made in answered and deleted in done. Listeners are handed pointers into it, so they must copy
// what they want to keep beyond the call.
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

// The state is cleared before the listeners are told, so they find the export over; the delete
// comes last because the change points into the job.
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

// out needs room for the closing null too; sizing it with G_N_ELEMENTS of the label array counts
// that entry.
const char **translated(const char *const *labels, const char **out)
{
    int i = 0;
    for (; labels[i] != nullptr; ++i)
        out[i] = _(labels[i]);
    out[i] = nullptr;
    return out;
}

void answered(GtkNativeDialog *dialog, gint response, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gchar *path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(chooser) : nullptr;
    // Cancel leaves path null, and a dialog answered while another export runs is dropped, so
    // running is not overwritten.
    if (path != nullptr && running == nullptr) {
        SaveJob *job = new SaveJob;
        job->program = p;
        ExportRequest &r = job->request;
        r.path = path;
        r.choice = p->state.settings.choice;
        r.level_db = p->state.settings.level_db;
        const char *minutes = gtk_file_chooser_get_choice(chooser, "minutes");
        r.minutes = minutes != nullptr ? std::atof(minutes) : EXPORT_DEFAULT_MINUTES;
        r.minutes_given = true;
        const char *format = gtk_file_chooser_get_choice(chooser, "format");
        if (format == nullptr || !parse_export_format(format, &r.format))
            r.format = export_format_for_path(path);
        r.noise_file = NOISE_FILE_NAME;
        job->progress.frames_total = 0;
        running = job;
        p->state.exporting = true;
        Change change;
        change.kind = CHANGE_EXPORTING;
        change.export_request = &job->request;
        program_tell(p, change);
        // Told before the worker starts, so CHANGE_EXPORTING precedes CHANGE_EXPORTED. If no
        // worker starts, the render runs right here and blocks until it ends. Either way done
        // frees the job, so it must not be touched after this.
        if (!start_work(work, done, job)) {
            work(job);
            hand_back(done, job);
        }
    }
    g_free(path);
    // Drops the reference start_save_as got from creating the dialog; a native dialog is not
    // destroyed along with its parent.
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
    gtk_file_chooser_set_current_name(chooser, p->state.settings.choice.noise == NOISE_FILE ? "pink-noise.flac"
                                      : p->state.settings.choice.noise == NOISE_BROWN ? "brown-noise.flac"
                                      : p->state.settings.choice.noise == NOISE_WHITE ? "white-noise.flac"
                                                                                      : "pink-noise-endless.flac");
    const char *minute_labels[G_N_ELEMENTS(MINUTE_LABELS)];
    const char *format_labels[G_N_ELEMENTS(FORMAT_LABELS)];
    gtk_file_chooser_add_choice(chooser, "minutes", _("Length"), const_cast<const char **>(MINUTES),
                                translated(MINUTE_LABELS, minute_labels));
    gtk_file_chooser_set_choice(chooser, "minutes", "10");
    gtk_file_chooser_add_choice(chooser, "format", _("Format"), const_cast<const char **>(FORMATS),
                                translated(FORMAT_LABELS, format_labels));
    gtk_file_chooser_set_choice(chooser, "format", "auto");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(answered), p);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void cancel_save_as(Program *p)
{
    (void)p;
    // Only raises a flag: the job stays in running until done clears it.
    if (running != nullptr)
        running->progress.cancel.store(true);
}

double save_as_fraction(const Program *p)
{
    (void)p;
    if (running == nullptr)
        return 0.0;
    // The total is read only once some frames are done; until then the answer is 0. For example,
    // 132300 of 26460000 frames give 0.005.
    const uint64_t done = running->progress.frames_done.load();
    const uint64_t total = done > 0 ? running->progress.frames_total : 0;
    return total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
}
