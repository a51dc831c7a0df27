#include "model/track_packing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "base/atomic_file.h"
#include "model/project.h"
#include "base/session_log.h"

//-----------------------------------------------------------------------------
// Lanes
//-----------------------------------------------------------------------------

namespace {

constexpr float kTouch = 0.001f;  // layers that touch within 1 ms do not overlap

float Finite(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// The occupied intervals of one lane, sorted by start, with the running largest end so that
// the fit test is a binary search instead of a scan of the whole lane.
struct Lane {
    std::vector<float> starts;
    std::vector<float> ends;
    std::vector<float> maxEnd;  // maxEnd[i]: largest end among intervals 0..i

    // Fits when every interval (a, b) has a >= e - 1 ms or b <= s + 1 ms.
    bool Fits(float s, float e) const
    {
        if (maxEnd.empty() || maxEnd.back() <= s + kTouch)
            return true;  // everything on the lane ends before the layer starts
        const float limit = e - kTouch;
        // Intervals [0, p) start before the limit; they must all end by s + 1 ms.
        const size_t p = std::lower_bound(starts.begin(), starts.end(), limit) - starts.begin();
        return p == 0 || maxEnd[p - 1] <= s + kTouch;
    }

    void Insert(float s, float e)
    {
        const size_t at = std::lower_bound(starts.begin(), starts.end(), s) - starts.begin();
        starts.insert(starts.begin() + at, s);
        ends.insert(ends.begin() + at, e);
        maxEnd.insert(maxEnd.begin() + at, 0.0f);
        for (size_t i = at; i < maxEnd.size(); i++)
            maxEnd[i] = i == 0 ? ends[i] : std::max(maxEnd[i - 1], ends[i]);
    }
};

// What the packing reads of one layer, gathered once so that sorting and fitting do not walk
// the (large) layer records again and again.
struct PackItem {
    int32_t id;  // position in the layer vector
    int32_t eventIdx;
    float start;
    float end;
    float gain;
    int16_t row;
};

PackItem MakePackItem(const Layer& layer, int32_t id)
{
    const float s = Finite(layer.startTime);
    return {id, layer.eventIdx, s, s + Finite(layer.duration), Finite(layer.layerGain), layer.packRow};
}

// Packs the given layers of one bus (items in layer order); returns the number of lanes.
int32_t PackItems(const std::vector<Event>& events, std::vector<Layer>& layers, std::vector<PackItem>& items)
{
    if (items.empty())
        return 0;

    // 1. Group by event; within a group the layers keep their index order.
    std::stable_sort(items.begin(), items.end(),
                     [](const PackItem& a, const PackItem& b) { return a.eventIdx < b.eventIdx; });
    struct EventEntry {
        int32_t eventIdx;
        bool hero;
        float earliest;
        size_t begin, end;  // range in items
    };
    std::vector<EventEntry> order;
    for (size_t i = 0; i < items.size();) {
        size_t j = i;
        float earliest = items[i].start;
        while (j < items.size() && items[j].eventIdx == items[i].eventIdx)
            earliest = std::min(earliest, items[j++].start);
        const int32_t e = items[i].eventIdx;
        const bool hero = e >= 0 && e < (int32_t)events.size() && events[e].hero != 0;
        order.push_back({e, hero, earliest, i, j});
        i = j;
    }

    // 2. Heroes first, then events with more layers here, then the earlier, then the smaller index.
    std::sort(order.begin(), order.end(), [](const EventEntry& a, const EventEntry& b) {
        if (a.hero != b.hero)
            return a.hero;
        if (a.end - a.begin != b.end - b.begin)
            return a.end - a.begin > b.end - b.begin;
        if (a.earliest != b.earliest)
            return a.earliest < b.earliest;
        return a.eventIdx < b.eventIdx;
    });

    std::vector<Lane> lanes;
    std::vector<uint8_t> taken;  // per lane: a row of the current event took it
    auto place = [&](const PackItem& item, size_t lane) {
        lanes[lane].Insert(item.start, item.end);
        layers[item.id].groupTrack = (int32_t)lane;
        layers[item.id].track = -1;
    };
    auto firstFit = [&](const PackItem& item, bool skipTaken) {
        for (size_t lane = 0; lane < lanes.size(); lane++)
            if (!(skipTaken && taken[lane]) && lanes[lane].Fits(item.start, item.end))
                return lane;
        lanes.emplace_back();
        taken.push_back(0);
        return lanes.size() - 1;
    };

    std::vector<PackItem> pinned, free;
    for (const EventEntry& entry : order) {
        // 3. Louder layers first, then earlier, then the smaller index.
        auto first = items.begin() + (ptrdiff_t)entry.begin;
        auto last = items.begin() + (ptrdiff_t)entry.end;
        std::sort(first, last, [](const PackItem& a, const PackItem& b) {
            if (a.gain != b.gain)
                return a.gain > b.gain;
            if (a.start != b.start)
                return a.start < b.start;
            return a.id < b.id;
        });
        pinned.clear();
        free.clear();
        for (auto it = first; it != last; ++it)
            (it->row >= 0 ? pinned : free).push_back(*it);
        std::stable_sort(pinned.begin(), pinned.end(), [](const PackItem& a, const PackItem& b) {
            if (a.row != b.row)
                return a.row < b.row;
            if (a.start != b.start)
                return a.start < b.start;
            return a.id < b.id;
        });

        // 4. Pinned rows of one event each keep a lane of their own; free layers go anywhere.
        std::fill(taken.begin(), taken.end(), 0);
        std::map<int32_t, size_t> rowLane;
        for (const PackItem& item : pinned) {
            size_t lane;
            auto row = rowLane.find(item.row);
            if (row != rowLane.end() && lanes[row->second].Fits(item.start, item.end)) {
                lane = row->second;
            } else {
                lane = firstFit(item, true);
                if (row == rowLane.end())
                    rowLane[item.row] = lane;
            }
            taken[lane] = 1;
            place(item, lane);
        }
        for (const PackItem& item : free)
            place(item, firstFit(item, false));
    }
    return (int32_t)lanes.size();
}

}  // namespace

int32_t PackBusLanes(const std::vector<Event>& events, std::vector<Layer>& layers, int32_t busIndex)
{
    std::vector<PackItem> items;
    for (int32_t i = 0; i < (int32_t)layers.size(); i++)
        if (layers[i].group == busIndex)
            items.push_back(MakePackItem(layers[i], i));
    return PackItems(events, layers, items);
}

//-----------------------------------------------------------------------------
// Whole project
//-----------------------------------------------------------------------------

namespace {

constexpr uint64_t kHashPrime = 0x100000001b3ull;

uint32_t MillisecondsBits(float seconds)
{
    const double ms = (double)seconds * 1000.0;
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18)
        return 0;
    return (uint32_t)(uint64_t)(int64_t)ms;
}

// The layers of one output track that can sound, by effective start.
struct TrackEntry {
    float start;  // startTime + deconOffset
    float end;    // deconOffset + startTime + duration
    int32_t id;
};
using TrackLists = std::map<int32_t, std::vector<TrackEntry>>;  // ascending tracks

bool SoundsOnTrack(const Layer& l)
{
    return l.track >= 0 && !l.muted && l.duration > 0.0f;
}

void AddToTrack(TrackLists& tracks, const Layer& l, int32_t id)
{
    tracks[l.track].push_back({Finite(l.startTime + l.deconOffset), l.deconOffset + l.startTime + l.duration, id});
}

void LogOverlaps(const std::vector<Layer>& layers, TrackLists& tracks, const char* label)
{
    int32_t overlaps = 0;
    for (auto& [track, list] : tracks) {
        std::sort(list.begin(), list.end(), [](const TrackEntry& a, const TrackEntry& b) {
            return a.start != b.start ? a.start < b.start : a.id < b.id;
        });
        for (size_t k = 1; k < list.size(); k++) {
            const float end = list[k - 1].end;
            const float laterStart = list[k].start;
            if (!(end - 0.03f > laterStart))
                continue;
            overlaps++;
            const Layer& a = layers[list[k - 1].id];
            const Layer& b = layers[list[k].id];
            if (overlaps <= 8)
                LogLine("[Layout] OVERLAP on track %d (%s): \"%s\" (event %d, bus %d) runs to %.3fs but \"%s\" "
                            "(event %d, bus %d) starts at %.3fs - %.3fs of overlap\n",
                            track, label, a.name.c_str(), a.eventIdx, a.group, end, b.name.c_str(), b.eventIdx,
                            b.group, laterStart, end - laterStart);
        }
    }
    if (overlaps > 8)
        LogLine("[Layout] \xE2\x80\xA6" "and %d more overlapping pair(s)\n", overlaps - 8);
}

}  // namespace

