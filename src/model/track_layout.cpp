/*
 * Keeps the project's bus layout and answers questions about it: which bus an event belongs to,
 * where a bus's output tracks begin and what label an event shows. Events and shapes refer to
 * busses by id, while the arrays, the order and the layers use indexes, so nearly every lookup
 * first turns an id into an index and falls back to some bus when the id is gone. Replacing the
 * layout issues new ids, carries event overrides over by bus name and updates the mix engine under
 * its mutex. Track offsets rest on lane counts, so packing has to run before they are asked for.
 */
#include "model/track_layout.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "base/text_utils.h"
#include "audio/mix_engine.h"
#include "export/delivery_fit.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "presets/bus_template_store.h"

//-----------------------------------------------------------------------------
// Default layout
//-----------------------------------------------------------------------------

TrackLayout::TrackLayout()
{
    InitDefaultBuses(*this);
}

void InitDefaultBuses(TrackLayout& layout)
{
    static const struct { const char* name; float target; int32_t color; } kDefaults[3] = {
        {"FX A", -16.0f, 1}, {"FX B", -25.0f, 2}, {"FX C", -48.0f, 0}};
    // Entries are bus ids, not indexes; they are valid because the loop below gives the three
    // default busses the ids 0 to 2.
    static const int32_t kShapeHome[7] = {0, 1, 1, 2, 0, 0, 2};
    // Every slot is reset, not just the three in use, so unused ones carry busId -1 and busOrder
    // starts as the identity.
    for (int i = 0; i < kMaxBusses; i++) {
        layout.busses[i] = Bus();
        layout.busOrder[i] = i;
    }
    for (int i = 0; i < 3; i++) {
        Bus& bus = layout.busses[i];
        CopyUtf8ToFixed(bus.name, kDefaults[i].name);
        bus.targetLUFS = kDefaults[i].target;
        bus.busId = i;
        bus.colorIdx = kDefaults[i].color;
    }
    layout.busCount = 3;
    // Must stay above every id handed out so far, since new busses take their id from here.
    layout.nextBusId = 3;
    std::copy(std::begin(kShapeHome), std::end(kShapeHome), layout.shapeHome);
}

void ResetTrackLayout()
{
    Project& project = activeProject;
    project.trackLayout = TrackLayout();
    {
        // The audio thread reads the per-bus state while it mixes.
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        for (int32_t i = 0; i < project.trackLayout.busCount; i++)
            liveMixEngine.busId[i] = project.trackLayout.busses[i].busId;
    }
    // The mutex has to be released by now: ApplyBusTemplate locks it again, and a std::mutex must
    // not be locked twice by one thread.
    if (const BusTemplate* tmpl = FindDefaultBusTemplate()) {
        // ApplyBusTemplate marks the project dirty; restoring the flag keeps a fresh project from
        // looking edited.
        const bool wasDirty = appState.dirty;
        currentLayoutName = tmpl->name;
        const BusTemplate copy = *tmpl;  // applying must not depend on the store staying put
        ApplyBusTemplate(copy);
        appState.dirty = wasDirty;
    }
}

//-----------------------------------------------------------------------------
// Lookups
//-----------------------------------------------------------------------------

int32_t FindBusById(const TrackLayout& layout, int32_t id)
{
    // Negative ids are refused up front because -1 marks an unused slot and means "no override" in
    // events.
    if (id < 0 || layout.busCount < 1)
        return -1;
    const int32_t count = std::min(layout.busCount, (int32_t)kMaxBusses);
    for (int32_t i = 0; i < count; i++)
        if (layout.busses[i].busId == id)
            return i;
    return -1;
}

// Never fails: a position outside the layout gives bus 0, and an order entry that names no bus
// gives the position itself.
int32_t BusAtOrderPosition(const TrackLayout& layout, int32_t position)
{
    if (position < 0 || position >= layout.busCount || position >= kMaxBusses)
        return 0;
    const int32_t b = layout.busOrder[position];
    return (b >= 0 && b < layout.busCount) ? b : position;
}

