/*
 * Turns a build request into layers and rendered voices, and gathers what the UI thread needs
 * afterwards in an outcome object guarded by its own mutex. RunBuildJob picks one of three routes:
 * listed events, a full render, or a single pass over one event or a range. Each route builds
 * layers, runs the timeline passes and the repack, and only then brings the engine's voices into
 * line, because the passes work on the layers that the voices are made from. NoteBuildJobEnd then
 * stores the results, and the completed flag is set last.
 */
#include "render/build_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "base/job_step.h"
#include "model/busy_work.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "audio/voice_residency.h"
#include "library/waveform_peaks.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/track_layout.h"
#include "model/track_packing.h"
#include "render/cache_integrity.h"
#include "audio/group_gains.h"
#include "render/layer_chain.h"
#include "render/layer_render.h"
#include "build/build_pass.h"
#include "model/event_intervals.h"
#include "model/project.h"
#include "render/post_passes.h"
#include "render/render_caches.h"
#include "base/session_log.h"

void BuildJobOutcome::Reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    builtEvents.clear();
    pinnedFiles.clear();
    layers = UndoBaseline();
    placeholderLayers = 0;
    completed.store(false);
}

// Swaps in zero while reading, so a count is reported once and a second call returns 0.
int32_t BuildJobOutcome::TakePlaceholderLayers()
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(placeholderLayers, 0);
}

// With pins for event 2 and a builtOnly list of 0 and 2, event 2 gets its files and events 0 and 2
// are locked. A null builtOnly locks every event, while an empty list locks none. Indexes outside
// the events are skipped, and if an event appears twice in pins the later entry wins.
void ApplyBuildEndToEvents(std::vector<Event>& events, const std::vector<PinnedFilesChange>& pins, bool lock,
                           const std::vector<int32_t>* builtOnly)
{
    const auto valid = [&](int32_t i) { return i >= 0 && i < (int32_t)events.size(); };
    for (const PinnedFilesChange& change : pins)
        if (valid(change.eventIndex)) events[(size_t)change.eventIndex].pinnedFiles = change.pinnedFiles;
    // The pinned files are already written at this point, so they are kept even when nothing is to
    // be locked.
    if (!lock) return;
    if (!builtOnly) {
        for (Event& e : events) e.locked = 1;
        return;
    }
    for (int32_t i : *builtOnly)
        if (valid(i)) events[(size_t)i].locked = 1;
}

// The layers lock is released before the outcome's mutex is taken, so the two are never held
// together here. Without a whole build, an empty baseline is stored and replaces whatever the
// outcome held.
void NoteBuildJobEnd(Project& project, BuildJobOutcome& outcome, bool whole, bool completed)
{
    int32_t placeholders = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        for (const Layer& l : project.layers) placeholders += l.auxFlag1 ? 1 : 0;
    }
    UndoBaseline made;
    if (whole) {
        // Nearly every layer is new and every event it reached is locked when the UI thread takes
        // the result: copied here, the first edit after the build copies none of them.
        made = MakeUndoBaseline(project, false);
        // The pins and locks go into this copy, so the project's own events stay as they are until
        // the UI thread applies the same steps to them.
        std::vector<Event> events = project.events;
        std::vector<PinnedFilesChange> pins;
        std::vector<int32_t> built;
        {
            std::lock_guard<std::mutex> lock(outcome.mutex);
            // Copied rather than taken, since the UI thread still has to collect both lists from
            // the outcome.
            pins = outcome.pinnedFiles;
            built = outcome.builtEvents;
        }
        // A completed build passes null and so locks every event, also those that lay outside the
        // work area; a build that stopped early locks just the ones it got through.
        ApplyBuildEndToEvents(events, pins, true, completed ? nullptr : &built);
        made.events.reserve(events.size());
        for (Event& e : events) made.events.push_back(std::make_shared<const Event>(std::move(e)));
    }
    std::lock_guard<std::mutex> lock(outcome.mutex);
    outcome.placeholderLayers = placeholders;
    outcome.layers = std::move(made);
}

// Appends to what earlier events noted, so the list grows in build order. The caller's vector is
// emptied, unless it was empty already, in which case the mutex isn't touched.
void BuildJobOutcome::NotePinnedFiles(std::vector<PinnedFilesChange>&& changes)
{
    if (changes.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    for (PinnedFilesChange& c : changes) pinnedFiles.push_back(std::move(c));
    changes.clear();
}

// Moving out of the vector leaves it empty, so each change is handed over once.
std::vector<PinnedFilesChange> BuildJobOutcome::TakePinnedFiles()
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(pinnedFiles);
}

