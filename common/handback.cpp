#include "handback.h"

#include "threads.h"

#include <glib.h>

#include <pthread.h>

#include <atomic>

namespace {

struct Job {
    WorkFn work = nullptr;
    WorkFn done = nullptr;
    void *data = nullptr;
    pthread_t thread{};
    bool on_thread = false;
    // Set as the job is handed to the main context. GLib passes the source
    // on under locks of its own, which ThreadSanitizer cannot see; this pair
    // of a release and an acquire shows it that the job, and whatever the
    // worker wrote before, is the main thread's from then on.
    std::atomic<bool> handed{false};
};

gboolean deliver(gpointer pointer)
{
    Job *job = static_cast<Job *>(pointer);
    job->handed.load(std::memory_order_acquire);
    if (job->on_thread)
        pthread_join(job->thread, nullptr);
    const WorkFn done = job->done;
    void *data = job->data;
    delete job;
    if (done != nullptr)
        done(data);
    return G_SOURCE_REMOVE;
}

void post(Job *job)
{
    GSource *source = g_idle_source_new();
    g_source_set_name(source, "pinknoise work done");
    g_source_set_callback(source, deliver, job, nullptr);
    // After the source is made, which the main context frees once it has
    // run: the release covers it too.
    job->handed.store(true, std::memory_order_release);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void *run(void *pointer)
{
    Job *job = static_cast<Job *>(pointer);
    job->work(job->data);
    // From here on the job belongs to the main context.
    post(job);
    return nullptr;
}

}  // namespace

bool start_work(WorkFn work, WorkFn done, void *data)
{
    Job *job = new Job;
    job->work = work;
    job->done = done;
    job->data = data;
    job->on_thread = true;
    if (start_thread(&job->thread, run, job))
        return true;
    // No thread took the job over, so it is still owned here, and done is not called.
    delete job;
    return false;
}

void hand_back(WorkFn done, void *data)
{
    Job *job = new Job;
    job->done = done;
    job->data = data;
    post(job);
}
