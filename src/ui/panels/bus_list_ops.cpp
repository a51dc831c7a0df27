/*
 * Edits the active project's bus list in place, in a fixed array where a bus's storage index is
 * also its index into the mix engine's arrays and the lane switches. Whenever a bus gets or
 * changes a slot, its outside state is therefore carried along as one BusSideState. The display
 * order is a separate array of storage indices, while shapes and event overrides refer to the
 * lasting busId. Each edit checks its arguments before it pushes the undo step, so a refused call
 * leaves no step behind, and marks the project dirty at the end.
 */
#include "ui/panels/bus_list_ops.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/text_utils.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"

namespace {

constexpr int kColourCount = 13;  // the lane colour table

// The defaults serve twice: they are what AddBus gives a new bus and what RemoveBus leaves in the
// slot it vacates.
struct BusSideState {
    float gain = 1.0f;
    uint8_t mute = 0, solo = 0;
    float target = -24.0f;
    float send = 0.2f;
    bool lanesShown = true;
};

BusSideState ReadSideState(int i)
{
    MixEngine& e = liveMixEngine;
    // The values are positional, so they must keep the order of the struct's fields. Each is
    // loaded on its own; the set is not one atomic snapshot.
    return {e.busGain[i].load(), e.busMute[i].load(), e.busSolo[i].load(), e.busTargetLufs[i].load(),
            e.reverbSettings.sends[i].load(), appState.busLanesShown[i]};
}

void WriteSideState(int i, const BusSideState& s)
{
    MixEngine& e = liveMixEngine;
    e.busGain[i] = s.gain;
    e.busMute[i] = s.mute;
    e.busSolo[i] = s.solo;
    e.busTargetLufs[i] = s.target;
    e.reverbSettings.sends[i] = s.send;
    appState.busLanesShown[i] = s.lanesShown;
}

void ResetBus(Bus& bus)
{
    bus = Bus();
}

}  // namespace

// Callers run this before busCount grows, so the new bus's own stale or copied colour is not
// counted as used, and after nextBusId was advanced, so the fallback sees the next id.
int32_t PickFreeBusColour()
{
    const TrackLayout& layout = activeProject.trackLayout;
    bool used[kColourCount] = {};
    // The double modulo folds a negative index into the table too: -1 % 13 is -1, plus 13 is 12.
    for (int i = 0; i < layout.busCount && i < kMaxBusses; ++i)
        used[((layout.busses[i].colorIdx % kColourCount) + kColourCount) % kColourCount] = true;
    for (int c = 0; c < kColourCount; ++c)
        if (!used[c]) return c;
    return ((layout.nextBusId % kColourCount) + kColourCount) % kColourCount;
}

int32_t AddBus()
{
    TrackLayout& layout = activeProject.trackLayout;
    if (layout.busCount >= kMaxBusses) return -1;
    PushUndo();
    const int n = layout.busCount;
    Bus& bus = layout.busses[n];
    ResetBus(bus);
    // The number comes from the bus count; identity rests on busId alone.
    std::snprintf(bus.name, sizeof bus.name, "Bus %d", n + 1);
    bus.busId = layout.nextBusId++;
    bus.colorIdx = PickFreeBusColour();
    WriteSideState(n, BusSideState());
    layout.busOrder[n] = n;
    layout.busCount = n + 1;
    appState.dirty = true;
    return n;
}

int32_t DuplicateBus(int32_t d)
{
    TrackLayout& layout = activeProject.trackLayout;
    if (layout.busCount >= kMaxBusses || d < 0 || d >= layout.busCount) return -1;
    PushUndo();
    const int n = layout.busCount;
    Bus& copy = layout.busses[n];
    copy = layout.busses[d];
    // At most 24 bytes of the name, cut on a character boundary, then " copy": always fits.
    const std::string name = layout.busses[d].name;
    CopyUtf8ToFixed(copy.name, sizeof copy.name, name.substr(0, Utf8CutLength(name, 24)) + " copy");
    // The lanes stay with the source; the copy starts without any.
    copy.laneCount = 0;
    copy.busId = layout.nextBusId++;
    copy.colorIdx = PickFreeBusColour();
    BusSideState side = ReadSideState(d);
    // A copy starts neither muted nor soloed, and its loudness target comes from the layout's
    // stored value instead of the engine's current one.
    side.mute = side.solo = 0;
    side.target = copy.targetLUFS;
    side.lanesShown = true;
    WriteSideState(n, side);
    layout.busOrder[n] = n;
    layout.busCount = n + 1;
    RelayoutAfterEdit();
    appState.dirty = true;
    return n;
}

