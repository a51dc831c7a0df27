#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The project's bus layout: up to 16 busses, their delivery order, the id the next bus gets and
// the home bus of each shape. Bus ids (an event's groupOverride, shapeHome) are stable and never
// reused; bus indexes (a layer's group, busOrder) are positions in the busses array.

struct Event;
struct Project;

constexpr int kMaxBusses = 16;
constexpr int kMaxBusTrackGroups = 8;

// One declared group of tracks of a bus.
struct BusTrackGroup {
    int32_t n = 2;    // number of tracks
    int32_t fmt = 1;  // 0 mono, 1 stereo, 2 5.1, 3 7.1
    char label[24] = {};
    bool operator==(const BusTrackGroup&) const = default;
};

struct Bus {
    char name[32] = {};
    float targetLUFS = -24.0f;
    int32_t busId = -1;  // -1: slot not in use
    int32_t colorIdx = 0;
    BusTrackGroup trackGroups[kMaxBusTrackGroups];
    int32_t trackGroupCount = 0;
    int32_t laneCount = 0;  // derived by the packing, never stored
    bool operator==(const Bus&) const = default;
};

struct TrackLayout {
    int32_t busCount = 3;
    Bus busses[kMaxBusses];
    int32_t busOrder[kMaxBusses] = {};  // busOrder[p]: index of the bus at position p
    int32_t nextBusId = 3;
    int32_t shapeHome[7] = {};  // bus id of the home bus of each ShapeType

    TrackLayout();
    bool operator==(const TrackLayout&) const = default;
};

// A saved layout. Carries no bus ids: applying it gives every bus a new id.
struct BusTemplateBus {
    char name[32] = {};
    float targetLUFS = -24.0f;
    int32_t colorIdx = 0;
    BusTrackGroup trackGroups[kMaxBusTrackGroups];
    int32_t trackGroupCount = 0;
};

struct BusTemplate {
    std::string name;
    int32_t busCount = 3;
    int32_t busOrder[kMaxBusses] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    int32_t shapeHome[7] = {};  // bus positions in this template, not ids
    BusTemplateBus busses[kMaxBusses];
};

// What the live delivery preview says about one bus, for the track-layout panel.
struct BusDeliveryInfo {
    bool hasDeclaredTracks = false;
    int32_t declaredTracks = 0;
    int32_t usedLanes = 0;
    int32_t compositeCount = 0;
    int32_t role3Count = 0;
};

void InitDefaultBuses(TrackLayout& layout);
// New project: the default layout, then the user's default saved layout when there is one.
void ResetTrackLayout();

int32_t FindBusById(const TrackLayout& layout, int32_t id);
// groups: pairs of (track format, track count). Returns the bus id, -1 when 16 busses are in use.
int32_t FindOrAddBusByName(TrackLayout& layout, const std::string& name,
                           const std::vector<std::pair<int32_t, int32_t>>& groups, float targetLUFS,
                           std::vector<std::string>& addedNames);
// Called after the caller removed bus busIndex and moved the later busses down.
void RemoveFromBusOrder(TrackLayout& layout, int32_t busIndex);
int32_t BusAtOrderPosition(const TrackLayout& layout, int32_t position);
int32_t HomeBusForShape(const TrackLayout& layout, int32_t shape);
int32_t BusIndexForEvent(const TrackLayout& layout, const Event& event);
int32_t BusTrackOffset(const TrackLayout& layout, int32_t busIndex);
// Copies the project's loudness switch and every bus's loudness target into the live mix engine.
void HandBusTargetsToMixer(const Project& project);
// Replaces the project's busses; returns how many event overrides had to be cleared.
int32_t ApplyBusTemplate(const BusTemplate& tmpl);
// Lane label of an event; valid until four further labels have been made.
const char* EventDisplayName(const Project& project, const Event& event);
BusDeliveryInfo BusDeliverySummary(int32_t busIndex);
