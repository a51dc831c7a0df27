/*
 * Keeps a sorted weight list inside the manager and ranks a value in it by binary search, so
 * sorting is paid for only after the dirty flag was set.
 */
#include "ui/timeline/library_percentile.h"

#include <algorithm>

#include "library/library_manager.h"

const std::vector<float>& SortedLibraryWeights(LibraryManager& manager)
{
    if (manager.weightCacheDirty) {
        manager.weightCache.clear();
        for (const SoundLibrary& library : manager.libraries) {
            if (!library.enabled) continue;
            for (const LibraryFile& file : library.files) manager.weightCache.push_back(file.weight);
        }
        std::sort(manager.weightCache.begin(), manager.weightCache.end());
        manager.weightCacheDirty = false;
    }
    return manager.weightCache;
}

float LibraryValuePercentile(LibraryManager& manager, float value)
{
    if (value < 0.0f) return value;
    const std::vector<float>& weights = SortedLibraryWeights(manager);
    if (weights.size() < 32) return value;
    const size_t below = size_t(std::lower_bound(weights.begin(), weights.end(), value) - weights.begin());
    // With 33 weights and 16 of them below the value this gives 16 / 32 = 0.5; weights equal to
    // the value do not count.
    return float(below) / float(weights.size() - 1);
}
