#include "save_as.h"

#include "actions.h"
#include "handover.h"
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
    GCancellable *cancellable = g_cancellable_new();
    gulong cancel_handler = 0;
    Handover handover;
};

void free_job(gpointer data)
{
    SaveJob *job = static_cast<SaveJob *>(data);
    // The task's last reference may go on GLib's worker, after the main
    // thread read the report.
    take_over(&job->handover);
    g_cancellable_disconnect(job->cancellable, job->cancel_handler);
    g_object_unref(job->cancellable);
    delete job;
}

// The one export under way, read by the window's progress bar.
SaveJob *running = nullptr;

// The one dialog open: Save As is greyed while it is, so that no second
// dialog can answer into an export already under way.
GtkFileChooserNative *asking = nullptr;

void set_asking(Program *p, GtkFileChooserNative *dialog)
{
    asking = dialog;
    p->state.choosing_file = dialog != nullptr;
    update_actions(p);
}

// The renderer looks at a flag of its own between blocks; the cancellable
// raises it, from whichever thread cancels.
void raise_cancel(GCancellable *cancellable, gpointer data)
{
    (void)cancellable;
    static_cast<ExportProgress *>(data)->cancel.store(true);
}

void export_in_thread(GTask *task, gpointer source, gpointer data, GCancellable *cancellable)
{
    (void)source;
    (void)cancellable;
    SaveJob *job = static_cast<SaveJob *>(data);
    take_over(&job->handover);
    job->report = render_export(job->request, &job->progress);
    let_go_of(&job->handover);
    const ExportReport &r = job->report;
    if (r.result == EXPORT_OK)
        g_task_return_boolean(task, TRUE);
    else if (r.result == EXPORT_CANCELLED)
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "%s", "cancelled");
    else
        g_task_return_new_error(task, PINKNOISE_ERROR, r.result, "%s: %s", r.step.c_str(), r.reason.c_str());
}

void tell_exported(SaveJob *job)
{
    Program *p = job->program;
    running = nullptr;
    p->state.exporting = false;
    Change change;
    change.kind = CHANGE_EXPORTED;
    change.exported = &job->report;
    change.export_request = &job->request;
    program_tell(p, change);
}

// The report, kept with the job, has the words for the status line.
void exported(GObject *source, GAsyncResult *result, gpointer data)
{
    (void)source;
    (void)data;
    SaveJob *job = static_cast<SaveJob *>(g_task_get_task_data(G_TASK(result)));
    take_over(&job->handover);
    GError *error = nullptr;
    if (!g_task_propagate_boolean(G_TASK(result), &error))
        g_error_free(error);
    tell_exported(job);
    let_go_of(&job->handover);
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

// Save As's first name for the noise: its row's, as FLAC.
std::string first_name(NoiseColour colour)
{
    const ColourRow *row = colour_row(colour);
    return std::string(row != nullptr ? row->save_name : "noise") + format_row(EXPORT_FLAC24)->extension;
}

void start_export(SaveJob *job)
{
    Program *p = job->program;
    job->progress.frames_total = 0;
    running = job;
    p->state.exporting = true;
    Change change;
    change.kind = CHANGE_EXPORTING;
    change.export_request = &job->request;
    program_tell(p, change);
    job->cancel_handler = g_cancellable_connect(job->cancellable, G_CALLBACK(raise_cancel), &job->progress, nullptr);
    GTask *task = g_task_new(nullptr, job->cancellable, exported, nullptr);
    g_task_set_task_data(task, job, free_job);
    // An export that ended as Cancel came is reported as it ended.
    g_task_set_check_cancellable(task, FALSE);
    let_go_of(&job->handover);
    g_task_run_in_thread(task, export_in_thread);
    g_object_unref(task);
}

void answered(GtkNativeDialog *dialog, gint response, gpointer data)
{
    Program *p = static_cast<Program *>(data);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gchar *path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(chooser) : nullptr;
    if (path != nullptr) {
        SaveJob *job = new SaveJob;
        job->program = p;
        ExportRequest &r = job->request;
        r.path = path;
        r.choice = p->state.settings.choice;
        r.level_db = p->state.settings.level_db;
        r.turn_seconds = p->state.settings.turn_seconds;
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
            tell_exported(job);
            free_job(job);
        } else {
            start_export(job);
        }
    }
    g_free(path);
    if (GTK_FILE_CHOOSER_NATIVE(dialog) == asking)
        set_asking(p, nullptr);
    g_object_unref(dialog);
}


// GTK's own question over the file dialog ("Replace?"), if it is open.
GtkWidget *open_question(void)
{
    GtkWidget *found = nullptr;
    GList *windows = gtk_window_list_toplevels();
    for (GList *w = windows; w != nullptr; w = w->next) {
        GtkWindow *parent = gtk_window_get_transient_for(GTK_WINDOW(w->data));
        if (parent != nullptr && GTK_IS_FILE_CHOOSER_DIALOG(parent) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    }
    g_list_free(windows);
    return found;
}

}  // namespace

void start_save_as(Program *p, GtkWindow *parent)
{
    if (asking != nullptr || running != nullptr)
        return;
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
    set_asking(p, dialog);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

bool close_save_as_dialog(Program *p)
{
    GtkFileChooserNative *dialog = asking;
    if (dialog == nullptr)
        return true;
    // GTK asks its question from a loop of its own, inside the dialog's
    // handler: destroyed under it, the dialog takes the question with it,
    // and GTK then destroys the question a second time. Hidden, the question
    // counts as a No and its loop returns; the dialog is closed after.
    GtkWidget *question = g_main_depth() > 1 ? open_question() : nullptr;
    if (question != nullptr) {
        gtk_widget_hide(question);
        return false;
    }
    // Hidden, the dialog gives back its grab, which would otherwise keep
    // the window from hearing that it is to close; it answers no more.
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
    set_asking(p, nullptr);
    g_object_unref(dialog);
    return true;
}

void cancel_save_as(Program *p)
{
    (void)p;
    if (running != nullptr)
        g_cancellable_cancel(running->cancellable);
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
