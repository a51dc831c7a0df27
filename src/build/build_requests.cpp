#include "build/build_requests.h"

#include <cstdio>
#include <mutex>

#include "model/busy_work.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "build/single_event_builds.h"
#include "export/delivery_preview.h"
#include "export/export_state.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "model/undo_baseline.h"
#include "picture/video_player.h"
#include "render/cache_integrity.h"
#include "render/build_job.h"

BuildJobOutcome buildJobOutcome;
bool incrementalBuildRunning = false;

namespace {

bool OtherWorkRunning()
{
    return exportState.exporting.load(std::memory_order_relaxed) || traceRunning.load(std::memory_order_acquire);
}

bool CanStartWork() { return !appState.busyWork.busy.load(std::memory_order_seq_cst) && !OtherWorkRunning(); }

void Post(int32_t kind, int32_t eventIndex, std::vector<int32_t> events)
{
    BuildRequest& r = appState.buildRequest;
    r.kind = kind;
    r.eventIndex = eventIndex;
    r.events = std::move(events);
}

void PostListed(std::vector<int32_t> events)
{
    const bool any = !events.empty();
    Post(any ? BuildRequest_ListedEvents : BuildRequest_None, -1, std::move(events));
}

bool ValidEventIndex(int32_t i) { return i >= 0 && i < (int32_t)activeProject.events.size(); }

}  // namespace

//-----------------------------------------------------------------------------
// Posting
//-----------------------------------------------------------------------------

const char* BuildButtonLabel()
{
    if (libraryManager.loading.load()) return "Loading\xE2\x80\xA6";
    return libraryManager.libraries.empty() ? "Add Sounds" : "Build";
}

bool BuildButtonEnabled()
{
    const Project& p = activeProject;
    bool anyUnlocked = false;
    for (const Event& e : p.events) anyUnlocked = anyUnlocked || !e.locked;
    return anyUnlocked && !libraryManager.loading.load() && !libraryManager.libraries.empty() && !OtherWorkRunning();
}

void PostBuildButton()
{
    if (!BuildButtonEnabled() || appState.busyWork.busy.load()) return;
    PushUndo();
    std::vector<int32_t> unlocked;
    bool anyLocked = false;
    for (int32_t i = 0; i < (int32_t)activeProject.events.size(); ++i) {
        if (activeProject.events[i].locked)
            anyLocked = true;
        else
            unlocked.push_back(i);
    }
    if (anyLocked)
        Post(BuildRequest_ListedEvents, -1, std::move(unlocked));
    else
        Post(BuildRequest_BuildAll, -1, {});
}

void PostRenderBuildCommand()
{
    if (activeProject.events.empty() || IsBusy()) return;
    PushUndo();
    Post(BuildRequest_BuildAll, -1, {});
}

void PostRebuildEvent(int32_t eventIndex)
{
    PushUndo();
    PostEventBuild(eventIndex);
}

void PostEventBuild(int32_t eventIndex)
{
    // Unlocked, so that a build that fails before it leaves the event for the next Build.
    if (ValidEventIndex(eventIndex)) activeProject.events[eventIndex].locked = 0;
    Post(BuildRequest_OneEvent, eventIndex, {});
}

void PostListedEventsBuild(std::vector<int32_t> events) { PostListed(std::move(events)); }

void PostRebuildSelection()
{
    PushUndo();
    std::vector<int32_t> events;
    for (int32_t i : appState.selection) {
        if (!ValidEventIndex(i) || activeProject.events[i].shape == ShapeType_Clip) continue;
        activeProject.events[i].locked = 0;
        events.push_back(i);
    }
    PostListed(std::move(events));
}

void PostContextRebuild(int32_t clickedEvent)
{
    PushUndo();
    Project& project = activeProject;
    std::vector<int32_t> clips, others;
    for (int32_t i : appState.selection) {
        if (!ValidEventIndex(i)) continue;
        if (project.events[i].shape == ShapeType_Clip) {
            BuildClipEvent(project, i);
            TakeDurationFromFirstLayer(project, i);
            clips.push_back(i);
        } else {
            project.events[i].locked = 0;
            others.push_back(i);
        }
    }
    if (!clips.empty()) {
        for (int32_t i : clips) SyncEventToMixer(i);
        CheckRenderCacheIntegrity();
        SetPlayPosition(liveMixEngine, appState.playhead);
    }
    if (appState.selection.size() > 1) {
        PostListed(std::move(others));
    } else if (ValidEventIndex(clickedEvent) && project.events[clickedEvent].shape != ShapeType_Clip) {
        project.events[clickedEvent].locked = 0;
        Post(BuildRequest_OneEvent, clickedEvent, {});
    }
}

void PostRelayout()
{
    PushUndo();
    Post(BuildRequest_RelayoutOnly, -1, {});
}

//-----------------------------------------------------------------------------
// Taking and finishing
//-----------------------------------------------------------------------------

