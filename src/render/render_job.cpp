#include "render/render_job.h"

#include "app/busy_work.h"
#include "app/frame_loop.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "picture/video_player.h"

void CancelRenderJob(AppState&, bool)
{
    // Nothing renders in the background until the render engine arrives.
}

void RebuildCacheAsync(const char* label, bool loading)
{
    // The job renders every layer into the voices once the render engine arrives; until then the
    // busy work still runs, so the sequence the user sees is already the real one.
    StartBusyWork(appState.busyWork, label, [] {}, !loading, -1.0f, MonotonicSeconds(),
                  traceRunning.load() || exportState.exporting.load());
}
