#include "ui/panels/event_summaries.h"

#include <algorithm>
#include <numeric>

#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/timeline/library_percentile.h"

void UpdateEventLayerSummaries(AppState& state, const std::vector<Event>& events, const std::vector<Layer>& layers,
                               LibraryManager& manager, uint32_t layerEditCount)
{
    const size_t n = events.size();
    state.eventListOrder.resize(n);
    std::iota(state.eventListOrder.begin(), state.eventListOrder.end(), 0);
    std::sort(state.eventListOrder.begin(), state.eventListOrder.end(),
              [&](int32_t a, int32_t b) { return events[size_t(a)].time < events[size_t(b)].time; });

    const int64_t key[3] = {int64_t(n), int64_t(layers.size()), int64_t(layerEditCount)};
    if (std::equal(key, key + 3, state.summaryKey)) return;
    std::copy(key, key + 3, state.summaryKey);

    state.eventLayerCounts.assign(n, 0);
    state.eventWeightQuantileCounts.assign(n, 0);
    state.eventWeightQuantiles.assign(n, std::array<float, 5>{});
    std::vector<std::vector<float>> values(n);
    for (const Layer& layer : layers) {
        if (layer.eventIdx < 0 || size_t(layer.eventIdx) >= n) continue;
        const size_t e = size_t(layer.eventIdx);
        state.eventLayerCounts[e]++;
        if (layer.muted) continue;
        values[e].push_back(layer.srcW >= 0.0f ? LibraryValuePercentile(manager, layer.srcW) : layer.weight);
    }
    for (size_t e = 0; e < n; e++) {
        std::vector<float>& v = values[e];
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        const size_t count = v.size();
        std::array<float, 5>& out = state.eventWeightQuantiles[e];
        if (count <= 5) {
            std::copy(v.begin(), v.end(), out.begin());
            state.eventWeightQuantileCounts[e] = int32_t(count);
        } else {
            const size_t at[5] = {0, count / 4, count / 2, 3 * count / 4, count - 1};
            for (int i = 0; i < 5; i++) out[size_t(i)] = v[at[i]];
            state.eventWeightQuantileCounts[e] = 5;
        }
    }
}

void UnbanSound(Project& project, const std::string& path)
{
    for (size_t i = project.bannedFiles.size(); i-- > 0;) {
        if (project.bannedFiles[i] != path) continue;
        project.bannedFiles.erase(project.bannedFiles.begin() + long(i));
        if (i < project.bannedFileIds.size()) project.bannedFileIds.erase(project.bannedFileIds.begin() + long(i));
    }
}
