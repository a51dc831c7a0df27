#include "ui/panels/ui_root.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "session/trace_driver.h"
#include "model/busy_work.h"
#include "ui/shell/command_ids.h"
#include "platform/file_dialog_hooks.h"
#include "ui/shell/fonts.h"
#include "base/monotonic_clock.h"
#include "platform/gui_backend.h"
#include "ui/shell/frame_stats.h"
#include "ui/shell/icons.h"
#include "platform/main_window.h"
#include "base/paths.h"
#include "session/prefs.h"
#include "platform/shell_hooks.h"
#include "ui/shell/theme.h"
#include "audio/audio_device_manager.h"
#include "audio/device_health.h"
#include "audio/live_voice.h"
#include "audio/mix_engine.h"
#include "audio/realtime_mix.h"
#include "build/build_requests.h"
#include "export/export_state.h"
#include "session/render_frame_duties.h"
#include "imgui.h"
#include "interchange/reconform_job.h"
#include "library/library_manager.h"
#include "library/library_upkeep.h"
#include "library/weight_measure.h"
#include "session/project_commands.h"
#include "session/project_open.h"
#include "ui/panels/open_progress.h"
#include "model/selection.h"
#include "ui/panels/about_overlay.h"
#include "ui/panels/busy_overlay.h"
#include "ui/panels/command_dispatch.h"
#include "ui/panels/command_gates.h"
#include "ui/panels/export_watch.h"
#include "ui/panels/dropped_files.h"
#include "ui/panels/file_commands.h"
#include "ui/panels/footer.h"
#include "ui/panels/launcher.h"
#include "ui/panels/library_tab.h"
#include "ui/panels/playhead_clock.h"
#include "ui/panels/recovery_banner.h"
#include "ui/panels/transport_row.h"
#include "ui/panels/video_area.h"
#include "ui/panels/video_handback.h"
#include "ui/panels/live_block.h"
#include "ui/panels/mixer_tab.h"
#include "ui/panels/project_sounds.h"
#include "ui/panels/model_upkeep.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/tab_strip.h"
#include "ui/panels/ui_layout.h"
#include "ui/panels/unsaved_prompt.h"
#include "ui/panels/window_regions.h"
#include "picture/video_player.h"
#include "ui/timeline/timeline.h"
#include "presets/variations_export.h"
#include "session/pending_work.h"

bool startupStepsPending = false;
bool uiAnimating = false;
bool customTitleBar = true;
float titleLeftInset = 12;
float titleRightInset = 142;
bool aboutVisible = false;

namespace {

constexpr const char* kProjectDialogTitleSave = "Save Zelkora Project";
constexpr const char* kProjectExtension = "zkproj";

std::string AskForSavePath()
{
    return fileDialogHooks.saveFile ? fileDialogHooks.saveFile(kProjectDialogTitleSave, kProjectExtension) : std::string();
}

// The audio duties of a frame: the device's health every 2.5 s, its message into the status
// line, the engine and the output following the project's rate, and the spatial preferences the
// mixes read.
void RunAudioFrameDuties(float frameSeconds)
{
    AudioDeviceManager& dm = audioDeviceManager;
    AppState& s = appState;
    TickAudioDeviceHealth(dm, frameSeconds);
    if (!dm.message.empty()) {
        SetStatusMessage(dm.message, 5.0f);
        dm.message.clear();
    }
    const int32_t rate = s.projectSampleRate;
    if (rate > 0 && rate != liveMixEngine.sampleRate.load()) {
        liveMixEngine.sampleRate = rate;
        SetEngineReverbSampleRate(liveMixEngine, uint32_t(rate));
    }
    // The output follows a changed project rate once; a device that refuses it keeps its rate
    // (and says so) instead of being asked again every frame.
    static int32_t outputRateAsked = 0;
    if (rate > 0 && dm.backend && dm.requestedSampleRate != uint32_t(rate) && outputRateAsked != rate) {
        outputRateAsked = rate;
        SetOutputSampleRate(dm, uint32_t(rate));
    }
    liveSpatialAmount = s.spatialAmount;
    liveSpatialDiffuse = s.spatialDiffuse;
}

}  // namespace

std::string ProjectDisplayName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

std::string UnsavedPromptQuestion(const AppState& s)
{
    std::string name = PathStem(s.projectPath);
    if (name.empty()) name = "Untitled";
    const char* action = s.unsavedPrompt == kUnsavedPromptRestore ? "before restoring the recovered changes"
                         : s.quitAfterPrompt                      ? "before closing"
                         : !s.pendingOpenPath.empty()            ? "before opening another project"
                                                                 : "before starting a new project";
    return "Save changes to \"" + name + "\" " + action + "?";
}

namespace {

void RunHeldBackAction()
{
    if (appState.unsavedPrompt == kUnsavedPromptRestore) RunHeldRecoveryRestore();
    else ContinuePendingProjectAction();
}

// An export or a build may have started while the prompt was up: opening, restoring or starting
// a project would replace the records it still reads. The prompt stays until the work has ended;
// quitting ends the work itself.
bool HeldBackActionMustWait() { return !appState.quitAfterPrompt && RefuseWhileBusy(); }

}  // namespace

