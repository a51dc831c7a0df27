/*
 * Shuts down background work by blocking on one worker after another, so closing takes as long as
 * the slowest of them needs to finish.
 */
#include "session/background_threads.h"

#include "model/busy_work.h"
#include "platform/thread_runners.h"
#include "export/export_state.h"
#include "export/pending_exports.h"
#include "library/audition_player.h"
#include "library/library_manager.h"
#include "library/library_upkeep.h"
#include "library/waveform_peaks.h"
#include "library/weight_measure.h"
#include "model/app_state.h"
#include "picture/video_player.h"
#include "presets/preset_services.h"

namespace {

// Joining a std::thread that never started or was already joined throws, hence the test.
void JoinIfRunning(std::thread& t)
{
    if (t.joinable()) t.join();
}

}  // namespace

void JoinBackgroundThreads()
{
    RequestVideoLoadCancel();
    JoinIfRunning(videoLoadThread);

    measureWeights.stop.store(true);
    JoinIfRunning(measureWeights.thread);

    StopLibraryThreads(libraryManager);
    StopAuditionJobs();
    StopWaveformPeaks();

    // No stop is requested here, so this waits out the current preview.
    JoinIfRunning(recipePreviewThread);

    appState.busyWork.cancelRequested.store(true);
    JoinBusyWorker(appState.busyWork);

    JoinThreadHandle(exportState.thread);
    JoinPendingExportRecovery();
}