void RepackAllTracks(Project& project)
{
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    TrackLayout& layout = project.trackLayout;
    std::vector<Layer>& layers = project.layers;
    const int32_t eventCount = (int32_t)project.events.size();
    const int32_t busCount = std::clamp(layout.busCount, 0, (int32_t)kMaxBusses);

    // Layers are large records: each step below walks them once and keeps what it needs.
    // Re-route every layer to its event's current bus and gather each bus's share.
    std::vector<int32_t> eventBus(eventCount);
    for (int32_t e = 0; e < eventCount; e++)
        eventBus[e] = BusIndexForEvent(layout, project.events[e]);
    int32_t rerouted = 0;
    std::vector<PackItem> perBus[kMaxBusses];
    for (int32_t i = 0; i < (int32_t)layers.size(); i++) {
        Layer& layer = layers[i];
        if (layer.eventIdx >= 0 && layer.eventIdx < eventCount && eventBus[layer.eventIdx] != layer.group) {
            layer.group = eventBus[layer.eventIdx];
            rerouted++;
        }
        if (layer.group >= 0 && layer.group < busCount)
            perBus[layer.group].push_back(MakePackItem(layer, i));
    }
    if (rerouted > 0)
        LogLine("[Layout] re-routed %d block(s) whose bus had gone stale\n", rerouted);

    for (int32_t b = 0; b < busCount; b++)
        layout.busses[b].laneCount = PackItems(project.events, layers, perBus[b]);

    // Number the output tracks, gather the tracks for the overlap check and hash the layout.
    int32_t offsets[kMaxBusses];
    for (int32_t b = 0; b < busCount; b++)
        offsets[b] = BusTrackOffset(layout, b);
    TrackLists tracks;
    uint64_t h = ((uint64_t)(uint32_t)layers.size() ^ kFingerprintSeed) * kHashPrime;
    auto mix = [&](uint32_t v) {
        h ^= v;
        h *= kHashPrime;
    };
    for (int32_t i = 0; i < (int32_t)layers.size(); i++) {
        Layer& layer = layers[i];
        layer.track = (layer.group < 0 || layer.group >= busCount) ? -1 : offsets[layer.group] + layer.groupTrack;
        if (SoundsOnTrack(layer))
            AddToTrack(tracks, layer, i);
        mix((uint32_t)(layer.group + 1));
        mix((uint32_t)(layer.groupTrack + 1));
        mix(MillisecondsBits(layer.startTime));
        mix(MillisecondsBits(layer.duration));
    }
    LogOverlaps(layers, tracks, "RepackAllTracks");

    if (h != project.layoutHash) {
        project.layoutHash = h;
        // Read by the UI every frame while a build's post pass packs the tracks on its worker.
        std::atomic_ref<uint32_t>(project.layoutGeneration).fetch_add(1);
    }
}

void CountBusLanes(TrackLayout& layout, const std::vector<Layer>& layers)
{
    for (Bus& bus : layout.busses)
        bus.laneCount = 0;
    const int32_t busCount = std::clamp(layout.busCount, 0, (int32_t)kMaxBusses);
    for (const Layer& layer : layers)
        if (layer.group >= 0 && layer.group < busCount)
            layout.busses[layer.group].laneCount = std::max(layout.busses[layer.group].laneCount, layer.groupTrack + 1);
}

void ReportLaneOverlaps(const Project& project, const char* label)
{
    TrackLists tracks;
    for (int32_t i = 0; i < (int32_t)project.layers.size(); i++)
        if (SoundsOnTrack(project.layers[i]))
            AddToTrack(tracks, project.layers[i], i);
    LogOverlaps(project.layers, tracks, label);
}
