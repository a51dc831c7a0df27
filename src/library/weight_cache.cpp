/*
 * Gathers the weights of the enabled libraries into one ascending list and finds ranks in it by
 * binary search, so WeightRank relies on the order SortedLibraryWeights leaves.
 */
#include "library/weight_cache.h"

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

float WeightRank(const std::vector<float>& sorted, float w)
{
    if (sorted.size() < kMinWeightsForRank) return std::clamp(w, 0.0f, 1.0f);
    const size_t at = size_t(std::lower_bound(sorted.begin(), sorted.end(), w) - sorted.begin());
    // With 101 weights, 25 of them below w, this gives 25 / 100 = 0.25; a w above them all gives
    // 101 / 100, clamped to 1.
    return std::clamp(float(at) / float(sorted.size() - 1), 0.0f, 1.0f);
}
