#include "model/track_packing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "app/atomic_file.h"
#include "model/project.h"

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

}  // namespace

int32_t PackBusLanes(const std::vector<Event>& events, std::vector<Layer>& layers, int32_t busIndex)
{
    // 1. The bus's layers, grouped by event, in index order.
    std::map<int32_t, std::vector<int32_t>> byEvent;
    for (int32_t i = 0; i < (int32_t)layers.size(); i++)
        if (layers[i].group == busIndex)
            byEvent[layers[i].eventIdx].push_back(i);
    if (byEvent.empty())
        return 0;

    struct EventEntry {
        int32_t eventIdx;
        bool hero;
        float earliest;
        std::vector<int32_t>* layerIds;
    };
    std::vector<EventEntry> order;
    order.reserve(byEvent.size());
    for (auto& [eventIdx, ids] : byEvent) {
        const bool valid = eventIdx >= 0 && eventIdx < (int32_t)events.size();
        float earliest = Finite(layers[ids[0]].startTime);
        for (int32_t id : ids)
            earliest = std::min(earliest, Finite(layers[id].startTime));
        order.push_back({eventIdx, valid && events[eventIdx].hero != 0, earliest, &ids});
    }

    // 2. Heroes first, then events with more layers here, then the earlier, then the smaller index.
    std::sort(order.begin(), order.end(), [](const EventEntry& a, const EventEntry& b) {
        if (a.hero != b.hero)
            return a.hero;
        if (a.layerIds->size() != b.layerIds->size())
            return a.layerIds->size() > b.layerIds->size();
        if (a.earliest != b.earliest)
            return a.earliest < b.earliest;
        return a.eventIdx < b.eventIdx;
    });

    std::vector<Lane> lanes;
    auto place = [&](int32_t id, size_t lane) {
        const float s = Finite(layers[id].startTime);
        lanes[lane].Insert(s, s + Finite(layers[id].duration));
        layers[id].groupTrack = (int32_t)lane;
        layers[id].track = -1;
    };
    auto firstFit = [&](int32_t id, const std::set<size_t>* excluded) {
        const float s = Finite(layers[id].startTime);
        const float e = s + Finite(layers[id].duration);
        for (size_t lane = 0; lane < lanes.size(); lane++)
            if ((!excluded || !excluded->count(lane)) && lanes[lane].Fits(s, e))
                return lane;
        lanes.emplace_back();
        return lanes.size() - 1;
    };

    for (EventEntry& entry : order) {
        // 3. Louder layers first, then earlier, then the smaller index.
        std::vector<int32_t>& ids = *entry.layerIds;
        std::sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
            const Layer& la = layers[a];
            const Layer& lb = layers[b];
            if (Finite(la.layerGain) != Finite(lb.layerGain))
                return Finite(la.layerGain) > Finite(lb.layerGain);
            if (Finite(la.startTime) != Finite(lb.startTime))
                return Finite(la.startTime) < Finite(lb.startTime);
            return a < b;
        });
        std::vector<int32_t> pinned, free;
        for (int32_t id : ids)
            (layers[id].packRow >= 0 ? pinned : free).push_back(id);
        std::stable_sort(pinned.begin(), pinned.end(), [&](int32_t a, int32_t b) {
            const Layer& la = layers[a];
            const Layer& lb = layers[b];
            if (la.packRow != lb.packRow)
                return la.packRow < lb.packRow;
            if (Finite(la.startTime) != Finite(lb.startTime))
                return Finite(la.startTime) < Finite(lb.startTime);
            return a < b;
        });

        // 4. Pinned rows of one event each keep a lane of their own; free layers go anywhere.
        std::map<int32_t, size_t> rowLane;
        std::set<size_t> taken;
        for (int32_t id : pinned) {
            const Layer& layer = layers[id];
            const float s = Finite(layer.startTime);
            const float e = s + Finite(layer.duration);
            size_t lane;
            auto row = rowLane.find(layer.packRow);
            if (row != rowLane.end() && lanes[row->second].Fits(s, e)) {
                lane = row->second;
            } else {
                lane = firstFit(id, &taken);
                if (row == rowLane.end())
                    rowLane[layer.packRow] = lane;
            }
            taken.insert(lane);
            place(id, lane);
        }
        for (int32_t id : free)
            place(id, firstFit(id, nullptr));
    }
    return (int32_t)lanes.size();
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

