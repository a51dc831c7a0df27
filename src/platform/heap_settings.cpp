#include "platform/heap_settings.h"

#include <malloc.h>
#include <sys/mman.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

void ConfigureAudioHeap()
{
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}

namespace {

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1; older kernels refuse it and only the advice holds
#endif

constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

// Never destroyed: a gathering thread may still run while the process exits.
struct Gathering {
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
};
Gathering& gathering = *new Gathering;

}  // namespace

// Advises huge pages for the whole 2 MB pages inside [data, data + bytes): advice on the ragged
// ends would reach whatever shares those pages. False where there are none or the system refuses.
static bool AdviseWholeHugePages(const void* data, size_t bytes, void*& start, size_t& length)
{
    const uintptr_t begin = (uintptr_t(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~(kHugePage - 1);
    if (!data || end <= begin) return false;
    start = reinterpret_cast<void*>(begin);
    length = size_t(end - begin);
    return madvise(start, length, MADV_HUGEPAGE) == 0;
}

void PreferHugePagesForFreshMemory(const void* data, size_t bytes)
{
    if (bytes < (size_t(4) << 20)) return;
    void* start = nullptr;
    size_t length = 0;
    AdviseWholeHugePages(data, bytes, start, length);
}

void PreferHugePages(const void* data, size_t bytes)
{
    if (!data || bytes < (size_t(16) << 20)) return;
    void* start = nullptr;
    size_t length = 0;
    if (!AdviseWholeHugePages(data, bytes, start, length)) return;  // none whole, or not offered here
    {
        std::lock_guard<std::mutex> lock(gathering.mutex);
        if (gathering.running) return;
        gathering.running = true;
    }
    // The array may be freed meanwhile: the gathering then fails or meets other memory, whose
    // contents it keeps as well.
    std::thread([start, length] {
        madvise(start, length, MADV_COLLAPSE);
        std::lock_guard<std::mutex> lock(gathering.mutex);
        gathering.running = false;
        gathering.done.notify_all();
    }).detach();
}

void WaitForHugePages()
{
    std::unique_lock<std::mutex> lock(gathering.mutex);
    gathering.done.wait(lock, [] { return !gathering.running; });
}
