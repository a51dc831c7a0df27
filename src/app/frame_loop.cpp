#include "app/frame_loop.h"

#include <chrono>
#include <cstring>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>
#include <thread>

#include "app/app_menu.h"
#include "platform/drop_target.h"
#include "app/image_textures.h"
#include "platform/main_window.h"
#include "base/text_utils.h"
#include "app/title_bar.h"
#include "export/export_state.h"
#include "imgui_internal.h"
#include "library/library_manager.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/layer_cache.h"
#include "platform/message_box.h"
#include "platform/sdl_events.h"
#include "platform/sdl_window.h"
#include "ui/panels/ui_root.h"
#include "ui/timeline/bus_lanes.h"
#include "ui/shell/frame_stats.h"
#include "base/word_hash.h"
#include "picture/picture_output_state.h"
#include "session/project_open.h"
#include "base/session_log.h"
#include "app/program_entry.h"

bool frameInProgress = false;
bool deviceLost = false;
UnsavedWorkOutcome (*saveUnsavedWorkOnDeviceLost)() = nullptr;
void (*stopPlaybackOnDeviceLost)() = nullptr;

namespace {

constexpr int kIdleWaitMs = 50;
constexpr int kMaxDrawUIErrorLines = 20;
int drawUIErrors = 0, drawUIUnknownErrors = 0;
uint64_t presentedFingerprint = 0;  // of the picture on screen; 0 = none
// Until when the window says that memory ran out (monotonic seconds); 0: it says nothing.
double outOfMemoryNoticeUntil = 0.0;
constexpr double kOutOfMemoryNoticeSeconds = 8.0;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window events
// ---------------------------------------------------------------------------------------------

// The event pump's close, drop and accelerator keys end in the application state and the menu;
// display changes in the picture output's state.
WindowEventHooks windowEventHooks = {
    [] { appState.closeRequested = true; },
    [](const std::vector<std::string>& paths, float x, float y, bool alt) {
        // A project file dropped alone is opened, as one named from outside is.
        const std::string project = paths.size() == 1 ? GetCommandLineProjectPath(paths) : std::string();
        if (!project.empty()) appState.externalOpenPath = project;
        else ApplyDrop(appState.dropState, paths, x, y, alt);
    },
    [](AccelKey key, bool ctrl, bool shift, bool alt) {
        const int id = MatchAccelerator(key, ctrl, shift, alt);
        if (id != 0) PostMenuCommand(id);
        return id != 0;
    },
    NotifyDisplayChange,
};

// ---------------------------------------------------------------------------------------------
// Loop activity
// ---------------------------------------------------------------------------------------------

bool LoopIsActive(const LoopActivity& a)
{
    return a.playing || a.busyWork || a.traceRunning || a.uiAnimating || a.statusMessageShowing || a.libraryScanning ||
           a.exporting || a.videoLoading || a.timelineDragging || a.dragOverWindow || a.guiTextInput || a.guiPopupOpen ||
           a.guiItemActive;
}

LoopActivity CurrentLoopActivity()
{
    const AppState& s = appState;
    LoopActivity a;
    a.playing = s.playing;
    a.busyWork = s.busyWork.busy.load();
    a.traceRunning = traceRunning.load();
    // Blocks still waiting for their waveforms get them over the next frames, without waiting for input.
    a.uiAnimating = uiAnimating || WaveformCopiesPending();
    a.statusMessageShowing = s.statusMessageTime > 0;
    // A loading library read counts as a scan: its result is taken at a frame start.
    a.libraryScanning = libraryManager.scanning.load() || libraryManager.loading.load();
    a.exporting = exportState.exporting.load();
    a.videoLoading = videoLoadState.load() == 1;
    a.timelineDragging = s.timelineDragging || s.timelineEdgeDragEvent >= 0;
    a.dragOverWindow = s.dropState.dragHasFolder || s.dropState.dragHasVideo || s.dropState.dragHasAudio;
    if (ImGui::GetCurrentContext()) {
        a.guiTextInput = ImGui::GetIO().WantTextInput;
        a.guiPopupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
        a.guiItemActive = ImGui::IsAnyItemActive();
    }
    return a;
}

// ---------------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------------

void ResetDrawUIErrorCounters()
{
    drawUIErrors = drawUIUnknownErrors = 0;
    outOfMemoryNoticeUntil = 0.0;
}

namespace {

// Closes what the UI root left open when it threw, so that the frame still ends and renders. The
// window never shows the GUI library's own report of what was left open: the throw was reported.
void RecoverGuiState(const ImGuiErrorRecoveryState& state)
{
    ImGuiIO& io = ImGui::GetIO();
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const bool tooltip = io.ConfigErrorRecoveryEnableTooltip, assert = io.ConfigErrorRecoveryEnableAssert,
               debugLog = io.ConfigErrorRecoveryEnableDebugLog;
    const ImGuiErrorCallback callback = g.ErrorCallback;
    io.ConfigErrorRecoveryEnableTooltip = io.ConfigErrorRecoveryEnableAssert = io.ConfigErrorRecoveryEnableDebugLog = false;
    g.ErrorCallback = nullptr;
    ImGui::ErrorRecoveryTryToRecoverState(&state);
    io.ConfigErrorRecoveryEnableTooltip = tooltip;
    io.ConfigErrorRecoveryEnableAssert = assert;
    io.ConfigErrorRecoveryEnableDebugLog = debugLog;
    g.ErrorCallback = callback;
}

}  // namespace

void DrawOutOfMemoryNotice()
{
    if (outOfMemoryNoticeUntil <= 0.0) return;
    if (MonotonicSeconds() > outOfMemoryNoticeUntil) {
        outOfMemoryNoticeUntil = 0.0;
        return;
    }
    ImGuiErrorRecoveryState state;
    ImGui::ErrorRecoveryStoreState(&state);
    try {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
                                ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowBgAlpha(0.95f);
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                       ImGuiWindowFlags_NoNav;
        if (ImGui::Begin("##out-of-memory", nullptr, flags)) {
            ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0f);
            ImGui::TextUnformatted(kOutOfMemoryText);
            ImGui::PopTextWrapPos();
        }
        ImGui::End();
    } catch (...) {
        RecoverGuiState(state);
    }
}