// Tries the shape's stored home id first. If that bus is gone, Fill and Bed go to the last bus in
// the order and other shapes to the first: with order {2, 0, 1}, a homeless Fill gets index 1, a
// transient shape index 2. An empty layout also yields 0, so the result alone does not prove that
// a bus exists.
int32_t HomeBusForShape(const TrackLayout& layout, int32_t shape)
{
    if (shape >= 0 && shape < ShapeType_COUNT) {
        const int32_t id = layout.shapeHome[shape];
        if (id >= 0) {
            const int32_t index = FindBusById(layout, id);
            if (index >= 0)
                return index;
        }
    }
    const int32_t n = std::min(layout.busCount, (int32_t)kMaxBusses);
    if (n < 1)
        return 0;
    if (shape == ShapeType_Fill || shape == ShapeType_Bed) {
        const int32_t b = layout.busOrder[n - 1];
        return (b < 0 || b >= n) ? n - 1 : b;
    }
    const int32_t b = layout.busOrder[0];
    return (b >= 0 && b < n) ? b : 0;
}

// An override whose bus no longer exists is passed over without being cleared, and the event lands
// on its shape's home bus.
int32_t BusIndexForEvent(const TrackLayout& layout, const Event& event)
{
    if (event.groupOverride >= 0) {
        const int32_t index = FindBusById(layout, event.groupOverride);
        if (index >= 0)
            return index;
    }
    return HomeBusForShape(layout, event.shape);
}

// Adds up the tracks of the busses ahead of this one in the order. A bus without lanes takes no
// tracks even if it declares some; otherwise it takes the larger of lanes and declared tracks.
// With lanes 3, 0, 2 and declared 2, 4, 0 in identity order, the offsets are 0, 3 and 3. All
// laneCount values must be current, which is why RepackAllTracks packs every bus before asking. An
// index that is not in the order yields the total.
int32_t BusTrackOffset(const TrackLayout& layout, int32_t busIndex)
{
    if (layout.busCount < 1)
        return 0;
    const int32_t n = std::min(layout.busCount, (int32_t)kMaxBusses);
    int32_t offset = 0;
    for (int32_t p = 0; p < n; p++) {
        int32_t b = layout.busOrder[p];
        // Same fallback as BusAtOrderPosition, so both agree on which bus sits at a damaged
        // position.
        if (b < 0 || b >= n)
            b = p;
        if (b == busIndex)
            break;
        const Bus& bus = layout.busses[b];
        if (bus.laneCount > 0)
            offset += std::max(bus.laneCount, BusDeclaredTracks(bus));
    }
    return offset;
}

//-----------------------------------------------------------------------------
// Adding and removing busses
//-----------------------------------------------------------------------------

int32_t FindOrAddBusByName(TrackLayout& layout, const std::string& name,
                           const std::vector<std::pair<int32_t, int32_t>>& groups, float targetLUFS,
                           std::vector<std::string>& addedNames)
{
    // Compare in the shortened form that gets stored; an overlong name would otherwise never match
    // its own bus and would add another one on each call.
    const std::string cut = name.substr(0, Utf8CutLength(name, sizeof(Bus::name) - 1));
    const int32_t count = std::min(layout.busCount, (int32_t)kMaxBusses);
    // An existing bus is returned untouched: groups and targetLUFS apply to new busses only, and
    // addedNames does not grow.
    for (int32_t i = 0; i < count; i++)
        if (cut == layout.busses[i].name)
            return layout.busses[i].busId;
    if (count >= kMaxBusses)
        return -1;

    Bus& bus = layout.busses[count];
    bus = Bus();
    CopyUtf8ToFixed(bus.name, cut);
    bus.busId = layout.nextBusId++;
    bus.colorIdx = count;
    bus.targetLUFS = targetLUFS;
    for (const auto& [fmt, n] : groups) {
        if (bus.trackGroupCount >= kMaxBusTrackGroups)
            break;
        BusTrackGroup& group = bus.trackGroups[bus.trackGroupCount++];
        group.fmt = fmt;
        group.n = n;
    }
    // The new bus goes last in the delivery order.
    layout.busOrder[count] = count;
    layout.busCount = count + 1;
    addedNames.push_back(cut);
    return bus.busId;
}

