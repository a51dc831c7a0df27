/*
 * Turns traced picture events and imported markers into project events. CollectTracedItems and
 * CountImportable supply the list and its count, while the two import functions take everything
 * that passes the filters or just the selected items. Both follow the same path: record undo, note
 * the event count, choose indices, append and fill the events, grow the project, then post a
 * summary that treats everything past the noted count as new. Appending is the only step here that
 * runs under the mix engine lock; the values are filled in afterwards through the returned
 * reference. Trace times count from the start of the video, so videoPlayer.startTime is added to
 * get project time, whereas marker times are used unchanged.
 */
#include "ui/panels/trace_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "base/text_utils.h"
#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/event_curves.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "session/trace_driver.h"
#include "picture/video_player.h"
#include "presets/preset_services.h"
#include "ui/panels/trace_recipe.h"
#include "ui/panels/trace_widgets.h"
#include "presets/preset_placing.h"

namespace {

constexpr float kPeakReach = 0.15f;


// Takes project time, so callers add the video start to trace times first. Both ends are
// inclusive, and everything passes when no work area is set.
bool WithinWorkArea(const AppState& state, float t)
{
    return !HasWorkArea(state) || (t >= state.workAreaIn && t <= state.workAreaOut);
}

// Room for the events an import adds, made once under the mix engine lock, so that the appends
// after it move no event and hold the lock only briefly.
void ReserveEvents(Project& project, size_t more)
{
    // Enough spare capacity means the appends cannot move the events, so there is no need to take
    // the lock.
    if (project.events.size() + more <= project.events.capacity()) return;
    ScopedEventEdit edit;
    project.events.reserve(project.events.size() + more);
}

// An event appended under the mix engine lock; the voices follow before it is released when the
// events moved.
Event& AppendEvent(Project& project, float time, int32_t shape)
{
    LockMixEngine();
    // Comparing the storage address before and after shows whether the append moved the events.
    // Only then do the voices hold stale pointers that need relinking.
    const Event* before = project.events.data();
    int32_t index = 0;
    try {
        index = AddEvent(project, time, shape, 0.3f);
    } catch (...) {
        // If the append throws, the lock must still be released before the exception goes on, or
        // whoever next waits for the mix engine would hang.
        RelinkVoicesAndUnlock();
        throw;
    }
    RelinkVoicesIfMovedAndUnlock(before);
    return project.events[size_t(index)];
}

// The recipe an item names when it exists, else the tab's chosen one; null for none.
const EventPreset* RecipeFor(const char* named)
{
    // A name that matches no saved recipe falls through to the tab's choice, the same as an empty
    // name.
    if (named && named[0])
        for (const EventPreset& recipe : RecipeList)
            if (std::strcmp(recipe.name, named) == 0) return &recipe;
    return ChosenTraceRecipe();
}

// What both kinds of item share once the event's own values are in: the chosen recipe's library
// filter and bus, the keywords, both curves and the recipe itself.
void FinishImportedEvent(Event& e, int32_t shape, const char* keywords, bool recipeKeywords, const char* recipeName,
                         const float* ownIntensity)
{
    if (traceRecipeLibFilter[0]) CopyUtf8ToFixed(e.libFilter, traceRecipeLibFilter);
    if (traceRecipeGroup >= 0) e.groupOverride = traceRecipeGroup;
    // The item's own keywords win. The tab's keywords fill in only when the item has none and the
    // caller allows it, which an import of selected items does not.
    if (keywords && keywords[0]) CopyUtf8ToFixed(e.keywords, keywords);
    else if (recipeKeywords && traceRecipeKeywords[0]) CopyUtf8ToFixed(e.keywords, traceRecipeKeywords);
    // The curves take the sync point as a fraction of the length: an offset of 0.5 s in a 2 s
    // event gives 0.25. A zero duration would divide by zero, so the middle is used.
    const float ratio = e.duration > 0.0f ? e.syncOffset / e.duration : 0.5f;
    InitEventCurves(shape, e.weightCenter, e.spread, e.weight, e.intensity, ratio);
    // The item's own curve has to be copied after InitEventCurves, which would otherwise overwrite
    // it.
    if (ownIntensity) std::copy(ownIntensity, ownIntensity + kCurvePoints, e.intensity);
    if (const EventPreset* recipe = RecipeFor(recipeName)) {
        // The recipe goes in last and so has the final say over the values it carries. The time is
        // saved and put back around it, so the event stays where the item was.
        const float time = e.time;
        CopyPresetIntoEvent(e, *recipe);
        e.time = time;
    }
}

// The trace gain of a picture event from the composite curve over its span; none when the
// curve stays flat at 0.
void SetTraceGain(Event& e, const TraceAnalysis& trace, const TraceEvent& te)
{
    // The span is the event's own extent in trace time: an event at 3.0 s with sync offset 0.4 and
    // duration 1.2 is sampled from 2.6 to 3.8. The start is held at 0 for events near the
    // beginning, and the minimum length keeps the range from being empty.
    const float start = std::max(0.0f, te.time - te.suggestedSyncOffset);
    const float span = std::max(0.001f, te.suggestedDuration);
    float samples[kCurvePoints];
    SampleCompositeCurve(trace, start, start + span, samples, kCurvePoints);
    const float m = *std::max_element(samples, samples + kCurvePoints);
    // Written as a negated comparison so that a NaN maximum also leaves the event without trace
    // gain.
    if (!(m > 0.001f)) return;
    // Scales the samples so that the largest becomes 1: 0.1, 0.4 and 0.2 turn into 0.25, 1 and
    // 0.5. The curve then carries only the shape, and the event's gain carries its strength.
    for (int i = 0; i < kCurvePoints; i++) e.traceGain[i] = samples[i] / m;
    e.hasTraceGain = 1;
}

// The selection import's peak: no frame in reach (or none above 0) counts as full strength.
float SelectionPeak(const TraceAnalysis& trace, float t)
{
    if (trace.frames.empty()) return 1.0f;
    const float p = PeakCompositeNear(trace, t);
    return p > 0.0f ? p : 1.0f;
}

// The picture events chosen for one import. The two lists run in parallel, so peaks[k] belongs to
// indices[k] and each index must be pushed together with its peak.
struct PicturePlan {
    std::vector<int32_t> indices;
    std::vector<float> peaks;
    bool ownKeywordsOnly = false;
};

void ImportPictureEvents(AppState& state, Project& project, const PicturePlan& plan)
{
    const TraceAnalysis& trace = state.trace;
    const std::string folder = NextPictureFolderName(project);
    const bool notSpot = traceRecipeNotSpot;
    const int32_t shape = notSpot ? ShapeType_Bloom : ShapeType_Spot;
    // Gains are relative to the strongest event of this import. Peaks of 0.2, 0.8 and 0.05 give
    // gains of 0.25, 1 and 0.1, the last raised to the floor so that weak events stay audible.
    // When every peak is practically zero the divisor becomes 1, which avoids dividing by almost
    // nothing.
    float normaliser = 0.0f;
    for (float p : plan.peaks) normaliser = std::max(normaliser, p);
    if (plan.peaks.empty() || normaliser < 0.001f) normaliser = 1.0f;
    const float videoStart = videoPlayer.startTime;
    // Reserving for the whole batch up front means the loop's appends need no further move of the
    // events.
    ReserveEvents(project, plan.indices.size());
    for (size_t k = 0; k < plan.indices.size(); k++) {
        const TraceEvent& te = trace.events[size_t(plan.indices[k])];
        Event& e = AppendEvent(project, te.time + videoStart, shape);
        CopyUtf8ToFixed(e.folder, folder.c_str());
        e.duration = te.suggestedDuration;
        e.syncOffset = te.suggestedSyncOffset;
        e.gain = 1.0f;
        // Only Spot imports take their gain and trace gain from the picture. Bloom imports keep
        // gain 1 and may use the item's own intensity curve instead.
        if (!notSpot) {
            e.gain = std::max(0.1f, plan.peaks[k] / normaliser);
            SetTraceGain(e, trace, te);
        }
        e.weightCenter = te.suggestedWeightCenter;
        e.spread = te.suggestedSpread;
        const float* own = notSpot && te.hasIntensityCurve ? te.intensityCurve : nullptr;
        FinishImportedEvent(e, shape, te.keywords, !plan.ownKeywordsOnly, te.presetName, own);
    }
}

void ImportMarkers(AppState& state, Project& project, const std::vector<int32_t>& indices, bool ownKeywordsOnly)
{
    const std::string folder = MarkerFolderName(state.importedMarkers.importedMarkersPath);
    ReserveEvents(project, indices.size());
    for (int32_t i : indices) {
        const ImportedMarker& m = state.importedMarkers.markers[size_t(i)];
        const int32_t shape = traceRecipeNotSpot ? ShapeType_Bloom : m.shape;
        Event& e = AppendEvent(project, m.time, shape);
        CopyUtf8ToFixed(e.folder, folder.c_str());
        e.duration = m.duration;
        // Negative gain, spread and sync fraction mean that the marker gave no value. Gain then
        // becomes 1, while spread and sync offset keep what AddEvent set. The sync fraction is
        // applied to the duration, so the duration has to be assigned first: 0.25 of 2 s gives 0.5
        // s.
        e.gain = m.gain < 0.0f ? 1.0f : m.gain;
        e.weightCenter = m.band;
        if (m.spread >= 0.0f) e.spread = m.spread;
        if (m.syncFraction >= 0.0f) e.syncOffset = e.duration * m.syncFraction;
        FinishImportedEvent(e, shape, m.keywords, !ownKeywordsOnly, m.recipe, nullptr);
    }
}

void ImportScenes(AppState& state, Project& project)
{
    // Works on a copy, so sorting does not reorder the stored list.
    std::vector<ImportedScene> scenes = state.importedMarkers.importedScenes;
    if (scenes.empty()) return;
    std::stable_sort(scenes.begin(), scenes.end(),
                     [](const ImportedScene& a, const ImportedScene& b) { return a.time < b.time; });
    for (size_t i = 0; i < scenes.size(); i++) {
        Scene s;
        CopyUtf8ToFixed(s.name, scenes[i].name);
        CopyUtf8ToFixed(s.keywords, scenes[i].keywords);
        s.inTime = scenes[i].time;
        // Each scene runs until the next one begins, which is why they are sorted first. Starts at
        // 0, 4 and 9 in a project of 20 s give 0 to 4, 4 to 9 and 9 to 20.
        s.outTime = i + 1 < scenes.size() ? scenes[i + 1].time : project.totalDuration;
        project.scenes.push_back(s);
    }
    // Once imported, the scenes are dropped from the state, so a second import adds none of them
    // twice, unlike the markers, which stay.
    state.importedMarkers.importedScenes.clear();
}

// The project grows to its last event, and clearing the traced sources later must not shrink
// the timeline under what was imported.
void FinishImport(AppState& state, Project& project)
{
    // Leaves a second of room after an event that overruns: one ending at 12 in a project of 11 s
    // makes it 13 s. An event ending at 12.5 then fits and changes nothing.
    for (const Event& e : project.events)
        if (e.time + e.duration > project.totalDuration) project.totalDuration = e.time + e.duration + 1.0f;
    state.savedView[0] = state.savedView[1] = state.savedView[2] = -1.0f;
    state.dirty = true;
}

// An event another import put on the timeline before: same place, from a picture import or from
// the same markers folder.
bool ImportedBefore(const Project& project, size_t before, const Event& e)
{
    // Every picture import gets a numbered folder of its own, so a repeat can be recognised only
    // by the shared prefix. Marker folders are named after their file and can be compared whole.
    const bool picture = std::strncmp(e.folder, "Picture:", 8) == 0;
    for (size_t j = 0; j < before; j++) {
        const Event& old = project.events[j];
        if (std::fabs(old.time - e.time) > 0.0005f) continue;
        if (picture ? std::strncmp(old.folder, "Picture:", 8) == 0 : std::strcmp(old.folder, e.folder) == 0) return true;
    }
    return false;
}

// The traced items stay after an import, so a second press imports them again: the status line
// says what a press did, and when the events were imported before.
void PostImportSummary(const Project& project, size_t before, const char* noneText)
{
    // Relies on imports adding events only at the end: indices below before are the old events,
    // the rest are new. If 5 were added and 2 of them match old ones, the message reads "Imported
    // 5 events, 2 of them again", followed by the undo hint.
    const int32_t added = int32_t(project.events.size() - before);
    int32_t again = 0;
    for (size_t k = before; k < project.events.size(); k++) again += ImportedBefore(project, before, project.events[k]) ? 1 : 0;
    const char* plural = added == 1 ? "" : "s";
    std::string text;
    if (added == 0) text = noneText;
    else if (again == 0) text = FormatC("Imported %d event%s", added, plural);
    else if (again == added) text = FormatC("Imported the same %d event%s again - Undo takes them out", added, plural);
    else text = FormatC("Imported %d event%s, %d of them again - Undo takes those out", added, plural, again);
    SetStatusMessage(text, 5.0f);
}

// Takes its own copy, so the selection in the state keeps its order. Without removing duplicates
// an item selected twice would be imported twice.
std::vector<int32_t> SortedUnique(std::vector<int32_t> v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

}  // namespace

bool TraceResultReady(const AppState& state)
{
    // The running flag is tested first, so the trace result is not looked at while a trace is
    // still being made.
    return !traceRunning.load() && state.trace.valid;
}

std::vector<TracedItem> CollectTracedItems(const AppState& state)
{
    // Source filter 0 lists picture events only, 1 lists markers only, and other values list both.
    // The index in an item points into the list its kind names: 0 for trace events, 1 for markers.
    std::vector<TracedItem> items;
    if (TraceResultReady(state) && state.traceSourceFilter != 1)
        for (size_t i = 0; i < state.trace.events.size(); i++)
            if (TraceEventPassesThreshold(state.trace.events[i]))
                items.push_back({0, int32_t(i), state.trace.events[i].time});
    if (state.traceSourceFilter != 0)
        for (size_t i = 0; i < state.importedMarkers.markers.size(); i++)
            items.push_back({1, int32_t(i), state.importedMarkers.markers[i].time});
    // A stable sort keeps picture events ahead of markers at the same time, so rows do not swap
    // places from one call to the next.
    std::stable_sort(items.begin(), items.end(), [](const TracedItem& a, const TracedItem& b) { return a.time < b.time; });
    return items;
}

// The items must come from the same state, since their indices are used without a range check. The
// work area is not considered, so an import may add fewer events than this count.
int32_t CountImportable(const AppState& state, const std::vector<TracedItem>& items)
{
    int32_t n = 0;
    for (const TracedItem& item : items)
        n += item.kind == 0 ? (state.trace.events[size_t(item.index)].accepted ? 1 : 0)
                            : (state.importedMarkers.markers[size_t(item.index)].include ? 1 : 0);
    return n;
}

std::string NextPictureFolderName(const Project& project)
{
    // The set counts distinct folder names, not events: five events spread over two picture
    // folders lead to "Picture: Import 3".
    std::set<std::string> folders;
    for (const Event& e : project.events)
        if (std::strncmp(e.folder, "Picture:", 8) == 0) folders.insert(e.folder);
    return FormatC("Picture: Import %d", int(folders.size()) + 1);
}

std::string MarkerFolderName(const std::string& markersPath)
{
    return markersPath.empty() ? std::string("Markers") : "Markers: " + FileStemOf(markersPath);
}

void ImportTracedItems(AppState& state, Project& project)
{
    PushUndo();
    const size_t before = project.events.size();
    const TraceAnalysis& trace = state.trace;
    const float videoStart = videoPlayer.startTime;
    if (TraceResultReady(state) && state.traceSourceFilter != 1) {
        PicturePlan plan;
        for (size_t i = 0; i < trace.events.size(); i++) {
            const TraceEvent& te = trace.events[i];
            // An event must be accepted, pass the threshold and lie in the work area. The last
            // test uses project time: trace time 5 with the video starting at 2 is checked as 7.
            if (!te.accepted || !TraceEventPassesThreshold(te) || !WithinWorkArea(state, te.time + videoStart)) continue;
            plan.indices.push_back(int32_t(i));
            plan.peaks.push_back(PeakCompositeNear(trace, te.time));
        }
        ImportPictureEvents(state, project, plan);
    }
    if (!state.importedMarkers.markers.empty() && state.traceSourceFilter != 0) {
        std::vector<int32_t> indices;
        const auto& markers = state.importedMarkers.markers;
        for (size_t i = 0; i < markers.size(); i++)
            if (markers[i].include && WithinWorkArea(state, markers[i].time)) indices.push_back(int32_t(i));
        ImportMarkers(state, project, indices, false);
        ImportScenes(state, project);
    }
    FinishImport(state, project);
    // Cleared only after both kinds of item are in, because FinishImportedEvent reads these
    // keywords for each event. They apply to one import and do not carry over to the next.
    traceRecipeKeywords[0] = '\0';
    PostImportSummary(project, before, "No traced events inside the work area");
}

void ImportSelectedTracedItems(AppState& state, Project& project)
{
    // The request is cleared before anything else, so it is used up even when the selection turns
    // out to hold nothing to import.
    state.traceImportRequested = false;
    PushUndo();
    const size_t before = project.events.size();
    const TraceAnalysis& trace = state.trace;
    const std::vector<int32_t> pictures = SortedUnique(state.selectedTraceEvents);
    const std::vector<int32_t> markers = SortedUnique(state.selectedImportedMarkers);
    if (!pictures.empty() && TraceResultReady(state)) {
        PicturePlan plan;
        // Selected items keep to their own keywords; the tab's recipe keywords are neither used
        // nor cleared here.
        plan.ownKeywordsOnly = true;
        for (int32_t i : pictures) {
            // The selection may be older than the current trace, so indices are range-checked
            // before use. The threshold and the work area play no part, because picking an item by
            // hand is enough.
            if (i < 0 || size_t(i) >= trace.events.size() || !trace.events[size_t(i)].accepted) continue;
            plan.indices.push_back(i);
            plan.peaks.push_back(SelectionPeak(trace, trace.events[size_t(i)].time));
        }
        ImportPictureEvents(state, project, plan);
    }
    if (!markers.empty()) {
        std::vector<int32_t> indices;
        for (int32_t i : markers)
            if (i >= 0 && size_t(i) < state.importedMarkers.markers.size() && state.importedMarkers.markers[size_t(i)].include)
                indices.push_back(i);
        ImportMarkers(state, project, indices, true);
    }
    FinishImport(state, project);
    PostImportSummary(project, before, "No accepted traced events selected");
}
