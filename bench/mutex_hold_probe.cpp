#include "mutex_hold_probe.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* m);
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t* m);
extern "C" int __real_pthread_mutex_trylock(pthread_mutex_t* m);

namespace {

std::atomic<pthread_mutex_t*> probed{nullptr};
std::atomic<bool> probeAllThreads{false};
thread_local bool probeThread = false;
thread_local int64_t heldSinceNs = 0;
thread_local int64_t heldSinceCpuNs = 0;
// The return addresses of the lock's callers (the standard library's lock may be a call of its own).
constexpr int kSiteDepth = 5;
using Site = std::array<void*, kSiteDepth>;
thread_local Site heldSite{};
// Written by the holder of the probed mutex only (one at a time), reserved up front.
std::vector<int64_t> holdsNs;
std::vector<Site> holdSites;
std::vector<int64_t> holdsCpuNs;  // the holder's own CPU time of each hold (the machine's pauses aside)

int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* m)
{
    const bool probe =
        (probeThread || probeAllThreads.load(std::memory_order_relaxed)) && m == probed.load(std::memory_order_relaxed);
    if (probe) {
        // Read before the lock is taken, so that it does not count in the hold.
        void* frames[kSiteDepth + 1] = {};
        const int n = backtrace(frames, kSiteDepth + 1);
        heldSite.fill(nullptr);
        for (int k = 1; k < n; k++) heldSite[(size_t)k - 1] = frames[k];
    }
    const int r = __real_pthread_mutex_lock(m);
    if (probe && r == 0) {
        heldSinceCpuNs = ThreadCpuNs();
        heldSinceNs = NowNs();
    }
    return r;
}

// The probed thread's try-locks are holds like its locks (the timeline's looks copy tries the
// mutex); another thread's are not timed: the audio thread only tries it, and its holds are its
// own mix.
extern "C" int __wrap_pthread_mutex_trylock(pthread_mutex_t* m)
{
    const int r = __real_pthread_mutex_trylock(m);
    if (r == 0 && probeThread && m == probed.load(std::memory_order_relaxed)) {
        heldSite.fill(nullptr);
        heldSinceCpuNs = ThreadCpuNs();
        heldSinceNs = NowNs();
    }
    return r;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* m)
{
    if (heldSinceNs != 0 && m == probed.load(std::memory_order_relaxed)) {
        const int64_t held = NowNs() - heldSinceNs;
        heldSinceNs = 0;
        if (holdsNs.size() < holdsNs.capacity()) {  // never allocates inside the wrapper
            holdsNs.push_back(held);
            holdSites.push_back(heldSite);
            holdsCpuNs.push_back(probeThread ? 0 : ThreadCpuNs() - heldSinceCpuNs);
        }
    }
    return __real_pthread_mutex_unlock(m);
}

void StartMutexHoldProbe(std::mutex& mutex)
{
    holdsNs.clear();
    holdsNs.reserve(1 << 20);
    holdSites.clear();
    holdSites.reserve(1 << 20);
    holdsCpuNs.clear();
    holdsCpuNs.reserve(1 << 20);
    heldSinceNs = 0;
    probeThread = true;
    probed.store(mutex.native_handle());
}

void StartMutexHoldProbeAllThreads(std::mutex& mutex)
{
    StartMutexHoldProbe(mutex);
    probeThread = false;
    probeAllThreads.store(true);
}

MutexHoldFigures StopMutexHoldProbe()
{
    probed.store(nullptr);
    probeThread = false;
    probeAllThreads.store(false);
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

namespace {

// The function (and its file and line) holding the return address, past the standard library's
// inlined lock wrappers; the address itself when the program cannot be read.
std::string FunctionAt(void* address, bool& own)
{
    own = false;
    char raw[32];
    std::snprintf(raw, sizeof raw, "%p", address);
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return raw;
    char command[512];
    std::snprintf(command, sizeof command, "addr2line -f -C -i -e '%s' 0x%lx 2>/dev/null", info.dli_fname,
                  (unsigned long)((char*)address - (char*)info.dli_fbase - 1));
    FILE* pipe = popen(command, "r");
    if (!pipe) return raw;
    std::vector<std::string> lines;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines.push_back(text);
    }
    pclose(pipe);
    // Pairs of function and file:line, innermost first: the first of the program's own functions
    // names the holder, else the whole chain does.
    std::string chain;
    for (size_t k = 0; k + 1 < lines.size(); k += 2) {
        std::string fn = lines[k];
        const size_t paren = fn.find('(');
        if (paren != std::string::npos) fn = fn.substr(0, paren);
        if (fn.rfind("std::", 0) == 0 || fn.rfind("__", 0) == 0) {
            chain += (chain.empty() ? "" : " < ") + fn;
            continue;
        }
        std::string where = lines[k + 1];
        const size_t slash = where.find_last_of('/');
        if (slash != std::string::npos) where = where.substr(slash + 1);
        own = true;
        return fn + " " + where;
    }
    if (!chain.empty()) return chain + " (" + raw + ")";
    return raw;
}

// The first of the program's own functions among the lock's callers.
std::string HolderName(const Site& site)
{
    std::string first;
    for (void* address : site) {
        if (!address) break;
        bool own = false;
        const std::string name = FunctionAt((char*)address, own);
        if (own) return name;
        if (first.empty()) first = name;
    }
    return first;
}

}  // namespace

std::vector<MutexHolder> StopMutexHoldProbeByHolder()
{
    probed.store(nullptr);
    probeThread = false;
    probeAllThreads.store(false);
    std::map<Site, MutexHolder> bySite;
    for (size_t i = 0; i < holdsNs.size(); i++) {
        MutexHolder& h = bySite[holdSites[i]];
        h.holds++;
        h.totalNs += holdsNs[i];
        h.longestNs = std::max(h.longestNs, holdsNs[i]);
        h.longestCpuNs = std::max(h.longestCpuNs, holdsCpuNs[i]);
    }
    // Sites of one function and line (a lock taken in a loop, inlined twice) count as one holder.
    std::map<std::string, MutexHolder> byName;
    for (auto& [site, h] : bySite) {
        const std::string name = HolderName(site);
        MutexHolder& m = byName[name];
        m.where = name;
        m.holds += h.holds;
        m.totalNs += h.totalNs;
        m.longestNs = std::max(m.longestNs, h.longestNs);
        m.longestCpuNs = std::max(m.longestCpuNs, h.longestCpuNs);
    }
    std::vector<MutexHolder> holders;
    for (auto& [name, h] : byName) holders.push_back(h);
    std::sort(holders.begin(), holders.end(),
              [](const MutexHolder& a, const MutexHolder& b) { return a.longestNs > b.longestNs; });
    return holders;
}