uint64_t HashPackedLayout(const std::vector<Layer>& layers)
{
    uint64_t h = ((uint64_t)(uint32_t)layers.size() ^ kFingerprintSeed) * kHashPrime;
    auto mix = [&](uint32_t v) {
        h ^= v;
        h *= kHashPrime;
    };
    for (const Layer& layer : layers) {
        mix((uint32_t)(layer.group + 1));
        mix((uint32_t)(layer.groupTrack + 1));
        mix(MillisecondsBits(layer.startTime));
        mix(MillisecondsBits(layer.duration));
    }
    return h;
}

}  // namespace

void RepackAllTracks(Project& project)
{
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    TrackLayout& layout = project.trackLayout;
    std::vector<Layer>& layers = project.layers;
    const int32_t eventCount = (int32_t)project.events.size();

    int32_t rerouted = 0;
    for (Layer& layer : layers) {
        if (layer.eventIdx < 0 || layer.eventIdx >= eventCount)
            continue;
        const int32_t bus = BusIndexForEvent(layout, project.events[layer.eventIdx]);
        if (bus != layer.group) {
            layer.group = bus;
            rerouted++;
        }
    }
    if (rerouted > 0)
        std::printf("[Layout] re-routed %d block(s) whose bus had gone stale\n", rerouted);

    const int32_t busCount = std::clamp(layout.busCount, 0, (int32_t)kMaxBusses);
    for (int32_t b = 0; b < busCount; b++)
        layout.busses[b].laneCount = PackBusLanes(project.events, layers, b);

    int32_t offsets[kMaxBusses];
    for (int32_t b = 0; b < busCount; b++)
        offsets[b] = BusTrackOffset(layout, b);
    for (Layer& layer : layers)
        layer.track = (layer.group < 0 || layer.group >= busCount) ? -1 : offsets[layer.group] + layer.groupTrack;

    ReportLaneOverlaps(project, "RepackAllTracks");

    const uint64_t h = HashPackedLayout(layers);
    if (h != project.layoutHash) {
        project.layoutHash = h;
        project.layoutGeneration++;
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
    const std::vector<Layer>& layers = project.layers;
    // (track, effective start, index) of every layer that can sound.
    std::vector<std::tuple<int32_t, float, int32_t>> placed;
    placed.reserve(layers.size());
    for (int32_t i = 0; i < (int32_t)layers.size(); i++) {
        const Layer& l = layers[i];
        if (l.track < 0 || l.muted || !(l.duration > 0.0f))
            continue;
        placed.emplace_back(l.track, Finite(l.startTime + l.deconOffset), i);
    }
    std::sort(placed.begin(), placed.end());

    int32_t overlaps = 0;
    for (size_t k = 1; k < placed.size(); k++) {
        const auto& [track, laterStart, later] = placed[k];
        const auto& [prevTrack, earlierStart, earlier] = placed[k - 1];
        if (track != prevTrack)
            continue;
        const Layer& a = layers[earlier];
        const Layer& b = layers[later];
        const float end = a.deconOffset + a.startTime + a.duration;
        if (!(end - 0.03f > laterStart))
            continue;
        overlaps++;
        if (overlaps <= 8)
            std::printf("[Layout] OVERLAP on track %d (%s): \"%s\" (event %d, bus %d) runs to %.3fs but \"%s\" "
                        "(event %d, bus %d) starts at %.3fs - %.3fs of overlap\n",
                        track, label, a.name.c_str(), a.eventIdx, a.group, end, b.name.c_str(), b.eventIdx,
                        b.group, laterStart, end - laterStart);
    }
    if (overlaps > 8)
        std::printf("[Layout] \xE2\x80\xA6" "and %d more overlapping pair(s)\n", overlaps - 8);
}