namespace {

// The project's layer count for a log line. A build's worker appends layers under the layers'
// lock (and a whole pass may hold it): read under it when it is free, else the count the build
// last published, so that a log line never waits for a job nor reads what it writes.
size_t LayerCountForLog()
{
    std::unique_lock<std::recursive_mutex> lock(activeProject.layersLock, std::try_to_lock);
    if (lock.owns_lock()) return activeProject.layers.size();
    return (size_t)std::max(0, activeProject.stableLayerCount.load());
}

// What a person waits for, said once as the window first shows it: the first frame, the first
// frame of a newly opened project, and the first frame after that with its voices ready to play.
void LogShownMilestones()
{
    static bool firstShown = false;
    static std::string shownProject;
    static bool waitingForVoices = false;
    static bool reading = false;
    if (!firstShown) {
        firstShown = true;
        LogLineTo(stderr, "[UI] first frame shown\n");
    }
    // The frames up to a project's read are said apart, so that the open's own frames (said while
    // its audio loads, below) are not mixed with those of the start or of the project before.
    if (ProjectOpenPending() != reading) {
        reading = !reading;
        if (reading) {
            char stats[160] = {};
            FormatUiFrameStats(uiFrameStats, stats, sizeof stats);
            LogLineTo(stderr, "[UI] frames before the open: %s\n", stats);
        }
    }
    if (appState.projectPath != shownProject) {
        shownProject = appState.projectPath;
        waitingForVoices = !shownProject.empty();
        if (waitingForVoices)
            LogLineTo(stderr, "[UI] first frame of %s: %zu events, %zu layers\n", shownProject.c_str(),
                      activeProject.events.size(), LayerCountForLog());
    }
    if (waitingForVoices && liveMixEngine.voicesReady.load()) {
        waitingForVoices = false;
        const int32_t later = liveMixEngine.unrenderedVoices.load();
        LogLineTo(stderr, "[UI] voices ready: %d layers rendered, %d left to render in the background\n",
                  liveMixEngine.renderedLayerCount.load() - later, later);
    }
    // Until then the audio diagnostics (which carry the frame timing) are not written: a load
    // that takes long says how far it came, with the frames of the last two seconds.
    static double lastLoadLine = 0.0;
    const double now = MonotonicSeconds();
    if (waitingForVoices && now - lastLoadLine >= 2.0) {
        lastLoadLine = now;
        char stats[160] = {};
        FormatUiFrameStats(uiFrameStats, stats, sizeof stats);
        LogLineTo(stderr, "[UI] loading audio: %d of %zu layers rendered %s\n", liveMixEngine.renderedLayerCount.load(),
                  LayerCountForLog(), stats);
    }
}

}  // namespace

