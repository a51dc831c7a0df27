/*
 * Keeps track of which events are selected, fits the timeline view to its content, and derives
 * what events and layers show from their fields. The selection is a set of indices into the event
 * list plus one focused index, selectedEvent, where -1 means none; since these are positions, a
 * deletion has to be followed by ShiftSelectionAfterDelete. The selection functions work on the
 * state passed in, while the view and content queries read the global appState and activeProject.
 * The text and timecode helpers at the end depend on neither.
 */
#include "model/selection.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string_view>

#include "base/text_utils.h"
#include "library/band_weights.h"
#include "build/candidate_ranking.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "base/monotonic_clock.h"

namespace {

bool ValidIndex(int32_t i, size_t count)
{
    return i >= 0 && i < (int32_t)count;
}

std::string FolderOf(const Event& event)
{
    return std::string(FixedText(event.folder));
}

}  // namespace

//-----------------------------------------------------------------------------
// Selection
//-----------------------------------------------------------------------------

void SelectEvent(AppState& state, int32_t eventIndex)
{
    state.selection.clear();
    // A negative index only clears: the selection ends up empty and the side tab stays where it
    // was.
    if (eventIndex >= 0) {
        state.selection.insert(eventIndex);
        state.activeTab = SideTab_Events;
    }
    state.selectedEvent = eventIndex;
    state.selectionChanged = true;
}

// Selects the clicked event, then all events of its folder if that folder is linked, and puts the
// focus on the earliest one. With events 4 (at 3.0 s) and 7 (at 1.5 s) in one linked folder, a
// click on 4 selects both and focuses 7.
void SelectEventEx(AppState& state, int32_t eventIndex, const std::vector<Event>& events, bool noExpand)
{
    SelectEvent(state, eventIndex);
    if (noExpand)
        return;
    ExpandSelectionToFolders(state, events);
    if (!ValidIndex(eventIndex, events.size()) || !IsLinkedGroup(state, FolderOf(events[eventIndex])))
        return;
    int32_t earliest = eventIndex;
    // The strict comparison starts from the clicked event, so it keeps the focus when another
    // starts at the same time.
    for (int32_t i : state.selection)
        if (ValidIndex(i, events.size()) && events[i].time < events[earliest].time)
            earliest = i;
    state.selectedEvent = earliest;
}

// Selects the run between the focused and the clicked event as displayed, not by index. With the
// order 5, 2, 9, 7, focus on 2 and a click on 7, positions 1 to 3 give 2, 9 and 7. The focus stays
// put, so the next range starts from the same event.
void SelectEventRange(AppState& state, int32_t eventIndex, const std::vector<int32_t>& displayOrder)
{
    if (state.selectedEvent < 0) {
        SelectEvent(state, eventIndex);
        return;
    }
    int32_t focusPos = -1, clickPos = -1;
    for (int32_t p = 0; p < (int32_t)displayOrder.size(); p++) {
        if (displayOrder[p] == state.selectedEvent)
            focusPos = p;
        if (displayOrder[p] == eventIndex)
            clickPos = p;
    }
    state.selection.clear();
    if (focusPos >= 0 && clickPos >= 0) {
        for (int32_t p = std::min(focusPos, clickPos); p <= std::max(focusPos, clickPos); p++)
            state.selection.insert(displayOrder[p]);
        return;
    }
    // One of the two is not in the displayed order, so there is no run to take; the clicked event
    // alone is selected and becomes the new starting point.
    if (eventIndex >= 0) {
        state.selection.insert(eventIndex);
        state.activeTab = SideTab_Events;
    }
    state.selectedEvent = eventIndex;
    state.selectionChanged = true;
}

void SelectionAdd(AppState& state, int32_t eventIndex)
{
    // This toggles: erase returns 0 when the event was not selected, and only then is it inserted.
    // The focus goes to the event either way.
    if (!state.selection.erase(eventIndex))
        state.selection.insert(eventIndex);
    state.selectedEvent = eventIndex;
    if (!state.selection.empty())
        state.activeTab = SideTab_Events;
}

bool SelectionContains(const AppState& state, int32_t eventIndex)
{
    return state.selection.count(eventIndex) != 0;
}

// Renumbers the indices after one event was removed. With 2, 5 and 8 selected, removing 5 leaves 2
// and 7. Removing several events takes one call per removal, with the index valid at that moment.
void ShiftSelectionAfterDelete(AppState& state, int32_t removedIndex)
{
    std::set<int32_t> shifted;
    for (int32_t i : state.selection) {
        if (i == removedIndex)
            continue;
        shifted.insert(i > removedIndex ? i - 1 : i);
    }
    state.selection.swap(shifted);
    // An index of -1 passes through unchanged, being neither equal to nor above a valid removed
    // index.
    auto shift = [&](int32_t& index) {
        if (index == removedIndex)
            index = -1;
        else if (index > removedIndex)
            index--;
    };
    shift(state.selectedEvent);
    shift(state.expandedEvent);
}

