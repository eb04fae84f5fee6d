/*
 * A heap-allocated Job carries the callbacks and data from the calling thread, through a worker if
 * there is one, to an idle source on the default main context, where deliver frees it and calls
 * done.
 */
#include "handback.h"

#include "threads.h"

#include <glib.h>

#include <pthread.h>

namespace {

struct Job {
    WorkFn work = nullptr;
    WorkFn done = nullptr;
    void *data = nullptr;
    pthread_t thread{};
    bool on_thread = false;
};

gboolean deliver(gpointer pointer)
{
    Job *job = static_cast<Job *>(pointer);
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
    g_source_attach(source, g_main_context_default());
    // The context took its own reference on attaching, so the source lives on until deliver
    // returns G_SOURCE_REMOVE.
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