void RemoveBus(int32_t i)
{
    Project& project = activeProject;
    TrackLayout& layout = project.trackLayout;
    if (i < 0 || i >= layout.busCount || layout.busCount < 2) return;
    PushUndo();
    // Kept by value, because the shift below overwrites slot i while the id is still needed for
    // the event overrides.
    const int32_t id = layout.busses[i].busId;

    // Shapes homed on the removed bus: Fill and Bed go to the last other bus in display order,
    // the rest to the first.
    int32_t firstOther = -1, lastOther = -1;
    // Must run before the list shifts, while order positions and storage indices still describe
    // the old list.
    for (int p = 0; p < layout.busCount; ++p) {
        int32_t b = BusAtOrderPosition(layout, p);
        if (b < 0 || b >= layout.busCount || layout.busses[b].busId == id) continue;
        if (firstOther < 0) firstOther = layout.busses[b].busId;
        lastOther = layout.busses[b].busId;
    }
    for (int s = 0; s < ShapeType_COUNT; ++s)
        if (layout.shapeHome[s] == id)
            layout.shapeHome[s] = (s == ShapeType_Fill || s == ShapeType_Bed) ? lastOther : firstOther;

    // Walking upwards reads each slot before it is overwritten. Removing 1 of 4 moves 2 to 1 and 3
    // to 2; slot 3, still reached through the old count, is then reset.
    for (int b = i; b + 1 < layout.busCount; ++b) {
        layout.busses[b] = layout.busses[b + 1];
        WriteSideState(b, ReadSideState(b + 1));
    }
    ResetBus(layout.busses[layout.busCount - 1]);
    WriteSideState(layout.busCount - 1, BusSideState());
    RemoveFromBusOrder(layout, i);

    // Overrides hold a busId, so those naming other busses survive the shift unchanged.
    for (Event& e : project.events)
        if (e.groupOverride == id) e.groupOverride = -1;

    // Layers follow their event's bus; layers without an event keep their bus, whose index
    // moved down past the removed one (or the first bus in display order if it was theirs).
    const int32_t firstBus = BusAtOrderPosition(layout, 0);
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        for (Layer& l : project.layers) {
            // An out-of-range event index counts as no event. With bus 1 removed, such a layer on
            // bus 3 goes to 2.
            if (l.eventIdx >= 0 && l.eventIdx < (int32_t)project.events.size()) {
                l.group = BusIndexForEvent(layout, project.events[l.eventIdx]);
            } else if (l.group == i) {
                l.group = firstBus >= 0 ? firstBus : 0;
            } else if (l.group > i) {
                --l.group;
            }
        }
    }
    RelayoutAfterEdit();
    appState.dirty = true;
}

// Both arguments are display positions; only busOrder changes, never the storage slots. With order
// 0 1 2 3, s = 0 and t = 3, t becomes 2 and the result is 1 2 0 3. A drop on either side of the
// row itself changes nothing and pushes no undo step.
bool MoveBusInDisplayOrder(int32_t s, int32_t t)
{
    TrackLayout& layout = activeProject.trackLayout;
    if (s < 0 || s >= layout.busCount) return false;
    if (t > s) --t;  // the gap below a row is its own place
    if (t == s || t < 0 || t >= layout.busCount) return false;
    PushUndo();
    const int32_t moved = layout.busOrder[s];
    if (t < s)
        for (int p = s; p > t; --p) layout.busOrder[p] = layout.busOrder[p - 1];
    else
        for (int p = s; p < t; ++p) layout.busOrder[p] = layout.busOrder[p + 1];
    layout.busOrder[t] = moved;
    RelayoutAfterEdit();
    appState.dirty = true;
    return true;
}