bool IsLinkedGroup(const AppState& state, const std::string& folder)
{
    // Events without a folder never form a group.
    return !folder.empty() && state.linkedGroups.count(folder) != 0;
}

void ExpandSelectionToFolders(AppState& state, const std::vector<Event>& events)
{
    // The linked groups of the selection first, then one walk over the events: a large group
    // selected whole costs one pass, not one pass per member.
    std::set<std::string_view> folders;
    for (int32_t i : state.selection) {
        if (!ValidIndex(i, events.size()))
            continue;
        const std::string_view folder = FixedText(events[i].folder);
        if (IsLinkedGroup(state, std::string(folder)))
            folders.insert(folder);
    }
    if (folders.empty())
        return;
    // The selection grows only here, after the loop over it has ended; events already in it are
    // not added twice.
    for (int32_t j = 0; j < (int32_t)events.size(); j++)
        if (folders.count(FixedText(events[j].folder)) != 0)
            state.selection.insert(j);
}

//-----------------------------------------------------------------------------
// View and content
//-----------------------------------------------------------------------------

void GrowTotalDurationToContent(const TraceAnalysis& trace)
{
    Project& project = activeProject;
    AppState& state = appState;
    float end = 0.0f;
    for (const TraceEvent& event : trace.events)
        end = std::max(end, event.time + event.suggestedDuration);
    for (const ImportedMarker& marker : state.importedMarkers.markers)
        end = std::max(end, marker.time + marker.duration);
    // The duration only grows; content that already fits leaves the view alone too.
    if (project.totalDuration >= end)
        return;
    // A negative first value means no view is saved yet. The first growth stores the view and
    // duration from before it, and a later one does not overwrite them.
    if (state.savedView[0] < 0.0f) {
        state.savedView[0] = state.viewStart;
        state.savedView[1] = state.viewLength;
        state.savedView[2] = project.totalDuration;
    }
    // Leaves one second after the content: an end at 13.5 s gives a duration of 14.5 s, all of it
    // in view.
    project.totalDuration = end + 1.0f;
    state.viewStart = 0.0f;
    state.viewLength = end + 1.0f;
}

bool HasWorkArea(const AppState& state)
{
    // The order test alone would accept an unset start of -1 with an end of 5, so both signs are
    // checked as well.
    return state.workAreaIn >= 0.0f && state.workAreaOut >= 0.0f && state.workAreaOut > state.workAreaIn;
}

// Finds the span from the earliest start to the latest end of the selected events. An event at 10
// s with a sync offset of 0.5 and a duration of 2 covers 9.5 to 11.5. On false neither output has
// been written, so the caller must test the result first.
bool SelectionTimeExtent(float* start, float* end)
{
    const std::vector<Event>& events = activeProject.events;
    bool found = false;
    for (int32_t i : appState.selection) {
        if (!ValidIndex(i, events.size())) continue;
        const Event& e = events[size_t(i)];
        const float a = e.time - e.syncOffset, b = a + e.duration;
        *start = found ? std::min(*start, a) : a;
        *end = found ? std::max(*end, b) : b;
        found = true;
    }
    return found;
}

bool ProjectHasUnsavedContent()
{
    // An empty project that has no path does not count even when dirty; one emptied after it got a
    // path does.
    return appState.dirty && (!activeProject.events.empty() || !appState.projectPath.empty());
}

//-----------------------------------------------------------------------------
// Event and layer predicates
//-----------------------------------------------------------------------------

int32_t SelectedSoundEventIndex()
{
    const int32_t i = appState.selectedEvent;
    if (!ValidIndex(i, activeProject.events.size()))
        return -1;
    const int32_t shape = activeProject.events[i].shape;
    // Clips and beds give the same -1 as no selection.
    return (shape == ShapeType_Clip || shape == ShapeType_Bed) ? -1 : i;
}

bool IsSoundEventSelected()
{
    return SelectedSoundEventIndex() >= 0;
}

bool EventShowsCurves(const Event& event)
{
    if (event.shape == ShapeType_Spot || event.shape == ShapeType_Clip || event.muted)
        return false;
    // A bed that is not muted always shows curves, through its intensity. A bloom can show them
    // only through its weight, so with weightAny set it shows none, even in intensity mode 2.
    const bool weightShown = !event.weightAny && event.shape != ShapeType_Bed;
    const bool intensityShown = event.shape != ShapeType_Bloom &&
                                (event.intensityMode == 2 || event.shape == ShapeType_Fill || event.shape == ShapeType_Bed);
    return weightShown || intensityShown;
}

const char* EventSoundName(const Project& project, const Event& event)
{
    // An index outside the user shapes falls back to the name of the built-in shape type.
    if (ValidIndex(event.userShapeIdx, project.userShapes.size()))
        return project.userShapes[event.userShapeIdx].name;
    return ShapeTypeName(event.shape);
}

bool LayerEventIsHero(const std::vector<Event>& events, const Layer& layer)
{
    return ValidIndex(layer.eventIdx, events.size()) && events[layer.eventIdx].hero != 0;
}

