#pragma once
// The busy-work job of a build request and the full render it runs: building events into layers
// and rendering the layers into the live engine's voices.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "build/build_pass.h"  // PinnedFilesChange
#include "model/undo_baseline.h"

struct BusyWorkState;
struct Project;
struct SoundLibrary;

// A taken build request as the job receives it.
struct BuildJob {
    int32_t kind = 0;  // 1 build, 3 one event, 4 listed events
    int32_t eventIndex = -1;
    std::vector<int32_t> events;
    float rangeStart = -1.0f;  // the work area, or -1, -1 for the whole timeline
    float rangeEnd = -1.0f;
    bool fullRender = false;
    bool protectSilence = true;  // cut tails that run into silent gaps
    bool destructiveEq = false;
};

// What a build job got through, read by the UI root when the job has ended.
struct BuildJobOutcome {
    std::mutex mutex;
    std::vector<int32_t> builtEvents;  // events built, in order
    std::vector<PinnedFilesChange> pinnedFiles;  // for the UI thread to write into the events
    UndoBaseline layers;  // a whole build's events and layers as the UI thread leaves them, for the next undo snapshot
    int32_t placeholderLayers = 0;  // counted by the job as it ends, for the UI thread's report
    std::atomic<bool> completed{false};
    void Reset();
    void NoteBuilt(int32_t eventIndex);
    void NotePinnedFiles(std::vector<PinnedFilesChange>&& changes);
    std::vector<int32_t> Built();
    std::vector<PinnedFilesChange> TakePinnedFiles();
    UndoBaseline TakeLayers();
    int32_t TakePlaceholderLayers();
};

// What the UI thread does to the events when a build ends: writes the pinned lists the job handed
// back and, with lock, locks the events it built (builtOnly, after a build that ended early) or
// every event. The job makes its copies for the undo history through the same steps, so that the
// events the UI thread leaves and the copies agree and the next snapshot shares them.
void ApplyBuildEndToEvents(std::vector<Event>& events, const std::vector<PinnedFilesChange>& pins, bool lock,
                           const std::vector<int32_t>* builtOnly);

// The end of a build job, while it still holds the project: counts the placeholder layers for the
// UI thread's report and, after a whole build (completed or stopped early), notes copies of the
// events and layers as the UI thread will leave them, so that neither the frame that takes the
// result nor the first edit after it copies or scans the whole project.
void NoteBuildJobEnd(Project& project, BuildJobOutcome& outcome, bool whole, bool completed);

// Sorts the layers by start time (earliest first) when they are not in that order; takes the
// layers lock itself.
void SortLayerQueue(Project& project);

// The full render of the unlocked events within [rangeStart, rangeEnd) (the whole timeline when
// that is empty): removes their layers and builds them one by one, rendering each event's new
// layers as they come (unless ZK_SINGLE_PASS is set), until the job is cancelled; then the post
// passes, the repack and a cache rebuild of all layers, also after a cancel. Counts eventsDone;
// notes every event it built. False when it was cancelled.
bool RenderAllEvents(Project& project, const std::vector<SoundLibrary>& libraries, float rangeStart, float rangeEnd,
                     BusyWorkState& busy, BuildJobOutcome& outcome);

// Runs a build job: the full render, one event or the listed events (each unlocked before it is
// built), then the passes over the whole timeline. Sets outcome.completed unless cancelled. A whole
// build also notes copies of the events and layers as the UI thread will leave them, for the next
// undo snapshot to share (NoteBuildJobEnd).
void RunBuildJob(Project& project, const std::vector<SoundLibrary>& libraries, const BuildJob& job,
                 BusyWorkState& busy, BuildJobOutcome& outcome);
