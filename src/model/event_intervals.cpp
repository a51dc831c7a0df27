/*
 * Shortens layers that ring on into a stretch where no event is active. The event spans are sorted
 * and merged into blocks, the end of each block followed by a real gap is noted, and each unmuted
 * layer of a valid event is cut at the first such point it crosses. Layers are changed in place
 * and no lock is taken here. MinLayerField separately finds an event's earliest layer start.
 */
#include "model/event_intervals.h"

#include <algorithm>
#include <utility>

#include "model/project.h"

void CollectEventIntervals(Project& project)
{
    if (project.events.empty() || project.layers.empty()) return;
    std::vector<std::pair<float, float>> spans;
    spans.reserve(project.events.size());
    for (const Event& e : project.events) {
        const float start = e.time - e.syncOffset;
        spans.emplace_back(start, start + e.duration);
    }
    // The merge compares each span only with the last block, so it needs them ordered by start.
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Spans 0..2, 1..3 and 5..6 become blocks 0..3 and 5..6, with one gap starting at 3.
    std::vector<std::pair<float, float>> merged{spans.front()};
    for (size_t i = 1; i < spans.size(); ++i) {
        if (merged.back().second >= spans[i].first)
            merged.back().second = std::max(merged.back().second, spans[i].second);
        else
            merged.push_back(spans[i]);
    }
    // Pauses of 0.01 s or less do not count, and nothing is noted after the last block, so final
    // tails ring out.
    std::vector<float> gapStarts;  // in time order
    for (size_t i = 1; i < merged.size(); ++i)
        if (merged[i].first - merged[i - 1].second > 0.01f) gapStarts.push_back(merged[i - 1].second);
    if (gapStarts.empty()) return;

    for (Layer& layer : project.layers) {
        if (layer.muted || layer.eventIdx < 0 || layer.eventIdx >= (int32_t)project.events.size()) continue;
        const Event& e = project.events[layer.eventIdx];
        const float eventEnd = e.time - e.syncOffset + e.duration;
        const float start = layer.startTime, end = layer.startTime + layer.duration;
        // Only a tail is cut: the first gap that opens inside the layer and not before its own
        // event ends. The gap starts are ascending, so that is the first one past both bounds.
        auto gap = std::max(std::upper_bound(gapStarts.begin(), gapStarts.end(), start),
                            std::lower_bound(gapStarts.begin(), gapStarts.end(), eventEnd - 0.01f));
        if (gap == gapStarts.end() || !(*gap < end)) continue;
        // A layer from 1 to 5 s meeting the gap at 3 keeps 2 s, with each fade at most 0.9 s. The
        // 0.45 cap keeps the two fades from overlapping and wins over the 0.03 s minimum.
        const float length = *gap - start;
        if (length >= 0.05f) {
            layer.duration = length;
            layer.fadeIn = std::min(layer.fadeIn, 0.45f * length);
            layer.fadeOut = std::min(std::max(layer.fadeOut, 0.03f), 0.45f * length);
        } else {
            // Under 0.05 s the layer is muted and its length kept.
            layer.muted = 1;
        }
    }
}

// Returns 1e30 when the event has no usable layer. Looking up an unknown event adds an empty entry
// to the map.
float MinLayerField(std::map<int32_t, std::vector<int32_t>>& layersByEvent, const std::vector<Layer>& layers,
                    int32_t eventIdx)
{
    float earliest = 1e30f;
    for (int32_t i : layersByEvent[eventIdx])
        if (i >= 0 && i < (int32_t)layers.size()) earliest = std::min(earliest, layers[i].startTime);
    return earliest;
}