void AnswerUnsavedPromptSave()
{
    // A cancelled dialog keeps the prompt; so does a failed save, and the status line says so.
    if (HeldBackActionMustWait()) return;
    std::string path = appState.projectPath;
    if (path.empty()) path = AskForSavePath();
    if (path.empty()) return;
    if (SaveProject(path)) RunHeldBackAction();
    else SetStatusMessage(kSaveFailedText, 8.0f);
}

void AnswerUnsavedPromptDiscard()
{
    if (HeldBackActionMustWait()) return;
    RunHeldBackAction();
}

void AnswerUnsavedPromptCancel()
{
    AppState& s = appState;
    s.unsavedPrompt = 0;
    s.quitAfterPrompt = false;
    s.pendingOpenPath.clear();
    ForgetHeldRecoveryRestore();
}

// ---------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------

namespace {

void DrawTitleBar(float W, float F, float h)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    dl->AddRectFilled(o, ImVec2(o.x + W, o.y + h), themePalette[1]);
    dl->AddLine(ImVec2(o.x, o.y + h - 1), ImVec2(o.x + W, o.y + h - 1), themePalette[14]);

    ImGui::SetCursorPos(ImVec2(0, 0));
    ImGui::BeginChild("##title", ImVec2(W, h), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 to = ImGui::GetWindowPos();
    ImDrawList* tl = ImGui::GetWindowDrawList();

    static const char* kTitle = ICON_ZK_LOGO "  Zelkora";
    PushUiFont(appState.fonts.fontEmphasis);
    const float T = ImGui::CalcTextSize(kTitle).x;
    const float fontSize = ImGui::GetFontSize();
    ImGui::SetCursorPos(ImVec2(titleLeftInset, 0));
    if (ImGui::InvisibleButton("##aboutbtn", ImVec2(T + 24, h))) aboutVisible = !aboutVisible;
    const bool hovered = ImGui::IsItemHovered();
    if (hovered)
        tl->AddRectFilled(ImVec2(to.x + titleLeftInset, to.y + 2), ImVec2(to.x + titleLeftInset + T + 24, to.y + h - 2),
                          IM_COL32(255, 255, 255, 8), 4.0f);
    tl->AddText(ImVec2(to.x + titleLeftInset + 4, to.y + std::floor(h / 2 - fontSize / 2)), themePalette[hovered ? 16 : 17],
                kTitle);
    ImGui::PopFont();

    float x = titleLeftInset + T + 24;
    if (shellHooks.drawMenuButton) shellHooks.drawMenuButton(x, h);
    captionRect.left = x;
    captionRect.bottom = h;
    const bool prompt = appState.unsavedPrompt != 0;
    const float stripLeft = PrepareTabStrip(W, F, h, titleRightInset, x, prompt, ImGui::GetIO().DeltaTime);

    const std::string name = ProjectDisplayName(appState.projectPath);
    if (!appState.projectPath.empty()) {
        tl->AddLine(ImVec2(to.x + x, to.y + 6), ImVec2(to.x + x, to.y + h - 6), themePalette.WithAlpha(Theme::border, 60));
        if (!name.empty()) {
            PushUiFont(appState.fonts.fontEmphasis);
            const float room = std::max(stripLeft - 12 - (x + 10) - (prompt ? kUnsavedPromptReserve : 0.0f), 24.0f);
            const std::string shown = CutTextToWidth(name, room, kEllipsis);
            const float fs = ImGui::GetFontSize();
            tl->AddText(ImVec2(to.x + x + 10, to.y + std::floor(h / 2 - fs / 2)), themePalette.WithAlpha(Theme::textMuted, 160),
                        shown.c_str());
            x += 10 + MeasureTextWidth(shown) + 10;
            ImGui::PopFont();
        }
    }
    x += 10;
    if (prompt) captionRect.left = DrawUnsavedPromptInline(x, h);
    captionRect.right = std::max(captionRect.left, DrawTabStrip(W, F, h, titleRightInset, dl));
    if (shellHooks.drawCaptionButtons) shellHooks.drawCaptionButtons(h);
    ImGui::EndChild();
}

// Library folders queued at start-up are scanned from the third frame on, once the window shows.
void ServeLibraryFolderQueue()
{
    if (uiWarmupFrames < 2) {
        uiWarmupFrames++;
        return;
    }
    ProcessPendingLibraryFolders();
}

// Finished library scans and analysis results come in while nothing else reads the libraries.
void TakeLibraryResults()
{
    if (!IsBusy()) ApplyFinishedScans(libraryManager, ImGui::GetTime());
    if (!appState.busyWork.busy.load()) RefreshProjectSounds(false);
    UpdateSoundWeights();
}

// The library tab takes dropped folders only while it draws its list; they wait while its
// save-palette screen shows and are otherwise offered for one frame.
void ForgetDroppedFolders()
{
    if (appState.activeTab == SideTab_Library && libraryPanel.paletteSaveMode) return;
    appState.dropState.droppedFolders.clear();
}


// New, Open, a recent project and Exit: each stops the read for what the user asked next.
bool RunsWhileAProjectIsRead(int command)
{
    using C = CommandId;
    if (command >= CommandValue(C::OpenRecent) && command < CommandValue(C::PlaceRecipe)) return true;
    return command == CommandValue(C::New) || command == CommandValue(C::Open) || command == CommandValue(C::Exit);
}

}  // namespace

