/*
 * Turns a finished reconform plan into project events, then brings layers, tracks, selection and
 * status line in line with them. ApplyReconformPlan takes the session and plan out of their
 * globals, returns before touching the project when no entry is importable, and otherwise pushes
 * one undo step and hands the entries to RestoreEventsFromPlan. That routine adds events through a
 * callback, gives each a bus through BusForAafTrack or ChooseRestoredBus, and reports the new
 * indices in two lists. The rebuilds and the selection work from those indices, so nothing may
 * remove or reorder events in between.
 */
#include "interchange/reconform_apply.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text_utils.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "build/build_requests.h"
#include "build/single_event_builds.h"
#include "interchange/reconform_job.h"
#include "ledger/event_provenance.h"
#include "model/file_registry.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "render/cache_integrity.h"
#include "base/session_log.h"

namespace {

// A print from another project may name a user shape this project does not have.
void KeepKnownUserShape(const Project& project, Event& e)
{
    // With three user shapes in the project, index 2 stays and index 3 becomes -1. Negative values
    // pass through unchanged.
    if (e.userShapeIdx >= (int32_t)project.userShapes.size()) e.userShapeIdx = -1;
}

void SetPinnedFiles(Event& e, std::vector<std::string> files)
{
    // The ids belong to the previous file list, so they are dropped here; callers run
    // FillPinnedFileIds once the event is in the project. An empty list unpins the event, and
    // hasPinnedFile and exactLayers change together.
    e.pinnedFiles = std::move(files);
    e.pinnedFileIds.clear();
    e.hasPinnedFile = e.exactLayers = e.pinnedFiles.empty() ? 0 : 1;
}

// Steps of the bus choice of a restored print event.
int32_t ChooseRestoredBus(AafBusContext& context, const DeliveredProvenance& p, const Event& event,
                          const std::string& trackName)
{
    // The choice falls through in order: the track's bus when the print has no bus records, then
    // the bus of the event's own override, then the bus that was home for its shape at delivery. A
    // result of -1 means no override. Exactly one report counter rises per call, so the three
    // totals add up to the number of print events handled.
    BusReport& report = *context.report;
    if (p.busRecords.empty()) {
        const int32_t b = BusForAafTrack(context, trackName);
        if (b >= 0)
            report.onTrackBus += 1;
        else
            report.onHomeBus += 1;
        return b;
    }
    const DeliveredBusRecord* record = nullptr;
    // An override whose id has no record is not an error: record stays null and the shape's home
    // bus is tried next.
    if (event.groupOverride >= 0)
        for (const DeliveredBusRecord& r : p.busRecords)
            if (r.busId == event.groupOverride) record = &r;
    if (!record) {
        const int32_t shape = event.shape;
        if (shape >= 0 && shape < (int32_t)p.shapeHomeBusIds.size())
            for (const DeliveredBusRecord& r : p.busRecords)
                if (r.busId == p.shapeHomeBusIds[(size_t)shape]) record = &r;
        if (!record) {
            report.onHomeBus += 1;
            return -1;
        }
        // If the recorded home has the same name as this project's home for the shape, the event
        // gets no override and keeps following its shape. It still counts as being on the bus it
        // was made on.
        const int32_t home = HomeBusForShape(*context.layout, shape);
        if (home >= 0 && home < context.layout->busCount && record->name == context.layout->busses[home].name) {
            report.onMadeBus += 1;
            return -1;
        }
    }
    // The lookup goes by name because a busId belongs to the project that made the print and may
    // mean another bus here.
    const int32_t b = FindOrAddBusByName(*context.layout, record->name, record->trackGroups, record->targetLUFS,
                                         report.madeBusNames);
    if (b >= 0)
        report.onMadeBus += 1;
    else
        report.onHomeBus += 1;
    return b;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out;
}

}  // namespace

bool ReconformEntryImportable(const ReconformPlanEntry& entry)
{
    // Either part is enough: a print with events is restored from its layer files, so it does not
    // need the returned clip's media to be found.
    return !entry.clip.mediaPath.empty() || !entry.provenance.events.empty();
}

