#include "gen_noise.h"

#include "handover.h"
#include "threads.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>

GQuark gen_noise_error_quark(void)
{
    // Made once, by whichever thread asks first: the worker, as a run fails.
    static const GQuark quark = g_quark_from_static_string("pinknoise-gen-noise-error-quark");
    return quark;
}

namespace {

// The task's data: the run asked for, and its report.
struct GenJob {
    unsigned seed = 0;
    GAsyncReadyCallback callback = nullptr;
    gpointer data = nullptr;
    GenReport report;
    bool begun = false;
    Handover handover;
};

std::atomic<bool> running{false};

// The store, the noise file and the writer's report are the program's
// only set: a started run and the waiting form take turns with them.
pthread_mutex_t work_lock = PTHREAD_MUTEX_INITIALIZER;

bool noise_file_is_there(void)
{
    struct stat info;
    return stat(NOISE_FILE_NAME, &info) == 0 && S_ISREG(info.st_mode);
}

// The work both forms share. report may be null: the waiting form's caller
// asked for the result alone, and measuring would only cost it time.
int run_gen_work(unsigned seed, GenReport *report)
{
    pthread_mutex_lock(&work_lock);
    if (report != nullptr)
        report->previous_existed = noise_file_is_there();
    const int result = save_pink_noise(seed);
    if (report != nullptr) {
        report->result = result;
        report->write = *last_noise_write();
        report->samples = noise_sample_count();
        report->levels = measure_noise_levels(lfa_pink_noise, report->samples);
    }
    pthread_mutex_unlock(&work_lock);
    return result;
}

void free_job(gpointer data)
{
    GenJob *job = static_cast<GenJob *>(data);
    // The task's last reference may go on the worker, after the main
    // thread read the report.
    take_over(&job->handover);
    delete job;
}

// On the worker, or on the caller's thread where no worker could start.
void *run_gen_task(void *data)
{
    GTask *task = static_cast<GTask *>(data);
    GenJob *job = static_cast<GenJob *>(g_task_get_task_data(task));
    take_over(&job->handover);
    const bool begun = !g_cancellable_is_cancelled(g_task_get_cancellable(task));
    job->begun = begun;
    const int result = begun ? run_gen_work(job->seed, &job->report) : GEN_OK;
    // The job is the main thread's from here on.
    let_go_of(&job->handover);
    if (!begun)
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "%s", "GenNoise was cancelled before it began");
    else if (result == GEN_OK)
        g_task_return_boolean(task, TRUE);
    else
        g_task_return_new_error(task, GEN_NOISE_ERROR, result, "%s", "the noise file could not be saved");
    g_object_unref(task);
    return nullptr;
}

// On the main context's thread: the run is over before its caller hears of
// it, so that the caller may start the next.
void ended(GObject *source, GAsyncResult *result, gpointer data)
{
    (void)data;
    GenJob *job = static_cast<GenJob *>(g_task_get_task_data(G_TASK(result)));
    take_over(&job->handover);
    running.store(false);
    if (job->callback != nullptr)
        job->callback(source, result, job->data);
    let_go_of(&job->handover);
}

}  // namespace

bool start_gen_noise(unsigned seed, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data)
{
    bool idle = false;
    if (!running.compare_exchange_strong(idle, true))
        return false;
    GenJob *job = new GenJob;
    job->seed = seed;
    job->callback = callback;
    job->data = data;
    GTask *task = g_task_new(nullptr, cancellable, ended, nullptr);
    g_task_set_task_data(task, job, free_job);
    g_task_set_source_tag(task, reinterpret_cast<gpointer>(start_gen_noise));
    // A run that was begun is reported as it ended, cancelled or not.
    g_task_set_check_cancellable(task, FALSE);
    let_go_of(&job->handover);
    // The worker's own reference, given back as it ends. GLib's thread pool
    // cannot say that it failed to start one, so the worker is started here.
    g_object_ref(task);
    pthread_t worker;
    if (start_thread(&worker, run_gen_task, task))
        pthread_detach(worker);
    else
        run_gen_task(task);
    g_object_unref(task);
    return true;
}

bool gen_noise_finish(GAsyncResult *result, GenReport *report, GError **error)
{
    g_return_val_if_fail(g_task_is_valid(result, nullptr), false);
    GenJob *job = static_cast<GenJob *>(g_task_get_task_data(G_TASK(result)));
    take_over(&job->handover);
    if (job->begun)
        *report = job->report;
    let_go_of(&job->handover);
    return g_task_propagate_boolean(G_TASK(result), error);
}

bool gen_noise_is_running(void)
{
    return running.load();
}

int genPinkNoise(void *widget, void *data)
{
    (void)widget;
    (void)data;
    // A run started meanwhile is waited for: the store is shared.
    return run_gen_work(static_cast<unsigned int>(std::time(nullptr)), nullptr);
}