int32_t uiWarmupFrames = 0;

void RunFrameIntake()
{
    TakeFinishedProjectOpen();
    ServeLibraryFolderQueue();
    RunVideoHandBack();
    PlaceDroppedAudio();
    RefreshSceneLinkedEvents();
    RefreshBedEvents(ImGui::IsMouseDown(ImGuiMouseButton_Left));
    TakePendingEventDeletion();
    LaunchPendingWork();
    TakeBuildRequest();
    FinishBuildRequest(DriveBusyWork(BusyWorkClock()));
}

void RunFrameWatches()
{
    TakeFinishedTraceRead(appState);
    ReleaseTraceWorker();
    WatchExport(BusyWorkClock());
    TakeLibraryResults();
}

void DrawUI()
{
    const double t0 = MonotonicSeconds();
    suppressKeyboardNav = false;
    ApplyTheme();
    ImGuiIO& io = ImGui::GetIO();
    const float W = io.DisplaySize.x, H = io.DisplaySize.y;
    AppState& s = appState;
    if (startupStepsPending) {
        startupStepsPending = false;
        if (firstFrameStartup) firstFrameStartup();
        ShowLauncherAtStartup();
    }

    RunFrameIntake();
    // Behind the busy overlay the frame ends here: no key is mapped and no command taken, so a
    // command posted meanwhile waits in its slot until the work has ended.
    if (DrawBusyOverlay()) return;
    RunFrameWatches();
    RunPlayheadClock(io.DeltaTime);
    int command = TakeFrameCommand();
    // While a project is read, nothing may edit the one it replaces; another open or the end of
    // the program still goes ahead.
    if (ProjectOpenPending() && !RunsWhileAProjectIsRead(command)) command = 0;
    DispatchCommand(command);
    RunRenderFrameDuties();
    if (s.statusMessageTime > 0) s.statusMessageTime = std::max(0.0f, s.statusMessageTime - io.DeltaTime);
    RunAudioFrameDuties(io.DeltaTime);
    TickAutoSave(io.DeltaTime);

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, H));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##main", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();

    // Spacing follows the font size preset.
    const float F = ImGui::GetFontSize();
    const float scale = F / 18.0f;
    ImGuiStyle& style = ImGui::GetStyle();
    style.FramePadding = ImVec2(std::round(8 * scale), std::round(4 * scale));
    style.ItemSpacing = ImVec2(std::round(8 * scale), std::round(4 * scale));

    WindowRegionInputs regions;
    regions.width = W;
    regions.height = H;
    regions.fontSize = F;
    regions.captionButtons = shellHooks.drawCaptionButtons != nullptr;
    regions.hasVideo = videoPlayer.loaded && videoPlayer.texture != 0;
    regions.mixerPinned = s.mixerPinned;
    regions.videoAspect = videoPlayer.height > 0 ? float(videoPlayer.width) / float(videoPlayer.height) : 0.0f;
    UILayout layout = ComputeWindowRegions(regions);
    if (!customTitleBar) {
        layout.timelineHeight += layout.titleBarHeight;
        layout.titleBarHeight = 0;
    }
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    if (customTitleBar) DrawTitleBar(W, F, layout.titleBarHeight);
    AccumulateSectionTime(uiFrameStats, 0, (MonotonicSeconds() - t0) * 1000.0);

    // The video row: the video area (or the pinned mixer) and the tab panel beside it.
    ImGui::SetCursorPos(ImVec2(0, layout.titleBarHeight));
    if (s.mixerPinned) {
        DrawMixerPanel(drawList, layout, layout.videoWidth, true);
    } else {
        DrawVideoArea(layout);
    }
    ImGui::SameLine(0, 0);
    const double panelsStart = MonotonicSeconds();
    DrawActiveTab(drawList, layout, s.mixerPinned);
    ImGui::SetCursorPos(ImVec2(0, layout.titleBarHeight + layout.panelHeight));
    DrawTransportRow(layout);
    AccumulateSectionTime(uiFrameStats, 2, (MonotonicSeconds() - panelsStart) * 1000.0);
    const double timelineStart = MonotonicSeconds();
    DrawTimeline(drawList, layout);
    AccumulateSectionTime(uiFrameStats, 3, (MonotonicSeconds() - timelineStart) * 1000.0);
    lastFrameLayout = layout;
    const float footerHeight = layout.footerHeight;
    DrawFooter(W, H - footerHeight, footerHeight);
    ImGui::End();
    // The modal cards come last; a running build's block over them, the recovery banner above
    // everything.
    DrawLauncher();
    DrawAboutOverlay();
    ForgetDroppedFolders();
    DrawLiveBlock();
    DrawProjectOpenProgress();
    DrawRecoveryBanner();
    NotePopupsAtFrameEnd();
}