std::vector<std::string> DistinctLayerPaths(const std::vector<Layer>& layers, int32_t i)
{
    std::vector<std::string> out;
    // The search through the paths already taken keeps first-seen order: layers using a, b, a give
    // a, b. Layers without a file add nothing.
    for (const Layer& layer : layers)
        if (layer.eventIdx == i && !layer.filepath.empty() &&
            std::find(out.begin(), out.end(), layer.filepath) == out.end())
            out.push_back(layer.filepath);
    return out;
}

int32_t BusForAafTrack(AafBusContext& context, const std::string& trackName)
{
    // An unnamed or generated track gives no bus, so its clip stays on the home bus of its shape.
    if (trackName.empty() || context.plan->generatedTrackNames.count(trackName)) return -1;
    const std::string key = TrackGroupName(trackName);
    // A group missing from the plan still gets a bus; it is then requested with an empty list of
    // track formats.
    const auto it = context.plan->trackGroups.find(key);
    const std::vector<std::pair<int32_t, int32_t>> groups =
        it == context.plan->trackGroups.end() ? std::vector<std::pair<int32_t, int32_t>>() : it->second;
    return FindOrAddBusByName(*context.layout, key, groups, Bus().targetLUFS, context.report->madeBusNames);
}

int32_t AddRestoredEvent(float time, int32_t shape)
{
    // The lock covers the change to the event list, and RelinkVoicesAndUnlock is what ends it, so
    // nothing may return between the two calls.
    LockMixEngine();
    const int32_t index = AddEvent(activeProject, time, shape, 0.3f);
    RelinkVoicesAndUnlock();
    return index;
}