void RunGuardedDrawUI(const std::function<void()>& drawUI)
{
    ImGuiErrorRecoveryState state;
    ImGui::ErrorRecoveryStoreState(&state);
    try {
        drawUI();
    } catch (const std::bad_alloc&) {
        RecoverGuiState(state);
        // The next frames may well get their memory back (a render or a load gave up its own):
        // the window says so for a while and the status line keeps it.
        const bool first = outOfMemoryNoticeUntil <= 0.0;
        outOfMemoryNoticeUntil = MonotonicSeconds() + kOutOfMemoryNoticeSeconds;
        try {
            if (first) {
                LogLine("[DrawUI] out of memory: the frame was cut short\n");
                std::fflush(stdout);
            }
            SetStatusMessage(kOutOfMemoryText, float(kOutOfMemoryNoticeSeconds));
        } catch (...) {
            // still short of memory: the notice in the window says it
        }
    } catch (const std::exception& e) {
        RecoverGuiState(state);
        if (drawUIErrors < kMaxDrawUIErrorLines) {
            drawUIErrors++;
            LogLine("[DrawUI] exception: %s\n", e.what());
            std::fflush(stdout);
        }
    } catch (...) {
        RecoverGuiState(state);
        if (drawUIUnknownErrors < kMaxDrawUIErrorLines) {
            drawUIUnknownErrors++;
            LogLine("[DrawUI] unknown exception\n");
            std::fflush(stdout);
        }
    }
}

