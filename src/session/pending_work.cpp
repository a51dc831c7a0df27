#include "session/pending_work.h"

#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "interchange/reconform_job.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "presets/variations_export.h"
#include "render/render_job.h"

void LaunchPendingWork()
{
    AppState& s = appState;
    // Each request is taken only when busy work can start; otherwise it waits in its slot. The
    // order matters: a cache rebuild asked for by an edit runs before a build of the same frame.
    if (CanStartBusyWork() && s.deferredRebuild.exchange(0))
        RebuildCacheAsync("Updating audio\xE2\x80\xA6", false);
    if (s.pendingBedLoad >= 0 && CanStartBusyWork()) {
        const int32_t event = s.pendingBedLoad;
        s.pendingBedLoad = -1;
        if (event < (int32_t)activeProject.events.size())
            StartBusyWork("Loading bed\xE2\x80\xA6", [event] {
                SyncEventToMixer(event);
                SetPlayPosition(liveMixEngine, appState.playhead);
            }, false, -1.0f);
    }
    StartQueuedVariationsExport();
    TakePendingReconform();
    PollReconformReady();
    FinishVariationsExport();
}

void TakePendingReconform()
{
    AppState& s = appState;
    if (s.pendingReconformPath.empty() || !CanStartBusyWork()) return;
    const std::string path = s.pendingReconformPath;
    s.pendingReconformPath.clear();
    StartAAFReconform(path);
}
