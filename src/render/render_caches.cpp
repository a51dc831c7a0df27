#include "render/render_caches.h"

#include <mutex>

#include "build/source_sections.h"

namespace {
std::mutex alloyResultCacheMutex;
}  // namespace

// The source cache lives with the source reader (source_cache.cpp).
void EmptyAlloyResultCache()
{
    std::lock_guard<std::mutex> lock(alloyResultCacheMutex);
}

void ClearRenderCaches()
{
    ClearSourceSectionCaches();
}