uint64_t DrawDataFingerprint(const ImDrawData* dd)
{
    if (!dd || !dd->Valid) return 0;
    // FNV-1a over the bytes that decide the picture, taken eight at a time: a long view's draw
    // data is most of a megabyte, hashed every frame.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t size) { h = HashWords(h, data, size); };
    mix(&dd->DisplayPos, sizeof(dd->DisplayPos));
    mix(&dd->DisplaySize, sizeof(dd->DisplaySize));
    mix(&dd->FramebufferScale, sizeof(dd->FramebufferScale));
    for (const ImDrawList* list : dd->CmdLists) {
        mix(list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        mix(list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            mix(&cmd.ClipRect, sizeof(cmd.ClipRect));
            const ImTextureID tex = cmd.GetTexID();
            mix(&tex, sizeof(tex));
            mix(&cmd.VtxOffset, sizeof(cmd.VtxOffset));
            mix(&cmd.IdxOffset, sizeof(cmd.IdxOffset));
            mix(&cmd.ElemCount, sizeof(cmd.ElemCount));
            mix(&cmd.UserCallback, sizeof(cmd.UserCallback));
            // A callback's stored data (which offscreen part to draw ahead) is part of the picture.
            if (cmd.UserCallbackDataSize > 0 && cmd.UserCallbackData)
                mix(cmd.UserCallbackData, size_t(cmd.UserCallbackDataSize));
        }
    }
    return h == 0 ? 1 : h;
}

bool DrawDataHasTextureWork(const ImDrawData* dd)
{
    if (!dd || !dd->Textures) return false;
    for (const ImTextureData* tex : *dd->Textures)
        if (tex->Status != ImTextureStatus_OK) return true;
    return false;
}

void RenderFrame()
{
    if (frameInProgress || !mainLoopRunning || deviceLost) return;
    frameInProgress = true;
    const double t0 = MonotonicSeconds();
    // The GL back buffer follows the window by itself: each frame draws at the drawable's size.

    BeginGuiFrame();
    RunGuardedDrawUI(DrawUI);
    RunGuardedDrawUI(DrawAppMenu);
    DrawOutOfMemoryNotice();
    ShowResizeCursorAtEdges();
    ImGui::Render();

    const ImDrawData* drawData = ImGui::GetDrawData();
    const uint64_t fingerprint = DrawDataFingerprint(drawData);
    BusyWorkState& busy = appState.busyWork;
    const bool mustDraw = repaintRequested || busy.backdropRequested || !appState.pendingScreenshotPath.empty() ||
                          DrawDataHasTextureWork(drawData) || fingerprint != presentedFingerprint || fingerprint == 0;
    if (!mustDraw) {
        RecordFrame(uiFrameStats, t0, (MonotonicSeconds() - t0) * 1000.0);
        frameInProgress = false;
        return;
    }
    repaintRequested = false;
    const double drawStart = MonotonicSeconds();
    RenderGuiDrawData();
    AccumulateSectionTime(uiFrameStats, kDrawSection, (MonotonicSeconds() - drawStart) * 1000.0);
    KeepDrawnFrame();  // what a dialog opened in a later frame shows behind it

    if (busy.backdropRequested) {
        // On failure the request stays for the next frame; after three failures running the job
        // starts without a backdrop rather than waiting forever.
        static int failedCaptures = 0;
        const ImTextureID copy = CaptureFrameBuffer();
        if (copy != ImTextureID_Invalid) {
            busy.backdropTexture = copy;
            busy.backdropRequested = false;
            failedCaptures = 0;
        } else if (++failedCaptures >= 3) {
            LogLine("[UI] Busy backdrop capture failed 3 times; starting without it\n");
            busy.backdropRequested = false;
            failedCaptures = 0;
        }
    }
    if (!appState.pendingScreenshotPath.empty()) SaveScreenshot();
    RecordFrame(uiFrameStats, t0, (MonotonicSeconds() - t0) * 1000.0);

    SwapBackBuffer(mainWindow);
    LogShownMilestones();
    // Parts of the frame whose inputs held still are drawn into their offscreen targets now,
    // after the swap: the software rasteriser finishes a target before it returns, and here it
    // does so where it finishes the frame, not in the middle of one. Later frames show them.
    KeepChangedLayerCaches(drawData);
    presentedFingerprint = fingerprint;
    frameInProgress = false;
    if (const unsigned status = GlContextResetStatus()) OnDeviceLost(status);
}

void RunMainLoop(const MainLoopOptions& options)
{
    // Vertical sync paces a real display; where it does not (virtual displays, compositors that
    // ignore the swap interval) frames are still kept to the display's rate.
    const double minFramePeriod = 1.0 / DisplayRefreshRate(mainWindow);
    double lastFrame = -1;
    mainLoopRunning = true;
    while (!quitRequested) {
        const bool active = options.alwaysActive || LoopIsActive(CurrentLoopActivity());
        PumpEvents(active ? 0 : kIdleWaitMs, true);
        if (options.beforeFrame) options.beforeFrame();
        if (quitRequested) break;
        if (lastFrame >= 0) {
            const double wait = lastFrame + minFramePeriod - MonotonicSeconds();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
        lastFrame = MonotonicSeconds();
        RenderFrame();
        if (options.afterFrame) options.afterFrame();
        if (deviceLost) break;
    }
    mainLoopRunning = false;
}

void OnDeviceLost(unsigned status)
{
    if (deviceLost) return;
    deviceLost = true;
    LogLine("[GL] device lost (reset status 0x%04X)\n", status);
    if (stopPlaybackOnDeviceLost) stopPlaybackOnDeviceLost();
    UnsavedWorkOutcome outcome = UnsavedWorkOutcome::Nothing;
    if (saveUnsavedWorkOnDeviceLost) {
        try {
            outcome = saveUnsavedWorkOnDeviceLost();
        } catch (...) {
            outcome = UnsavedWorkOutcome::NotSaved;
        }
    }
    std::fflush(nullptr);
    std::string text =
        "The graphics driver stopped responding (the GPU was reset or removed), so Zelkora has to close.\n\n";
    if (outcome == UnsavedWorkOutcome::Saved)
        text += "Your unsaved work was saved. Reopen the project (or Zelkora, for an untitled session) and choose Restore.";
    else if (outcome == UnsavedWorkOutcome::NotSaved)
        text += "Your unsaved work could not be saved automatically.";
    else
        text += "There was no unsaved work.";
    ShowMessageBox("Zelkora", text.c_str(), MessageBoxKind::Warning);
    quitRequested = true;
}