void RemoveFromBusOrder(TrackLayout& layout, int32_t busIndex)
{
    // busCount must still include the removed bus here; it is lowered at the end. Removing bus 1
    // from {2, 0, 1, 3} first closes the gap to {2, 0, 3}, then lowers the later indexes to {1, 0,
    // 2}.
    const int32_t n = std::clamp(layout.busCount, 0, (int32_t)kMaxBusses);
    int32_t p = 0;
    while (p < n && layout.busOrder[p] != busIndex)
        p++;
    for (int32_t q = p; q + 1 < n; q++)
        layout.busOrder[q] = layout.busOrder[q + 1];
    for (int32_t& entry : layout.busOrder)
        if (entry > busIndex)
            entry--;
    layout.busCount--;
}

void HandBusTargetsToMixer(const Project& project)
{
    const TrackLayout& layout = project.trackLayout;
    liveMixEngine.normaliseToTargets = project.normalizeLUFS;
    const int32_t busCount = std::clamp(layout.busCount, 0, (int32_t)kMaxBusses);
    // Bounded by both limits because the layout and the engine size their arrays separately.
    for (int32_t b = 0; b < busCount && b < kMixBusses; b++)
        liveMixEngine.busTargetLufs[b] = layout.busses[b].targetLUFS;
}

//-----------------------------------------------------------------------------
// Saved layouts
//-----------------------------------------------------------------------------

int32_t ApplyBusTemplate(const BusTemplate& tmpl)
{
    Project& project = activeProject;
    TrackLayout& layout = project.trackLayout;

    // Remember the names by old id before the slots are overwritten; they are the only link from
    // an event's override to a new bus.
    std::map<int32_t, std::string> oldNames;
    const int32_t oldCount = std::clamp(layout.busCount, 0, (int32_t)kMaxBusses);
    for (int32_t i = 0; i < oldCount; i++)
        oldNames[layout.busses[i].busId] = layout.busses[i].name;  // a later repeated id wins

    // At least one bus is needed: the clamp of shapeHome below uses busCount - 1 as its upper
    // bound.
    layout.busCount = std::clamp(tmpl.busCount, 1, (int32_t)kMaxBusses);
    // Entries are copied unchecked; the lookups above replace those out of range when reading.
    for (int32_t p = 0; p < layout.busCount; p++)
        layout.busOrder[p] = tmpl.busOrder[p];

    {
        // The per-bus state of the engine changes as one set under its mutex, so the audio
        // thread never mixes a block with half of a new layout.
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        for (int32_t i = 0; i < layout.busCount; i++) {
            const BusTemplateBus& src = tmpl.busses[i];
            Bus& bus = layout.busses[i];
            CopyUtf8ToFixed(bus.name, FixedText(src.name));
            bus.targetLUFS = src.targetLUFS;
            bus.colorIdx = src.colorIdx;
            bus.trackGroupCount = std::clamp(src.trackGroupCount, 0, kMaxBusTrackGroups);
            for (int32_t g = 0; g < bus.trackGroupCount; g++)
                bus.trackGroups[g] = src.trackGroups[g];
            // Until the next packing the bus counts as empty and BusTrackOffset gives it no
            // tracks.
            bus.laneCount = 0;
            bus.busId = layout.nextBusId++;

            liveMixEngine.busId[i] = bus.busId;
            liveMixEngine.busGain[i] = 1.0f;
            liveMixEngine.busMute[i] = 0;
            liveMixEngine.busSolo[i] = 0;
            liveMixEngine.reverbSettings.sends[i] = 0.2f;
        }
    }
    for (int32_t i = 0; i < layout.busCount; i++)
        appState.busLanesShown[i] = true;

    for (int32_t s = 0; s < ShapeType_COUNT; s++) {
        // The template stores positions, the layout ids. With three busses that received ids 7 to
        // 9, a stored position of 5 is clamped to 2 and becomes id 9.
        const int32_t p = std::clamp(tmpl.shapeHome[s], 0, layout.busCount - 1);
        layout.shapeHome[s] = layout.busses[p].busId;
    }

    int32_t cleared = 0;
    // Move each override to the new bus of the same name, the first one if several share it:
    // override 4, formerly "FX B", becomes 8 if the new "FX B" has id 8. Without a match it turns
    // into -1 and is counted. Layers keep their old group here; RepackAllTracks re-routes them.
    for (Event& event : project.events) {
        if (event.groupOverride < 0)
            continue;
        int32_t newId = -1;
        auto it = oldNames.find(event.groupOverride);
        if (it != oldNames.end()) {
            for (int32_t i = 0; i < layout.busCount; i++) {
                if (it->second == layout.busses[i].name) {
                    newId = layout.busses[i].busId;
                    break;
                }
            }
        }
        if (newId < 0)
            cleared++;
        event.groupOverride = newId;
    }
    appState.dirty = true;
    return cleared;
}