UndoBaseline BuildJobOutcome::TakeLayers()
{
    std::lock_guard<std::mutex> lock(mutex);
    UndoBaseline taken = std::move(layers);
    // A moved-from baseline isn't sure to be empty, so it is replaced by a fresh one.
    layers = UndoBaseline();
    return taken;
}

void BuildJobOutcome::NoteBuilt(int32_t eventIndex)
{
    std::lock_guard<std::mutex> lock(mutex);
    builtEvents.push_back(eventIndex);
}

std::vector<int32_t> BuildJobOutcome::Built()
{
    std::lock_guard<std::mutex> lock(mutex);
    return builtEvents;
}

// The sort is stable, so layers that start together keep their order. It moves layers to other
// positions: an index into the list taken before this call may name a different layer after it.
void SortLayerQueue(Project& project)
{
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    const auto earlier = [](const Layer& a, const Layer& b) { return a.startTime < b.startTime; };
    if (!std::is_sorted(project.layers.begin(), project.layers.end(), earlier))
        std::stable_sort(project.layers.begin(), project.layers.end(), earlier);
}

namespace {

// Counts from an arbitrary starting point, so only the difference between two readings means
// anything.
double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Only the variable's presence counts: ZK_SINGLE_PASS=0 switches single pass on just as 1 does.
bool EnvSet(const char* name) { return std::getenv(name) != nullptr; }

// The timeline post passes in their order, then the repack.
void RunPostPasses(Project& project, bool protectSilence, bool destructiveEq)
{
    {
        // Held across all the passes, so no other holder of the lock sees layers that have been
        // through only some of them. It is let go before the repack.
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        if (protectSilence) CollectEventIntervals(project);
        ApplyDensityPass(project);
        // Both switches, as every caller of the passes copies them.
        project.heroClearanceEnabled = appState.heroClearanceEnabled ? 1 : 0;
        project.finePassEnabled = appState.finePassEnabled ? 1 : 0;
        ApplyHeroClearance(project);
        ApplyFinePass(project);
        if (destructiveEq) ComputeDeconflictEq(project);
    }
    RepackAllTracks(project);
}

// What a render writes back into a layer and the final render must choose again: the stream
// render runs before the post passes repack the lanes (a fill's splice seed) and before tuning is
// settled, so the final render starts from the layer as the build left it, exactly as a single
// pass does.
struct StreamRenderNotes {
    // Keyed by uid and not by position, because the layers are sorted between Note and Restore.
    std::unordered_map<uint32_t, std::pair<std::vector<FillChunk>, float>> before;
    // emplace leaves an existing entry alone, so if a layer is noted twice the values from before
    // its first render are the ones kept.
    void Note(const Layer& layer) { before.emplace(layer.uid, std::make_pair(layer.fillChunks, layer.pitchShift)); }
    void Restore(Project& project) const
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        for (Layer& layer : project.layers) {
            auto it = before.find(layer.uid);
            // A layer that was never noted keeps its current values; in single pass nothing is
            // noted, so Restore changes nothing.
            if (it == before.end())
                continue;
            layer.fillChunks = it->second.first;
            layer.pitchShift = it->second.second;
        }
    }
};

// Renders the layers at positions from up to but not including to, stopping early if the list is
// shorter. Each layer is noted before its render, since the render is what overwrites the noted
// fields.
void RenderLayerRange(Project& project, size_t from, size_t to, const std::vector<float>& gains,
                      StreamRenderNotes& notes, LoadRenderBudget& budget)
{
    const int32_t eventCount = (int32_t)project.events.size();
    const Event* events = eventCount > 0 ? project.events.data() : nullptr;
    const int rate = appState.projectSampleRate;
    for (size_t i = from; i < to && i < project.layers.size(); i++) {
        notes.Note(project.layers[i]);
        RenderSharedLayerToVoice(liveMixEngine, project.layers, i, project.layersLock, rate, gains.data(), eventCount,
                                 events, project.scaleType, project.scaleRoot, false);
        HoldLoadRenderBudget(liveMixEngine, budget);
        // Published after each layer as a count, not an index: a range of 10 to 13 stores 11, 12
        // and 13.
        liveMixEngine.renderedLayerCount.store((int32_t)i + 1);
    }
}

}  // namespace

