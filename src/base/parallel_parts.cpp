#include "base/parallel_parts.h"
#include "base/session_log.h"

#include <algorithm>
#include <sched.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct PartsJob {
    const std::function<void(size_t)>* part = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    size_t finished = 0;  // under the pool mutex
    size_t users = 0;     // workers holding the job, under the pool mutex
    std::exception_ptr error;
};

struct PartsPool {
    std::mutex mutex;
    std::condition_variable work;  // a job was queued
    std::condition_variable done;  // a part of some job ended, or a worker let go of a job
    std::deque<PartsJob*> queue;
    size_t workers = 0;
};

// Runs the job's parts until none is left; returns how many this thread ran.
size_t RunClaimedParts(PartsJob& job, std::exception_ptr& error)
{
    size_t ran = 0;
    for (;;) {
        const size_t i = job.next.fetch_add(1);
        if (i >= job.count) return ran;
        try {
            (*job.part)(i);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
        ++ran;
    }
}

void FinishWorkerParts(PartsPool& pool, PartsJob& job, size_t ran, std::exception_ptr error)
{
    std::lock_guard<std::mutex> lock(pool.mutex);
    job.finished += ran;
    if (error && !job.error) job.error = error;
    --job.users;
    pool.done.notify_all();
}

void WorkerLoop(PartsPool& pool)
{
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        pool.work.wait(lock, [&] { return !pool.queue.empty(); });
        PartsJob& job = *pool.queue.front();
        if (job.next.load() >= job.count) {
            pool.queue.pop_front();  // every part is taken: the caller waits for the running ones
            continue;
        }
        ++job.users;
        lock.unlock();
        std::exception_ptr error;
        const size_t ran = RunClaimedParts(job, error);
        FinishWorkerParts(pool, job, ran, error);
        lock.lock();
    }
}

// Started on first use and kept for the life of the process (never joined: the workers only
// wait while no job is queued).
PartsPool& Pool()
{
    static PartsPool* pool = [] {
        auto* p = new PartsPool;
        // One worker per core the process may run on, beside the caller: more would only take
        // turns on those cores, each turn a switch.
        const size_t cores = static_cast<size_t>(UsableCoreCount());
        const size_t wanted = std::min<size_t>(cores - 1, 15);
        for (size_t w = 0; w < wanted; ++w) {
            try {
                std::thread(WorkerLoop, std::ref(*p)).detach();
                ++p->workers;
            } catch (const std::system_error& e) {
                LogLine("[Threads] started %zu of %zu part workers: %s\n", w, wanted, e.what());
                break;
            }
        }
        return p;
    }();
    return *pool;
}

}  // namespace


void RunParallelParts(size_t count, const std::function<void(size_t part)>& part)
{
    if (count == 0) return;
    PartsPool& pool = Pool();
    if (count == 1 || pool.workers == 0) {
        for (size_t i = 0; i < count; ++i) part(i);
        return;
    }
    PartsJob job;
    job.part = &part;
    job.count = count;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.queue.push_back(&job);
    }
    pool.work.notify_all();
    std::exception_ptr error;
    const size_t ran = RunClaimedParts(job, error);
    std::unique_lock<std::mutex> lock(pool.mutex);
    job.finished += ran;
    if (error && !job.error) job.error = error;
    // Out of the queue before it goes out of scope; workers still running parts hold users.
    const auto at = std::find(pool.queue.begin(), pool.queue.end(), &job);
    if (at != pool.queue.end()) pool.queue.erase(at);
    pool.done.wait(lock, [&] { return job.finished == job.count && job.users == 0; });
    lock.unlock();
    if (job.error) std::rethrow_exception(job.error);
}

int KnownCoreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cores < 1) cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(cores, 0);
}

int UsableCoreCount() { return std::max(KnownCoreCount(), 1); }
