#include "ui/panels/event_list_summary.h"

#include <algorithm>
#include <mutex>

#include "library/library_manager.h"
#include "library/weight_cache.h"
#include "model/app_state.h"
#include "model/project.h"

namespace {

struct SummaryKey {
    size_t events = 0;
    size_t layers = 0;
    uint32_t muteGeneration = 0;
    uint32_t buildGeneration = 0;
    size_t weights = 0;
    uint32_t layoutGeneration = 0;
    bool valid = false;
    bool operator==(const SummaryKey&) const = default;
};

SummaryKey lastKey;

// Whether the order is still sorted by time. Events are large records, so every time read is a
// cache miss; reading a few events ahead lets those misses overlap.
bool OrderHolds(const std::vector<int32_t>& order, const std::vector<Event>& events)
{
    constexpr size_t kAhead = 64;
    const size_t n = order.size();
    for (size_t k = 1; k < n; ++k) {
        if (k + kAhead < n) __builtin_prefetch(&events[size_t(order[k + kAhead])].time);
        if (events[size_t(order[k])].time < events[size_t(order[k - 1])].time) return false;
    }
    return true;
}

}  // namespace

int32_t PickSwatchValues(const std::vector<float>& sorted, float out[5])
{
    const size_t n = sorted.size();
    if (n <= 5) {
        for (size_t i = 0; i < n; ++i) out[i] = sorted[i];
        return int32_t(n);
    }
    const size_t at[5] = {0, n / 4, n / 2, 3 * n / 4, n - 1};
    for (int i = 0; i < 5; ++i) out[i] = sorted[at[i]];
    return 5;
}

void RefreshEventListSummary(AppState& state, const std::vector<Event>& events, std::vector<Layer>& layers,
                             LibraryManager& manager, uint32_t muteGeneration)
{
    // The display order: dragging events on the timeline changes times without changing the
    // count, so the order is checked every frame and sorted only when it no longer holds.
    std::vector<int32_t>& order = state.eventDisplayOrder;
    const auto byTime = [&](int32_t a, int32_t b) { return events[size_t(a)].time < events[size_t(b)].time; };
    if (order.size() != events.size()) {
        order.resize(events.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
        std::sort(order.begin(), order.end(), byTime);
    } else if (!OrderHolds(order, events)) {
        std::sort(order.begin(), order.end(), byTime);
    }

    const std::vector<float>& weights = SortedLibraryWeights(manager);
    SummaryKey key{events.size(), layers.size(), muteGeneration, activeProject.buildGeneration.load(), weights.size(), activeProject.layoutGeneration,
                   true};
    if (key == lastKey && state.eventLayerCount.size() == events.size()) return;
    std::unique_lock<std::recursive_mutex> lock(activeProject.layersLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // A build holds the layers: keep the last counts, sized to the events.
        state.eventLayerCount.resize(events.size(), 0);
        state.eventSwatchCount.resize(events.size(), 0);
        state.eventWeightSwatches.resize(events.size() * 5, 0.0f);
        return;
    }
    lastKey = key;
    const size_t n = events.size();
    state.eventLayerCount.assign(n, 0);
    state.eventSwatchCount.assign(n, 0);
    state.eventWeightSwatches.assign(n * 5, 0.0f);
    std::vector<std::vector<float>> values(n);
    for (const Layer& layer : layers) {
        if (layer.eventIdx < 0 || size_t(layer.eventIdx) >= n) continue;
        state.eventLayerCount[size_t(layer.eventIdx)]++;
        if (layer.muted) continue;
        const float v = layer.srcW < 0.0f ? layer.weight
                        : weights.size() >= kMinWeightsForRank ? WeightRank(weights, layer.srcW)
                                                               : layer.srcW;
        values[size_t(layer.eventIdx)].push_back(v);
    }
    for (size_t e = 0; e < n; ++e) {
        std::vector<float>& v = values[e];
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        state.eventSwatchCount[e] = PickSwatchValues(v, &state.eventWeightSwatches[e * 5]);
    }
}