bool RenderAllEvents(Project& project, const std::vector<SoundLibrary>& libraries, float rangeStart, float rangeEnd,
                     BusyWorkState& busy, BuildJobOutcome& outcome)
{
    const bool singlePass = EnvSet("ZK_SINGLE_PASS");
    const bool timing = EnvSet("ZK_RENDER_TIMING");
    const double t0 = NowMs();
    // The default of -1, -1 fails the first test, so no event counts as outside and the whole
    // timeline is built.
    const bool rangeOn = rangeStart >= 0.0f && rangeEnd > rangeStart;
    const int32_t eventCount = (int32_t)project.events.size();
    // Both ends are half open. With a range of 10 to 20, an event at 8 lasting 2 is outside, as is
    // one starting at 20, while one at 9 lasting 2 reaches in and is built whole.
    auto outside = [&](const Event& e) { return rangeOn && (rangeStart >= e.time + e.duration || e.time >= rangeEnd); };

    ClearRenderCaches();
    EmptyAlloyResultCache();
    {
        std::vector<Layer> keep;
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        for (Layer& layer : project.layers) {
            // Layers that point at no existing event are dropped here, which also keeps the lookup
            // below within bounds.
            if (layer.eventIdx < 0 || layer.eventIdx >= eventCount)
                continue;
            const Event& e = project.events[layer.eventIdx];
            if (e.locked || outside(e))
                keep.push_back(std::move(layer));
        }
        // Swapping with an empty vector gives the old storage back, which clear() would not do.
        // The reserve then makes room for the coming layers: 10 events give 608.
        std::vector<Layer>().swap(project.layers);
        project.layers.reserve((size_t)eventCount * 48 + 128);
        for (Layer& layer : keep)
            project.layers.push_back(std::move(layer));
        project.stableLayerCount.store((int32_t)project.layers.size());
    }
    for (const Event& e : project.events)
        if (e.shape == ShapeType_Clip && e.hasPinnedFile && e.pinnedFile[0] != 0)
            GetWaveformPeaks(e.pinnedFile);
    HandBusTargetsToMixer(project);
    // Takes the larger of the two estimates: 10 events reserve 608 layers but ask for 20 * 64 =
    // 1280 here.
    PrepareEngineForRender(liveMixEngine, appState.projectSampleRate,
                           (int)std::max(project.layers.capacity(), (size_t)(eventCount + 10) * 64));
    const std::vector<float> gains = EventGainList(project.events);
    StreamRenderNotes notes;
    LoadRenderBudget budget;  // the streamed voices too stay within the rendered-audio budget
    budget.playhead = appState.playhead;
    // The kept layers are rendered first, so they are in the engine before the first new event is
    // built.
    if (!singlePass)
        RenderLayerRange(project, 0, project.layers.size(), gains, notes, budget);

    int total = 0;
    // The same test as in the build loop, so eventsDone reaches this total when no cancel comes.
    for (const Event& e : project.events)
        if (!e.locked && !outside(e))
            total++;
    busy.eventsTotal.store(total);
    busy.eventsDone.store(0);
    int done = 0;
    bool cancelled = false;
    for (int32_t i = 0; i < eventCount; ++i) {
        // Checked between events only, so an event once begun is always finished, noted and,
        // outside single pass, rendered.
        if (busy.cancelRequested.load()) {
            cancelled = true;
            break;
        }
        const Event& e = project.events[i];
        if (e.locked || outside(e))
            continue;
        // New layers are added at the end, so those from this position on belong to the event just
        // built.
        const size_t before = project.layers.size();
        std::vector<PinnedFilesChange> pins;
        BuildEvents(project, libraries, i, -1.0f, -1.0f, true, true, 0, &pins);
        outcome.NotePinnedFiles(std::move(pins));
        outcome.NoteBuilt(i);
        busy.eventsDone.store(++done);
        JobStep(JobKind::Build);
        if (!singlePass)
            RenderLayerRange(project, before, project.layers.size(), gains, notes, budget);
    }
    // Sorting waits until the streaming is over, because the loop finds each event's new layers by
    // their position at the end of the list.
    SortLayerQueue(project);
    const double t1 = NowMs();

    // A cancelled build still ends repacked, rendered and normalised on what it built.
    RunPostPasses(project, appState.protectSilence, appState.destructiveEQ);
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        CountBusLanes(project.trackLayout, project.layers);
    }
    const double t2 = NowMs();
    // The rebuild below watches this same flag, so a cancel that ended the build loop must be
    // cleared first or it would stop the rebuild too. The local cancelled still carries the result
    // to the caller.
    busy.cancelRequested.store(false);
    // Has to come after the repack and before the rebuild, so that the final render chooses
    // splices and tuning from the layers' new places.
    notes.Restore(project);
    RebuildLiveRenderCache(project, appState.projectSampleRate, false, &busy.cancelRequested);
    const double t3 = NowMs();
    if (timing)
        LogLineTo(stderr, "[RenderTiming] %-11s | stream(render%s)=%.0fms  postproc=%.0fms  rebuild=%.0fms  TOTAL=%.0fms  (%d blocks)\n",
                singlePass ? "SINGLE-PASS" : "double-pass", singlePass ? "" : "+cache", t1 - t0, t2 - t1, t3 - t2,
                t3 - t0, (int)project.layers.size());
    SetPlayPosition(liveMixEngine, appState.playhead);
    return !cancelled;
}