void TakeBuildRequest()
{
    AppState& s = appState;
    BuildRequest& r = s.buildRequest;
    if (r.kind == BuildRequest_RelayoutOnly) {
        if (!CanStartWork()) return;  // waits for the running work
        r.kind = BuildRequest_None;
        Project& p = activeProject;
        bool hasLayers;
        {
            std::lock_guard<std::recursive_mutex> lock(p.layersLock);
            hasLayers = !p.layers.empty();
        }
        if (p.hasBuiltSound && hasLayers) {
            RebuildDerivedState();
            RelayoutAfterEdit();
            ForceDeliveryPreview();  // the live delivery preview fits the new layout again
            s.dirty = true;
        }
        return;
    }
    if (r.kind != BuildRequest_BuildAll && r.kind != BuildRequest_OneEvent && r.kind != BuildRequest_ListedEvents)
        return;
    // A build ranks the libraries' files: the request waits while their indexes load.
    if (libraryManager.loading.load() || !CanStartWork()) return;

    BuildJob job;
    job.kind = r.kind;
    job.eventIndex = r.eventIndex;
    job.events = r.events;
    r.kind = BuildRequest_None;
    r.eventIndex = -1;
    r.events.clear();
    r.markAllBuilt = true;
    if (s.activeTab == SideTab_Trace) s.activeTab = SideTab_Events;
    if (HasWorkArea(s)) {
        job.rangeStart = s.workAreaIn;
        job.rangeEnd = s.workAreaOut;
    }
    job.fullRender = job.kind == BuildRequest_BuildAll;
    job.protectSilence = s.protectSilence;
    job.destructiveEq = s.destructiveEQ;
    // The listed events are unlocked here, before the worker starts: the UI draws the lock states
    // every frame, and an event the build does not reach is left for the next Build.
    if (job.kind == BuildRequest_ListedEvents)
        for (int32_t i : job.events)
            if (ValidEventIndex(i)) activeProject.events[i].locked = 0;

    BusyWorkState& bw = s.busyWork;
    buildJobOutcome.Reset();
    StartBusyWork(bw, job.kind == BuildRequest_BuildAll ? "Building\xE2\x80\xA6" : "Rebuilding\xE2\x80\xA6",
                  [job] { RunBuildJob(activeProject, libraryManager.libraries, job, appState.busyWork, buildJobOutcome); },
                  true, -1.0f, BusyWorkClock(), OtherWorkRunning());
    if (!bw.busy.load()) return;
    Project& p = activeProject;
    if (job.kind == BuildRequest_BuildAll) {
        bw.buildRunning = true;
        // From this frame on nothing takes the old voices for ready (exports, monitoring).
        liveMixEngine.voicesReady.store(0);
        liveMixEngine.renderedLayerCount.store(0);
        liveMixEngine.voiceCount.store(0);
        p.stableLayerCount.store(0);
        bw.eventsDone.store(0);
        bw.eventsTotal.store(0);
        // The build replaces every layer: a block the lanes' menu chose would name another one.
        s.contextLayerIndex = -1;
        s.contextSectionIndex = -1;
    } else if (job.kind == BuildRequest_ListedEvents) {
        bw.buildRunning = true;
        incrementalBuildRunning = true;
        {
            std::lock_guard<std::recursive_mutex> lock(p.layersLock);
            p.layers.reserve(p.layers.size() + 48 * job.events.size() + 64);
        }
        bw.eventsDone.store(0);
        bw.eventsTotal.store((int)job.events.size());
    }
    if (bw.buildRunning) StartBusyWorker(bw);  // a build's worker starts in the frame of its pick-up
}

void FinishBuildRequest(const BusyFrameResult& frame)
{
    if (!frame.ended) return;
    AppState& s = appState;
    Project& p = activeProject;
    incrementalBuildRunning = false;
    // The pins the build resolved or moved into the list, also of a build that was stopped: its
    // layers were made from them. A build that ended early locks only what it built: the events it
    // never reached stay unlocked, so the next Build picks them up. The job's copies for the undo
    // history were made through the same steps.
    const bool lock = s.buildRequest.markAllBuilt;
    s.buildRequest.markAllBuilt = false;
    const bool completed = buildJobOutcome.completed.load();
    const std::vector<int32_t> built = lock && !completed ? buildJobOutcome.Built() : std::vector<int32_t>();
    ApplyBuildEndToEvents(p.events, buildJobOutcome.TakePinnedFiles(), lock, completed ? nullptr : &built);
    OfferUndoBaseline(buildJobOutcome.TakeLayers());

    const int placeholders = buildJobOutcome.TakePlaceholderLayers();  // counted by the job
    if (placeholders > 0 && !frame.failed) {  // a failure's message stays in front
        char text[128];
        std::snprintf(text, sizeof(text),
                      libraryManager.libraries.empty() ? kPlaceholderNoPaletteFormat : kPlaceholderUnreadableFormat,
                      placeholders, placeholders == 1 ? "" : "s");
        SetStatusMessage(text, 8.0f);
    }
}