// The first matching test decides, so the order matters: a hero event's layer that is not
// transient and lasts 1 s gives 2, not 0. At exactly 0.75 s it still reaches the hero test.
int32_t LayerStatus(const std::vector<Layer>& layers, const std::vector<Event>& events, int32_t layerIndex)
{
    if (!ValidIndex(layerIndex, layers.size()))
        return 1;
    const Layer& layer = layers[layerIndex];
    if (IsDominantBand(layer))
        return 3;
    if (layer.procMode == 1)
        return 2;
    if (!layer.transient && layer.duration > 0.75f)
        return 2;
    return LayerEventIsHero(events, layer) ? 0 : 1;
}

const CandidateSummary* EventCandidateSummary(const Event& event)
{
    return EventCandidateSummary(event, MonotonicSeconds());
}

// Returns the shared summary and refreshes it only after a short wait, so typing does not start a
// count per keystroke. Keywords first seen at 10.0 s are summarized by the first call at 10.25 s
// or later. There is no timer, so the caller has to keep asking; until then it gets the previous
// summary, or null if there is none.
const CandidateSummary* EventCandidateSummary(const Event& event, double nowSeconds)
{
    if (event.shape == ShapeType_Clip || event.shape == ShapeType_Bed)
        return nullptr;
    // The file count is part of the key, so switching a library on or off can make the summary
    // stale.
    int64_t fileCount = 0;
    for (const SoundLibrary& library : libraryManager.libraries)
        if (library.enabled)
            fileCount += (int64_t)library.files.size();

    CandidateSummary& summary = eventCandidateSummary;
    const std::string keywords(FixedText(event.keywords));
    const std::string libFilter(FixedText(event.libFilter));
    const int32_t bus = BusIndexForEvent(activeProject.trackLayout, event);
    const bool stale = !summary.hasMatches || summary.keywords != keywords || summary.libFilter != libFilter ||
                       summary.bus != bus || summary.fileTotal != fileCount;
    if (stale) {
        if (keywords == summary.pendingKeywords) {
            // Stores the new keys and clears the pending keywords.
            if (nowSeconds - summary.pendingSince >= 0.25)
                SummarizeEventCandidates(event, bus);
        } else {
            // Only new keywords restart the wait; a filter or bus that changes meanwhile does not.
            summary.pendingKeywords = keywords;
            summary.pendingSince = nowSeconds;
        }
    }
    return summary.hasMatches ? &summary : nullptr;
}

//-----------------------------------------------------------------------------
// Text and timecode
//-----------------------------------------------------------------------------

namespace {

void FlushKeywordToken(std::vector<std::string>& words, std::string& token)
{
    // One-character tokens are dropped, as are words already in the list, including those from
    // earlier calls.
    if (token.size() >= 2 && std::find(words.begin(), words.end(), token) == words.end())
        words.push_back(token);
    token.clear();
}

}  // namespace

// Appends lower-case words of ASCII letters and digits: "Door_Slam 2x a door" adds "door", "slam"
// and "2x". Any other byte ends a word, including those of accented letters in UTF-8.
void SplitKeywordTokens(std::vector<std::string>& words, const std::string& text)
{
    std::string token;
    for (char c : text) {
        const unsigned char u = (unsigned char)c;
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            token += c;
        else if (u >= 'A' && u <= 'Z')
            token += (char)(u - 'A' + 'a');
        else
            FlushKeywordToken(words, token);
    }
    // The last word has no separator after it to flush it.
    FlushKeywordToken(words, token);
}

int64_t TimecodeSecondsToFrames(double seconds, double rate, TimecodeBase base)
{
    // Written as a negated comparison so that NaN also gives 0.
    if (!(seconds > 0.0) || !std::isfinite(seconds))
        return 0;
    if (!(rate > 0.0))
        rate = base.fps;
    // Half a frame is added so that a time rounding up to the next second lands in it: at 25
    // frames, 1.99 s becomes second 2, frame 0. A plain floor would give second 1 and a frame of
    // 25, which does not exist.
    const double whole = std::floor(seconds + 0.5 / rate);
    const int64_t fps = std::max<int32_t>(base.fps, 1);
    // Exactly half a frame before a second gives -0.5, which llround takes to -1, hence the lower
    // bound. The upper bound matters when the rate is above the base's frame count.
    const int64_t frames = std::clamp<int64_t>((int64_t)std::llround((seconds - whole) * rate), 0, fps - 1);
    const int64_t total = (int64_t)std::fmod(whole, 86400.0);  // the label wraps at 24 hours
    TimecodeBase plain = base;
    // The fields come from elapsed seconds, not from a drop-frame label, so they are converted
    // with dropping off.
    plain.dropFrame = 0;
    return TimecodeToFrames((int32_t)((total / 3600) % 24), (int32_t)((total / 60) % 60), (int32_t)(total % 60),
                            (int32_t)frames, plain);
}