void RunBuildJob(Project& project, const std::vector<SoundLibrary>& libraries, const BuildJob& job,
                 BusyWorkState& busy, BuildJobOutcome& outcome)
{
    const bool timing = EnvSet("ZK_RENDER_TIMING");
    const int rate = appState.projectSampleRate;
    // A request of kind 4 with an empty list doesn't enter here and is handled by the code further
    // down.
    if (job.kind == 4 && !job.events.empty()) {
        const double t0 = NowMs();
        std::vector<int32_t> built;
        for (int32_t i : job.events) {
            if (busy.cancelRequested.load())
                break;
            if (i < 0 || i >= (int32_t)project.events.size())
                continue;
            std::vector<PinnedFilesChange> pins;
            BuildEvents(project, libraries, i, -1.0f, -1.0f, false, false, 0, &pins);
            outcome.NotePinnedFiles(std::move(pins));
            built.push_back(i);
            outcome.NoteBuilt(i);
            busy.eventsDone.fetch_add(1);
            JobStep(JobKind::Build);
        }
        // Runs after a cancel as well, so the events already built still go through the passes and
        // get their voices.
        RunPostPasses(project, job.protectSilence, job.destructiveEq);
        {
            std::lock_guard<std::recursive_mutex> lock(project.layersLock);
            CountBusLanes(project.trackLayout, project.layers);
        }
        HandBusTargetsToMixer(project);
        const std::vector<float> gains = EventGainList(project.events);
        // Only the events built in this job are rendered again; the voices of the others are
        // relinked and synced below, since the passes may have moved or changed their layers.
        for (int32_t i : built)
            RerenderEventVoices(liveMixEngine, i, project.layers, rate, gains, project.events, project.scaleType,
                                project.scaleRoot, &project.layersLock);
        RelinkVoicesToLayers();
        CheckRenderCacheIntegrity();
        SyncVoicesWithLayers();
        NormaliseGroupGains(liveMixEngine, true);
        if (timing)
            LogLineTo(stderr, "[RenderTiming] INCREMENTAL | %d event(s) re-rendered, %d total blocks, TOTAL=%.0fms\n",
                    (int)job.events.size(), (int)project.layers.size(), NowMs() - t0);
        SetPlayPosition(liveMixEngine, appState.playhead);
        const bool completed = !busy.cancelRequested.load();
        // The results are stored before completed is set, so whoever sees the flag finds them in
        // place.
        NoteBuildJobEnd(project, outcome, false, completed);
        if (completed)
            outcome.completed.store(true);
        return;
    }
    if (job.fullRender) {
        // A cancelled build is rendered but not marked as built.
        const bool whole = RenderAllEvents(project, libraries, job.rangeStart, job.rangeEnd, busy, outcome);
        NoteBuildJobEnd(project, outcome, true, whole);
        if (whole)
            outcome.completed.store(true);
        return;
    }
    // For any kind but 3 the index is -1, which makes the call below build the given range and not
    // one event.
    const int32_t index = job.kind == 3 ? job.eventIndex : -1;
    std::vector<PinnedFilesChange> pins;
    BuildEvents(project, libraries, index, job.rangeStart, job.rangeEnd, false, false, 0, &pins);
    outcome.NotePinnedFiles(std::move(pins));
    // A range build notes no single events, so its list of built events stays empty.
    if (index >= 0) outcome.NoteBuilt(index);
    RunPostPasses(project, job.protectSilence, job.destructiveEq);
    // One event needs only its own voices synced and the rest checked against the layers; a range
    // build may touch many events, so the whole cache is rebuilt.
    if (index >= 0) {
        SyncEventToMixer(index);
        CheckRenderCacheIntegrity();
        SyncVoicesWithLayers();
        NormaliseGroupGains(liveMixEngine, true);
    } else {
        RebuildLiveRenderCache(project, rate, false, &busy.cancelRequested);
    }
    SetPlayPosition(liveMixEngine, appState.playhead);
    NoteBuildJobEnd(project, outcome, false, true);
    outcome.completed.store(true);
}
