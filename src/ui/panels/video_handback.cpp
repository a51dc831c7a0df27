#include "ui/panels/video_handback.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "base/paths.h"
#include "audio/mix_engine.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/ref_audio.h"
#include "picture/trace_file.h"
#include "picture/video_choice.h"
#include "picture/video_player.h"
#include "platform/message_box.h"
#include "render/render_job.h"

float ProjectRateForVideo(float videoFps)
{
    return std::isfinite(videoFps) && videoFps >= 1.0f && videoFps <= 240.0f ? videoFps : 24.0f;
}

namespace {

// A job that joins the shared worker, or an export that reads the project's rate and length,
// holds these steps back: the slots keep their requests until it has ended.
bool WorkInFlight()
{
    return appState.busyWork.busy.load() || exportState.exporting.load();
}

void ClearTraceSelections(AppState& s)
{
    s.selectedTraceEvents.clear();
    s.traceClickKind = -1;
    s.traceClickIndex = -1;
}

void ClearStatusLine(AppState& s)
{
    s.statusMessage.clear();
    s.statusMessageTime = 0.0f;
}

// What the drop target collected: a video becomes the user's choice, a trace file waits here.
void TakeDroppedPaths(AppState& s)
{
    DropState& d = s.dropState;
    if (!d.videoToLoad.empty()) {
        s.pendingVideoPath = std::move(d.videoToLoad);
        d.videoToLoad.clear();
    }
}

void UnloadWhenAsked(AppState& s)
{
    if (!s.closeVideoRequested[0]) return;
    CancelTraceAnalysis(s, s.closeVideoRequested[1]);
    // A read still stopping holds the picture: the video closes on a later frame, once it has let go.
    if (traceRunning.load()) return;
    s.closeVideoRequested[0] = false;
    s.closeVideoRequested[1] = false;
    CloseVideo(videoPlayer);
    s.videoPath.clear();
    ClearTraceSelections(s);
    // With the picture side gone a picture-only view would hide the markers as well.
    if (s.traceSourceFilter == 0) s.traceSourceFilter = -1;
    if (s.activeTab == SideTab_Trace && !s.trace.valid && s.importedMarkers.markers.empty())
        s.activeTab = SideTab_Events;
}

void StartLoad(AppState& s)
{
    if (!missingProjectVideo.empty()) {
        // The opened project's video was not found: said, and asked for where someone can answer.
        const std::string missing = std::move(missingProjectVideo);
        missingProjectVideo.clear();
        SetStatusMessage("Video not found: " + missing, 8.0f);
        const std::string chosen = messageBoxesAllowed ? ChooseVideoFile() : std::string();
        if (!chosen.empty() && s.pendingProjectVideo == missing) s.pendingProjectVideo = chosen;
    }
    if (s.pendingProjectVideo.empty() && s.pendingVideoPath.empty()) return;
    if (!s.pendingProjectVideo.empty() && !s.pendingVideoPath.empty()) {
        s.pendingProjectVideo.clear();  // the user's choice wins
        s.pendingVideoStart = 0.0f;
    }
    if (videoLoadState.load() == 1) RequestVideoLoadCancel();
    if (videoLoadState.load() != 0) return;  // served once the old load is handed back

    if (videoLoadThread.joinable()) videoLoadThread.join();
    s.loadingProjectVideo = !s.pendingProjectVideo.empty();
    if (s.loadingProjectVideo) {
        stagingVideoPath = std::move(s.pendingProjectVideo);
        s.pendingProjectVideo.clear();
        s.loadingVideoStart = s.pendingVideoStart;
        s.pendingVideoStart = 0.0f;
        if (!FileReadable(stagingVideoPath)) {
            stagingVideoPath.clear();
            return;
        }
    } else {
        stagingVideoPath = s.pendingVideoPath;
        s.pendingVideoPath.clear();
        s.loadingVideoStart = 0.0f;
        SetStatusMessage(kLoadingVideoText, 60.0f);
    }
    InitVideoPlayer(stagingPlayer);
    stagingPlayer.device = videoPlayer.device;
    ClearVideoLoadCancel();
    videoLoadState.store(1);
    videoLoadThread = std::thread(VideoLoadThread);
}

void ApplyReferenceGain()
{
    const MixEngine& e = liveMixEngine;
    SetRefAudioGain(videoPlayer, e.referenceMute.load() ? 0.0f : e.referenceGain.load());
}

// The loaded video becomes the live one. False when it yields no picture.
bool TakeOverLoadedVideo(AppState& s)
{
    CancelTraceAnalysis(s, s.loadingProjectVideo);
    if (videoPlayer.loaded) CloseVideo(videoPlayer);
    const VideoDevice* device = videoPlayer.device;
    videoPlayer = stagingPlayer;  // the session moves with the record
    if (!videoPlayer.device) videoPlayer.device = device;
    InitVideoPlayer(stagingPlayer);
    stagingPlayer.device = device;
    if (!ActivateLoadedVideo(videoPlayer)) {
        CloseVideo(videoPlayer);
        return false;
    }
    StartRefAudioLoad(videoPlayer);
    ApplyReferenceGain();
    s.videoPath = stagingVideoPath;
    s.traceAutoReadBlocked = false;
    if (s.loadingProjectVideo) {
        videoPlayer.startTime = s.loadingVideoStart;
        if (s.statusMessage == kLoadingVideoText) ClearStatusLine(s);
        return true;
    }
    Project& p = activeProject;
    p.totalDuration = std::max(p.totalDuration, videoPlayer.startTime + videoPlayer.durationSec);
    p.fps = ProjectRateForVideo(videoPlayer.fps);
    s.viewStart = 0.0f;
    s.viewLength = p.totalDuration;
    s.playhead = 0.0f;
    ClearTraceSelections(s);
    s.traceImportRequested = false;
    ClearStatusLine(s);
    return true;
}

void HandBack(AppState& s)
{
    const int state = videoLoadState.load();
    if (state != 2 && state != 3) return;
    // The loaded video takes the live one's place only once a read of the live one has stopped:
    // it is told to stop here and a later frame takes the video over.
    const bool superseded = !s.pendingProjectVideo.empty() || !s.pendingVideoPath.empty() || IsVideoLoadCancelled();
    if (state == 2 && !superseded && traceRunning.load()) {
        CancelTraceAnalysis(s, s.loadingProjectVideo);
        return;
    }
    if (videoLoadThread.joinable()) videoLoadThread.join();
    bool failed = false;
    if (state == 3) {
        failed = !superseded;
    } else if (superseded) {
        CloseVideo(stagingPlayer);
        const VideoDevice* device = stagingPlayer.device;
        InitVideoPlayer(stagingPlayer);
        stagingPlayer.device = device;
    } else {
        failed = !TakeOverLoadedVideo(s);
    }
    if (failed) SetStatusMessage(s.loadingProjectVideo ? kProjectVideoFailedText : kUserVideoFailedText, 8.0f);
    videoLoadState.store(0);
}

void FinishReferenceAudio()
{
    if (videoPlayer.loaded && FinishRefAudioLoad(videoPlayer) && videoPlayer.refAudioCapped)
        SetStatusMessage(kRefAudioCappedText, 8.0f);
}

void ImportTraceFile(AppState& s)
{
    std::string& path = s.dropState.droppedTracePath;
    if (path.empty()) return;
    // A running trace stops (its part-done result goes); a finished one stays until the file
    // has been read.
    CancelTraceAnalysis(s, true);
    if (!ReadTraceFile(path, s.trace)) {
        // A file that is no trace leaves the current one in place (the reader clears it only
        // for a trace of nothing).
        SetStatusMessage(kTraceReadFailedText, 6.0f);
    } else {
        s.activeTab = SideTab_Trace;
        // The trace just read is shown, also when the view held only the markers.
        if (s.traceSourceFilter == 1) s.traceSourceFilter = -1;
        ClearTraceSelections(s);
        s.traceImportRequested = false;
        SetStatusMessage("Imported trace data - " + std::to_string(s.trace.events.size()) + " events.", 5.0f);
    }
    path.clear();
}

}  // namespace

void RunVideoHandBack()
{
    AppState& s = appState;
    TakeDroppedPaths(s);
    const bool waiting = WorkInFlight();
    if (!waiting) UnloadWhenAsked(s);
    StartLoad(s);
    if (!waiting) HandBack(s);
    FinishReferenceAudio();
    if (!waiting) ImportTraceFile(s);
}