//-----------------------------------------------------------------------------
// Labels and the delivery preview
//-----------------------------------------------------------------------------

const char* EventDisplayName(const Project& project, const Event& event)
{
    // Four buffers in rotation let one expression use several labels at once. They are shared and
    // unlocked, so calls must not run concurrently.
    static char buffers[4][64];
    static int next = 0;
    char* label = buffers[next];
    next = (next + 1) % 4;
    constexpr size_t kMaxLabel = 62;

    std::string text;
    const std::string_view keywords = FixedText(event.keywords);
    int taken = 0;
    size_t pos = 0;
    // Takes up to three words and skips those that start with + or - without counting them:
    // "metal,-soft heavy hit long" gives "Metal Heavy Hit". The last word may overshoot the limit
    // and is cut afterwards.
    while (taken < 3 && pos < keywords.size() && text.size() < kMaxLabel) {
        while (pos < keywords.size() && (keywords[pos] == ' ' || keywords[pos] == ','))
            pos++;
        const size_t start = pos;
        while (pos < keywords.size() && keywords[pos] != ' ' && keywords[pos] != ',')
            pos++;
        if (pos == start)
            break;
        std::string word(keywords.substr(start, pos - start));
        if (word[0] == '+' || word[0] == '-')
            continue;
        // The cast matters: toupper is undefined for negative values, which bytes of non-ASCII
        // text can be where char is signed.
        word[0] = (char)std::toupper((unsigned char)word[0]);
        if (!text.empty())
            text += ' ';
        text += word;
        taken++;
    }
    if (text.size() > kMaxLabel)
        text.resize(Utf8CutLength(text, kMaxLabel));
    if (!text.empty()) {
        CopyUtf8ToFixed(label, 64, text);
        return label;
    }
    if (event.userShapeIdx >= 0 && event.userShapeIdx < (int32_t)project.userShapes.size()) {
        const UserShape& shape = project.userShapes[event.userShapeIdx];
        CopyUtf8ToFixed(label, 64, FixedText(shape.name));
        return label;
    }
    CopyUtf8ToFixed(label, 64, ShapeTypeName(event.shape));
    return label;
}

BusDeliveryInfo BusDeliverySummary(int32_t busIndex)
{
    BusDeliveryInfo info;
    const TrackLayout& layout = activeProject.trackLayout;
    if (busIndex < 0 || busIndex >= layout.busCount || busIndex >= kMaxBusses)
        return info;
    const Bus& bus = layout.busses[busIndex];
    if (bus.trackGroupCount <= 0)
        return info;
    info.hasDeclaredTracks = true;
    // hasDeclaredTracks is already set, so without a valid preview the caller still learns that
    // tracks are declared, with all counts at 0.
    if (!DeliveryPreviewValid)
        return info;
    info.declaredTracks = BusDeclaredTracks(bus);

    const DeliveryFit& fit = liveDeliveryFit;
    std::set<int32_t> lanes;
    for (size_t i = 0; i < fit.layers.size(); i++) {
        const Layer& copy = fit.layers[i];
        if (copy.group != busIndex)
            continue;
        // Counted ahead of the filter below, so muted layers and those without a file are
        // included.
        if (copy.foldRole == 3)
            info.role3Count++;
        if (copy.muted || copy.filepath.empty() || copy.foldRole == 1 || copy.foldRole == 3)
            continue;
        // From sessionLayerCount on, only layers with foldRole 2 occupy a lane.
        if (copy.foldRole != 2 && (int32_t)i >= fit.sessionLayerCount)
            continue;
        // A set, because layers can share a lane: groupTrack 0, 0 and 2 make two used lanes.
        lanes.insert(copy.groupTrack);
    }
    info.usedLanes = (int32_t)lanes.size();
    for (const FoldComp& group : fit.foldComps) {
        if (group.members.empty())
            continue;
        if (group.compLayer < 0 || group.compLayer >= (int32_t)fit.layers.size())
            continue;
        const Layer& composite = fit.layers[group.compLayer];
        if (composite.foldRole == 2 && composite.group == busIndex)
            info.compositeCount++;
    }
    return info;
}
