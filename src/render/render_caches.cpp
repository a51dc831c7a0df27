#include "render/render_caches.h"

#include <mutex>

#include "build/source_sections.h"

// The source cache lives with the source reader (source_cache.cpp), the Alloy result cache with
// the layer chain (layer_chain.cpp).

void ClearRenderCaches()
{
    ClearSourceSectionCaches();
}
