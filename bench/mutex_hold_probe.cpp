#include "mutex_hold_probe.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* m);
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t* m);

namespace {

std::atomic<pthread_mutex_t*> probed{nullptr};
thread_local bool probeThread = false;
thread_local int64_t heldSinceNs = 0;
std::vector<int64_t> holdsNs;  // written by the probed thread only, reserved up front

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* m)
{
    const int r = __real_pthread_mutex_lock(m);
    if (probeThread && r == 0 && m == probed.load(std::memory_order_relaxed))
        heldSinceNs = NowNs();
    return r;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* m)
{
    if (probeThread && heldSinceNs != 0 && m == probed.load(std::memory_order_relaxed)) {
        const int64_t held = NowNs() - heldSinceNs;
        heldSinceNs = 0;
        if (holdsNs.size() < holdsNs.capacity())  // never allocates inside the wrapper
            holdsNs.push_back(held);
    }
    return __real_pthread_mutex_unlock(m);
}

void StartMutexHoldProbe(std::mutex& mutex)
{
    holdsNs.clear();
    holdsNs.reserve(1 << 20);
    heldSinceNs = 0;
    probeThread = true;
    probed.store(mutex.native_handle());
}

MutexHoldFigures StopMutexHoldProbe()
{
    probed.store(nullptr);
    probeThread = false;
    MutexHoldFigures f;
    f.holds = (int64_t)holdsNs.size();
    if (holdsNs.empty())
        return f;
    std::vector<int64_t> sorted = holdsNs;
    std::sort(sorted.begin(), sorted.end());
    f.medianNs = sorted[sorted.size() / 2];
    f.p999Ns = sorted[std::min(sorted.size() - 1, sorted.size() * 999 / 1000)];
    f.longestNs = sorted.back();
    for (int64_t h : sorted) f.totalNs += h;
    f.over50us = (int64_t)(sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), (int64_t)50000));
    return f;
}

ClockPauseFigures MeasureClockPauses(double seconds)
{
    ClockPauseFigures f;
    f.seconds = seconds;
    const int64_t start = NowNs();
    const int64_t end = start + (int64_t)(seconds * 1e9);
    int64_t prev = start;
    for (;;) {
        const int64_t t = NowNs();
        const int64_t gap = t - prev;
        prev = t;
        if (gap > 50000) f.over50us++;
        if (gap > f.longestNs) f.longestNs = gap;
        if (t >= end) break;
    }
    return f;
}
