#include "render/render_caches.h"

#include <mutex>

namespace {
std::mutex alloyResultCacheMutex;
}  // namespace

// The source cache lives with the source reader (source_cache.cpp).
void EmptyAlloyResultCache()
{
    std::lock_guard<std::mutex> lock(alloyResultCacheMutex);
}