void RestoreEventsFromPlan(Project& project, const ReconformPlan& plan, const AddEventFunction& addEvent,
                           std::vector<int32_t>& restored, std::vector<int32_t>& clipImports, BusReport& report)
{
    // The context borrows plan, layout and report, which have to stay alive for the whole loop.
    // Each entry then takes one of three routes: a plain media clip, a print placed at its clip's
    // position, or a delivered print with separate placements for its events.
    AafBusContext context{&plan, &project.trackLayout, &report};
    for (const ReconformPlanEntry& entry : plan.entries) {
        if (!ReconformEntryImportable(entry)) continue;
        const DeliveredProvenance& p = entry.provenance;
        if (!entry.fromDeliveredPrint && p.events.empty()) {
            // A pinned path is never cut: a shortened path would name another file.
            if (entry.clip.mediaPath.size() >= sizeof(Event::pinnedFile)) {
                // The size test uses >= because the terminating zero needs a byte as well, so a
                // path exactly as long as the buffer is skipped too.
                LogLine("[Reconform] media path too long to pin, skipped: %s\n", entry.clip.mediaPath.c_str());
                continue;
            }
            const int32_t index = addEvent((float)entry.startSeconds, ShapeType_Clip);
            // The event is fetched by index after the add, since a reference taken earlier might
            // not survive growth of the list.
            Event& e = project.events[(size_t)index];
            std::memcpy(e.pinnedFile, entry.clip.mediaPath.c_str(), entry.clip.mediaPath.size() + 1);
            e.pinnedFileId = GetSoundAnalysis(GetFileRegistry(), entry.clip.mediaPath).id;
            e.hasPinnedFile = 1;
            e.locked = 1;
            e.muted = entry.clip.muted ? 1 : 0;  // muted in the returned session: kept, muted
            e.gain = (float)entry.clip.gain;
            e.clipSourceOffset = (float)entry.sourceOffsetSeconds;
            // A duration of 0 and a negative fade both mean not known, and the values that
            // addEvent set then stay.
            if (entry.durationSeconds > 0) e.clipSourceDuration = (float)entry.durationSeconds;
            if (entry.headFadeSeconds >= 0) e.clipFadeIn = entry.headFadeSeconds;
            if (entry.tailFadeSeconds >= 0) e.clipFadeOut = entry.tailFadeSeconds;
            CopyToFixedBuffer(e.keywords, sizeof e.keywords, entry.clip.trackName.c_str(), entry.clip.trackName.size());
            e.groupOverride = BusForAafTrack(context, entry.clip.trackName);
            // Clip imports go into both lists: restored drives the rebuilds, and clipImports
            // drives the selection and the count in the status text.
            restored.push_back(index);
            clipImports.push_back(index);
            continue;
        }
        if (!entry.fromDeliveredPrint) {
            for (size_t i = 0; i < p.events.size(); ++i) {
                Event prepared = p.events[i];
                // Here event times count from the start of the clip, so the clip's position is
                // added: 1.5 s in a clip placed at 10 s gives 11.5 s. The delivered branch below
                // adds a move to a timeline time instead. Both stop at 0.
                prepared.time = std::max(0.0f, (float)(p.events[i].time + entry.placeSeconds));
                const std::vector<std::string> paths = DistinctLayerPaths(p.layers, (int32_t)i);
                if (!paths.empty()) SetPinnedFiles(prepared, paths);
                prepared.groupOverride = ChooseRestoredBus(context, p, p.events[i], entry.clip.trackName);
                const int32_t index = addEvent(prepared.time, prepared.shape);
                Event& e = project.events[(size_t)index];
                // This assignment replaces whatever addEvent filled in, so the mute, the user
                // shape check and the file ids have to follow it. Mute is only ever added: an
                // event muted in the print stays muted under an unmuted clip.
                e = prepared;
                if (entry.clip.muted) e.muted = 1;
                KeepKnownUserShape(project, e);
                FillPinnedFileIds(e);
                restored.push_back(index);
            }
            continue;
        }
        // One event can have several placements and then comes back once for each. An event
        // without a placement is not restored.
        for (const EventPlacement& placement : entry.eventPlacements) {
            if (placement.eventIndex < 0 || placement.eventIndex >= (int32_t)p.events.size()) continue;
            Event prepared = p.events[(size_t)placement.eventIndex];
            prepared.time = std::max(0.0f, prepared.time + placement.moveSeconds);
            // GroupLayerMoves leaves layerPaths empty when the placement carries the whole event,
            // and the files of its layers are then collected from the print.
            SetPinnedFiles(prepared, placement.layerPaths.empty() ? DistinctLayerPaths(p.layers, placement.eventIndex)
                                                                  : placement.layerPaths);
            const std::string& track = placement.trackName.empty() ? entry.clip.trackName : placement.trackName;
            prepared.groupOverride = ChooseRestoredBus(context, p, p.events[(size_t)placement.eventIndex], track);
            const int32_t index = addEvent(prepared.time, prepared.shape);
            Event& e = project.events[(size_t)index];
            e = prepared;
            if (entry.clip.muted) e.muted = 1;
            KeepKnownUserShape(project, e);
            FillPinnedFileIds(e);
            restored.push_back(index);
        }
    }
}

