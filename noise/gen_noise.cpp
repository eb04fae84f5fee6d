#include "gen_noise.h"

#include "handback.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

namespace {

// One run at a time, so one of these.
struct GenJob {
    unsigned seed = 0;
    GenEndFn on_end = nullptr;
    void *data = nullptr;
    GenReport report;
};

GenJob job;
std::atomic<bool> running{false};

// The store, the noise file and the writer's report are the program's
// only set: a started run and the waiting form take turns with them.
std::mutex work_lock;

bool noise_file_is_there(void)
{
    struct stat info;
    return stat(NOISE_FILE_NAME, &info) == 0 && S_ISREG(info.st_mode);
}

// The work both forms share. report may be null: the waiting form's caller
// asked for the result alone, and measuring would only cost it time.
int run_gen_work(unsigned seed, GenReport *report)
{
    std::lock_guard<std::mutex> hold(work_lock);
    if (report != nullptr)
        report->previous_existed = noise_file_is_there();
    const int result = save_pink_noise(seed);
    if (report != nullptr) {
        report->result = result;
        report->write = *last_noise_write();
        report->samples = noise_sample_count();
        report->levels = measure_noise_levels(lfa_pink_noise, report->samples);
    }
    return result;
}

// On the main context's thread, the worker joined.
void deliver_end(void *unused)
{
    (void)unused;
    // Copied out first: on_end may start the next run, which reuses the job.
    const GenReport report = job.report;
    const GenEndFn on_end = job.on_end;
    void *data = job.data;
    running.store(false);
    if (on_end != nullptr)
        on_end(&report, data);
}

void gen_work(void *unused)
{
    (void)unused;
    run_gen_work(job.seed, &job.report);
}

}  // namespace

bool start_gen_noise(unsigned seed, GenEndFn on_end, void *data)
{
    bool idle = false;
    if (!running.compare_exchange_strong(idle, true))
        return false;
    job.seed = seed;
    job.on_end = on_end;
    job.data = data;
    job.report = GenReport{};
    if (!start_work(gen_work, deliver_end, nullptr)) {
        run_gen_work(seed, &job.report);
        hand_back(deliver_end, nullptr);
    }
    return true;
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
