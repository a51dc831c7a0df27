#include "platform/heap_settings.h"

#include "base/parallel_parts.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

void ConfigureAudioHeap()
{
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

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
    if (!AdviseWholeHugePages(data, bytes, start, length)) return;
    // The pages are brought in side by side: their first writes (the zeroing, and on a virtual
    // machine the host's own first touch) otherwise all fall on the one thread that fills them.
    const size_t pages = length / kHugePage;
    const size_t parts = std::min<size_t>(pages, static_cast<size_t>(UsableCoreCount()));
    if (parts < 2) return;
    char* const first = static_cast<char*>(start);
    RunParallelParts(parts, [&](size_t part) {
        const size_t from = pages * part / parts, to = pages * (part + 1) / parts;
        madvise(first + from * kHugePage, (to - from) * kHugePage, MADV_POPULATE_WRITE);  // refused on old kernels: the writes fault them in
    });
}