void ApplyReconformPlan()
{
    // The flag is cleared and both globals are emptied before any work, so one plan cannot be
    // applied twice.
    reconformReady.store(false);
    AafImportSession session = std::move(reconformSession);
    ReconformPlan plan = std::move(reconformPlan);
    reconformSession = AafImportSession();
    reconformPlan = ReconformPlan();
    AppState& s = appState;
    Project& project = activeProject;

    for (const std::string& m : session.messages) LogLine("[Reconform] %s\n", m.c_str());
    int32_t importable = 0;
    for (const ReconformPlanEntry& entry : plan.entries)
        if (ReconformEntryImportable(entry)) ++importable;
    // Leaving here keeps the project and the undo history untouched, because the undo step is
    // pushed further down.
    if (importable == 0) {
        std::string reason = session.clips.empty() ? "no clips found in the file" : "media unresolved for every clip";
        if (!session.messages.empty()) reason += " - " + session.messages.front();
        s.statusMessage = "Reconform: nothing importable (" + reason + ")";
        s.statusMessageTime = 10.0f;
        return;
    }

    // Taken before the first event is added, so that one undo covers the whole import.
    PushUndo();
    std::vector<int32_t> restored, clipImports;
    BusReport report;
    RestoreEventsFromPlan(project, plan, AddRestoredEvent, restored, clipImports, report);

    LogLine("[Reconform] busses: %d event(s) on the bus they were made on, %d on this project's home for their "
                "shape, %d on their AAF track's bus%s%s\n",
                report.onMadeBus, report.onHomeBus, report.onTrackBus, report.madeBusNames.empty() ? "" : "; made: ",
                Joined(report.madeBusNames).c_str());
    for (const std::string& w : plan.warnings) LogLine("[Reconform] %s\n", w.c_str());
    for (const std::string& n : plan.notRestored) LogLine("[Reconform] not in the returned AAF, not restored: %s\n", n.c_str());
    if (plan.hostPiecesAttached || plan.hostPiecesKept || plan.reverbStemsSkipped)
        LogLine("[Reconform] host pieces: %d attached to their clips, %d kept as clips; %d reverb stem(s) skipped\n",
                    plan.hostPiecesAttached, plan.hostPiecesKept, plan.reverbStemsSkipped);
    if (plan.matchedExactly || plan.locatedByCorrelation || plan.fromClipEdges)
        LogLine("[Reconform] moves: %d matched exactly, %d located by correlation (processed), %d from clip edges%s\n",
                    plan.matchedExactly, plan.locatedByCorrelation, plan.fromClipEdges,
                    plan.approximateLists ? " (some layer lists approximate)" : "");
    int32_t merged = 0, hostPieces = 0;
    for (const ReconformPlanEntry& entry : plan.entries) {
        merged += entry.mergedClips;
        hostPieces += entry.hostPieceCount;
    }
    LogLine("[Reconform] plan: %d entr%s for %d further returned clip(s) merged into them, %d event placement(s), "
                "%d host piece(s) measured\n",
                (int)plan.entries.size(), plan.entries.size() == 1 ? "y" : "ies", merged, plan.eventPlacementCount,
                hostPieces);
    for (const std::string& line : plan.clipReport) LogLine("[Reconform]   %s\n", line.c_str());

    // Clips and beds get their layers inside the loop. The remaining shapes are collected and sent
    // as a single build request afterwards.
    std::vector<int32_t> toBuild;
    for (int32_t index : restored) {
        Event& e = project.events[(size_t)index];
        if (e.shape == ShapeType_Clip) {
            BuildClipEvent(project, index);
            for (const Layer& layer : project.layers)
                if (layer.eventIdx == index) {
                    // The first layer built for the clip sets the event's length; without a layer
                    // the duration is left alone.
                    project.events[(size_t)index].duration = layer.duration;
                    break;
                }
        } else if (e.shape == ShapeType_Bed) {
            RebuildEventLayers(project, index);
        } else {
            toBuild.push_back(index);
        }
    }
    // The loop above can change durations, so the tracks are packed once it is done.
    RepackAllTracks(project);
    CheckRenderCacheIntegrity();
    if (!toBuild.empty()) PostListedEventsBuild(toBuild);
    SetPlayPosition(liveMixEngine, s.playhead);
    s.deferredRebuild.store(1);

    s.selection.clear();
    // Imported clips take the selection if there are any; otherwise the restored events are
    // selected.
    const std::vector<int32_t>& chosen = clipImports.empty() ? restored : clipImports;
    for (int32_t index : chosen) s.selection.insert(index);
    if (!chosen.empty()) {
        s.selectedEvent = chosen.front();
        s.activeTab = SideTab_Events;
    }

    // The restored list includes the clip imports, hence the subtraction: 12 indices with 3 clips
    // read as 9 restored and 3 imported.
    std::string status = "AAF: " + std::to_string(restored.size() - clipImports.size()) + " event(s) restored";
    if (!plan.notRestored.empty()) status += ", " + std::to_string(plan.notRestored.size()) + " not in the returned file";
    if (!clipImports.empty()) status += ", " + std::to_string(clipImports.size()) + " imported as clips (selected)";
    if (plan.kindCounts[3] != 0) status += ", " + std::to_string(plan.kindCounts[3]) + " unresolved";
    status += ", Undo reverses";
    if (plan.reauthoredEntries != 0)
        status += " - audio was re-authored downstream, so any processing applied there is not in the restored layers";
    if (status.size() > 383) status.resize(383);
    s.statusMessage = status;
    s.statusMessageTime = 8.0f;
    s.dirty = true;
}
