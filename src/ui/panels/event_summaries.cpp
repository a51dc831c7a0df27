#include "ui/panels/event_summaries.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <mutex>
#include <numeric>

#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/timeline/library_percentile.h"

namespace {

constexpr size_t kAhead = 64;  // events are large records: fetch a few ahead so the misses overlap

uint64_t Mix(uint64_t h, uint64_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0x100000001b3ull;
}

struct ListSignatures {
    uint64_t all = 0;      // every event's time and folder: what the order follows
    uint64_t folders = 0;  // the folders alone: what the list's grouping follows besides the order
};

// Both hashes in one walk over the events (large records: the walk is the cost).
ListSignatures EventListSignature(const std::vector<Event>& events)
{
    uint64_t h = Mix(0xcbf29ce484222325ull, events.size());
    uint64_t f = h;
    const size_t n = events.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            __builtin_prefetch(&events[i + kAhead].time);
            __builtin_prefetch(events[i + kAhead].folder);
        }
        const Event& e = events[i];
        uint32_t timeBits;
        std::memcpy(&timeBits, &e.time, sizeof timeBits);
        // The folder's words folded into one, each turned by its position, then one mix per event.
        uint64_t words[sizeof e.folder / 8];
        std::memcpy(words, e.folder, sizeof words);
        uint64_t folder = 0;
        for (size_t k = 0; k < std::size(words); ++k) folder ^= std::rotl(words[k], int(k * 8 + 1));
        h = Mix(h, folder ^ (uint64_t(timeBits) << 32 | timeBits));
        f = Mix(f, folder);
    }
    return {h, f};
}

// Whether the order is still sorted by time.
bool OrderHolds(const std::vector<int32_t>& order, const std::vector<Event>& events)
{
    const size_t n = order.size();
    for (size_t k = 1; k < n; ++k) {
        if (k + kAhead < n) __builtin_prefetch(&events[size_t(order[k + kAhead])].time);
        if (events[size_t(order[k])].time < events[size_t(order[k - 1])].time) return false;
    }
    return true;
}

void UpdateOrder(AppState& state, const std::vector<Event>& events)
{
    const ListSignatures signature = EventListSignature(events);
    std::vector<int32_t>& order = state.eventListOrder;
    state.eventListFolderSignature = signature.folders;
    if (signature.all == state.eventListSignature && order.size() == events.size()) return;
    state.eventListSignature = signature.all;
    // Dragging events on the timeline changes times without changing the order most frames.
    const auto byTime = [&](int32_t a, int32_t b) { return events[size_t(a)].time < events[size_t(b)].time; };
    if (order.size() != events.size()) {
        order.resize(events.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), byTime);
    } else if (!OrderHolds(order, events)) {
        std::sort(order.begin(), order.end(), byTime);
    }
}

}  // namespace

void UpdateEventLayerSummaries(AppState& state, const std::vector<Event>& events, const std::vector<Layer>& layers,
                               LibraryManager& manager, uint32_t layerEditCount)
{
    UpdateOrder(state, events);

    const size_t n = events.size();
    // A build swaps the layers under their lock: even their count is read only while holding it.
    std::unique_lock<std::recursive_mutex> lock(activeProject.layersLock, std::try_to_lock);
    const int64_t key[3] = {int64_t(n), lock.owns_lock() ? int64_t(layers.size()) : -1, int64_t(layerEditCount)};
    if (lock.owns_lock() && std::equal(key, key + 3, state.summaryKey) && state.eventLayerCounts.size() == n) return;
    if (!lock.owns_lock()) {
        state.eventLayerCounts.resize(n, 0);
        state.eventWeightQuantileCounts.resize(n, 0);
        state.eventWeightQuantiles.resize(n, std::array<float, 5>{});
        return;
    }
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

    // Each event's layers as one run of indices, so its rows need no walk over all layers.
    std::vector<int32_t>& first = state.eventLayerFirst;
    first.assign(n + 1, 0);
    for (size_t e = 0; e < n; e++) first[e + 1] = first[e] + state.eventLayerCounts[e];
    state.eventLayerIndices.assign(size_t(first[n]), 0);
    std::vector<int32_t> next(first.begin(), first.end() - 1);
    for (size_t li = 0; li < layers.size(); li++) {
        const int32_t e = layers[li].eventIdx;
        if (e < 0 || size_t(e) >= n) continue;
        state.eventLayerIndices[size_t(next[size_t(e)]++)] = int32_t(li);
    }
}

uint32_t LayerEditCount(const Project& project, LibraryManager& manager)
{
    // A build's post pass bumps the layout generation on its worker (RepackAllTracks).
    const uint32_t layout = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(project.layoutGeneration)).load();
    const uint64_t parts[4] = {project.muteGeneration, project.buildGeneration.load(), layout,
                               SortedLibraryWeights(manager).size()};
    uint64_t h = 0;
    for (uint64_t v : parts) h = Mix(h, v);
    return uint32_t(h ^ (h >> 32));
}

std::span<const int32_t> EventLayerIndices(const AppState& state, int32_t e)
{
    const std::vector<int32_t>& first = state.eventLayerFirst;
    if (e < 0 || size_t(e) + 1 >= first.size()) return {};
    const int32_t a = first[size_t(e)], b = first[size_t(e) + 1];
    if (a < 0 || b < a || size_t(b) > state.eventLayerIndices.size()) return {};
    return std::span<const int32_t>(state.eventLayerIndices.data() + a, size_t(b - a));
}

void UnbanSound(Project& project, const std::string& path)
{
    for (size_t i = project.bannedFiles.size(); i-- > 0;) {
        if (project.bannedFiles[i] != path) continue;
        project.bannedFiles.erase(project.bannedFiles.begin() + long(i));
        if (i < project.bannedFileIds.size()) project.bannedFileIds.erase(project.bannedFileIds.begin() + long(i));
    }
}
