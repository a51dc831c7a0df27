#include "render/render_caches.h"

#include <mutex>

#include "build/source_sections.h"

namespace {
std::mutex sourceCacheMutex;
std::mutex alloyResultCacheMutex;
}  // namespace

// The caches themselves arrive with the render engine; the locks already have their order.
void EmptySourceCache()
{
    std::lock_guard<std::mutex> lock(sourceCacheMutex);
}

void EmptyAlloyResultCache()
{
    std::lock_guard<std::mutex> lock(alloyResultCacheMutex);
}

void ClearRenderCaches()
{
    ClearSourceSectionCaches();
}
