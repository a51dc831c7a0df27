/*
 * Maps command numbers to file, import and placing actions, and serves two requests that wait in
 * appState: closing the window and opening a path from outside. RunFileCommand tries the numbered
 * ranges first and then single commands, and its result tells the caller whether the number
 * belonged here. Dialogs and shell calls go through hooks that may be unset, in which case the
 * command does nothing. Several commands only leave a tab, a pending path or closeRequested behind
 * for later steps. TakeCloseRequest and WatchExport pass a close back and forth through
 * closeAfterExport while an export runs.
 */
#include "ui/panels/file_commands.h"

#include <filesystem>

#include "ui/shell/command_ids.h"
#include "platform/file_dialog_hooks.h"
#include "platform/main_window.h"
#include "platform/shell_hooks.h"
#include "export/export_state.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "interchange/marker_import.h"
#include "interchange/reconform_job.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "model/selection.h"
#include "picture/video_choice.h"
#include "picture/video_player.h"
#include "presets/preset_placing.h"
#include "ui/panels/launcher.h"
#include "session/bounce_to_clip.h"
#include "ui/panels/ui_root.h"
#include "session/sound_placing.h"

namespace {

constexpr const char* kProjectExtension = "zkproj";

// After a modal dialog no GUI item stays active and no key stays down.
void ForgetGuiInput()
{
    // The dialog takes the keyboard and mouse, so the GUI may never see the release of the
    // shortcut that opened it; without this a Ctrl+S could leave both keys held.
    ImGui::ClearActiveID();
    ImGui::GetIO().ClearInputKeys();
}

void SaveCommand()
{
    // A project without events is not saved, even when it already has a path.
    if (!fileDialogHooks.saveFile || activeProject.events.empty()) return;
    std::string path = appState.projectPath;
    if (path.empty()) path = fileDialogHooks.saveFile("Save Zelkora Project", kProjectExtension);
    if (!path.empty()) SaveProject(path);
    ForgetGuiInput();
}

void SaveAsCommand()
{
    // Unlike Save, this accepts a project without events and asks for a path each time.
    if (!fileDialogHooks.saveFile) return;
    const std::string path = fileDialogHooks.saveFile("Save Zelkora Project As", kProjectExtension);
    if (!path.empty()) SaveProject(path);
    ForgetGuiInput();
}

void OpenCommand()
{
    if (!fileDialogHooks.openFile) return;
    OpenProjectCommand(fileDialogHooks.openFile("Open Zelkora Project", kProjectExtension));
}

void UserGuideCommand()
{
    if (!shellHooks.openPath) return;
    const std::string path = exeFolder + "/Zelkora User Guide.pdf";
    std::error_code ec;
    // The error_code form of exists does not throw; an absent guide simply opens nothing.
    if (std::filesystem::exists(path, ec)) shellHooks.openPath(path);
}

void ImportAafCommand()
{
    if (!fileDialogHooks.openFile) return;
    const std::string path = fileDialogHooks.openFile("Import AAF Session or Session Info", "aaf,txt");
    // A cancelled dialog leaves an earlier pending path as it was.
    if (!path.empty()) appState.pendingReconformPath = path;
}

void ImportMarkersCommand()
{
    AppState& s = appState;
    if (!ImportProToolsSessionText(s.trace)) return;
    if (!s.importedMarkers.markers.empty()) s.traceSourceFilter = -1;
    s.activeTab = SideTab_Trace;
}

bool InRange(int32_t id, CommandId first, int32_t count)
{
    // The range is half open: with a count of 100, first + 99 belongs to it and first + 100 does
    // not.
    return id >= CommandValue(first) && id < CommandValue(first) + count;
}

}  // namespace

bool RunFileCommand(int32_t id)
{
    AppState& s = appState;
    if (InRange(id, CommandId::OpenRecent, 100)) {
        // InRange has ruled out a negative difference. A number past the list, such as offset 5
        // with three recent projects, opens nothing but still counts as handled.
        const size_t i = size_t(id - CommandValue(CommandId::OpenRecent));
        // Passes a copy, so the argument stays valid if opening a project rearranges the recent
        // list.
        if (i < s.recentProjects.size()) OpenProjectCommand(std::string(s.recentProjects[i]));
        return true;
    }
    if (InRange(id, CommandId::PlaceRecipe, 1000)) {
        PlaceRecipeAtPlayhead(id - CommandValue(CommandId::PlaceRecipe));
        return true;
    }
    if (InRange(id, CommandId::PlaceChain, 1000)) {
        PlaceChainAtPlayhead(id - CommandValue(CommandId::PlaceChain));
        return true;
    }
    switch (CommandId(id)) {
    case CommandId::Save: SaveCommand(); return true;
    case CommandId::SaveAs: SaveAsCommand(); return true;
    case CommandId::New:
    case CommandId::Close: NewProjectCommand(); return true;
    case CommandId::Open: OpenCommand(); return true;
    case CommandId::Exit: s.closeRequested = true; return true;  // the menu's Exit, posted as a close
    case CommandId::Export: s.activeTab = SideTab_Export; return true;
    case CommandId::Settings: s.activeTab = SideTab_Settings; return true;
    case CommandId::About: aboutVisible = !aboutVisible; return true;
    case CommandId::UserGuide: UserGuideCommand(); return true;
    case CommandId::Launcher: ShowLauncher(); return true;
    case CommandId::ImportVideo: {
        const std::string path = ChooseVideoFile();
        if (!path.empty()) s.pendingVideoPath = path;
        return true;
    }
    case CommandId::ImportAaf: ImportAafCommand(); return true;
    case CommandId::ImportMarkers: ImportMarkersCommand(); return true;
    case CommandId::PlaceClip: PlaceAudioFileAtPlayhead(); return true;
    case CommandId::PlaceBed: PlaceBedAtPlayhead(); return true;
    case CommandId::BounceToClip: BounceSelectedEvents(); return true;
    default: return false;
    }
}

void TakeCloseRequest()
{
    AppState& s = appState;
    if (!s.closeRequested) return;
    // Cleared before any branch, so one request is answered once and not again every frame;
    // WatchExport raises it anew when the export ends.
    s.closeRequested = false;
    if (exportState.exporting.load()) {
        exportState.closeAfterExport = true;
        SetStatusMessage(kFinishingExportText, 6.0f);
        return;
    }
    if (ProjectHasUnsavedContent()) {
        // The window stays open for now; quitAfterPrompt records that the question arose from a
        // close.
        s.unsavedPrompt = 1;
        s.quitAfterPrompt = true;
        return;
    }
    // Tested before the shutdown, so the project is not torn down when no hook exists to close the
    // window.
    if (!shellHooks.closeMainWindow) return;
    ShutdownProject();
    shellHooks.closeMainWindow();
}

void OpenExternalPath()
{
    AppState& s = appState;
    // The path stays stored while work runs, so a later frame tries again.
    if (s.externalOpenPath.empty() || s.busyWork.busy.load() || exportState.exporting.load()) return;
    // Copied and cleared before the open, so a project that fails to open is not tried again every
    // frame.
    const std::string path = s.externalOpenPath;
    s.externalOpenPath.clear();
    // The project asked for from outside is what the user works on next: the launcher card that
    // greeted the start (or was left open) goes, or it would take the first click.
    if (OpenProjectCommand(path)) CloseLauncher();
}
