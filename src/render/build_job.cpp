#include "render/build_job.h"

#include <algorithm>

#include "app/busy_work.h"
#include "build/build_pass.h"
#include "build/event_intervals.h"
#include "model/project.h"
#include "render/post_passes.h"
#include "render/render_caches.h"

void BuildJobOutcome::Reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    builtEvents.clear();
    completed.store(false);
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

void SortLayerQueue(Project& project)
{
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    const auto earlier = [](const Layer& a, const Layer& b) { return a.startTime < b.startTime; };
    if (!std::is_sorted(project.layers.begin(), project.layers.end(), earlier))
        std::stable_sort(project.layers.begin(), project.layers.end(), earlier);
}

void RenderAllEvents(Project& project, const std::vector<SoundLibrary>& libraries, float rangeStart, float rangeEnd,
                     BusyWorkState& busy, BuildJobOutcome& outcome)
{
    const bool rangeOn = rangeStart >= 0.0f && rangeEnd > rangeStart;
    const int32_t eventCount = (int32_t)project.events.size();
    std::vector<int32_t> todo;
    for (int32_t i = 0; i < eventCount; ++i) {
        const Event& e = project.events[i];
        if (!e.locked && (!rangeOn || (e.time < rangeEnd && e.time + e.duration > rangeStart))) todo.push_back(i);
    }
    ClearRenderCaches();
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        std::vector<uint8_t> rebuilt(eventCount, 0);
        for (int32_t i : todo) rebuilt[i] = 1;
        project.layers.erase(std::remove_if(project.layers.begin(), project.layers.end(),
                                            [&](const Layer& l) {
                                                return l.eventIdx >= 0 && l.eventIdx < eventCount && rebuilt[l.eventIdx];
                                            }),
                             project.layers.end());
        project.stableLayerCount.store((int32_t)project.layers.size());
    }
    busy.eventsTotal.store((int)todo.size());
    int done = 0;
    for (int32_t i : todo) {
        if (busy.cancelRequested.load()) return;
        BuildEvents(project, libraries, i, -1.0f, -1.0f, true, true, 0);
        // The render engine renders the layers appended by this call here.
        outcome.NoteBuilt(i);
        busy.eventsDone.store(++done);
    }
}

void RunBuildJob(Project& project, const std::vector<SoundLibrary>& libraries, const BuildJob& job,
                 BusyWorkState& busy, BuildJobOutcome& outcome)
{
    if (job.kind == 4) {
        for (int32_t i : job.events) {
            if (busy.cancelRequested.load()) return;
            if (i < 0 || i >= (int32_t)project.events.size()) continue;
            project.events[i].locked = 0;
            BuildEvents(project, libraries, i, -1.0f, -1.0f, false, false, 0);
            outcome.NoteBuilt(i);
            busy.eventsDone.fetch_add(1);
        }
    } else if (job.fullRender) {
        RenderAllEvents(project, libraries, job.rangeStart, job.rangeEnd, busy, outcome);
        if (busy.cancelRequested.load()) return;
    } else {
        const int32_t index = job.kind == 3 ? job.eventIndex : -1;
        BuildEvents(project, libraries, index, job.rangeStart, job.rangeEnd, false, false, 0);
        if (index >= 0) outcome.NoteBuilt(index);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        if (job.protectSilence) CollectEventIntervals(project);
        ApplyDensityPass(project);
        ApplyHeroClearance(project);
        ApplyFinePass(project);
        if (job.destructiveEq) ComputeDeconflictEq(project);
    }
    outcome.completed.store(true);
}
