#include "ui/panels/command_gates.h"

#include <algorithm>

#include "ui/shell/command_ids.h"
#include "platform/main_window.h"
#include "export/export_state.h"
#include "imgui.h"
#include "model/app_state.h"
#include "ui/panels/key_map.h"
#include "ui/panels/launcher.h"

namespace {

bool InSet(int32_t command, std::initializer_list<CommandId> set)
{
    return std::any_of(set.begin(), set.end(), [&](CommandId id) { return CommandValue(id) == command; });
}

bool IsTabCommand(int32_t command)
{
    return command >= CommandValue(CommandId::ShowEvents) && command <= CommandValue(CommandId::ShowProject);
}

// Seconds the export refusal stays on the status line.
constexpr float kRefusalSeconds = 3.0f;

// A menu, a popup or the launcher card was open when the last frame ended: each closes on Escape.
bool popupOpenAtFrameEnd = false;

}  // namespace

bool PassesExportGate(int32_t command)
{
    using C = CommandId;
    return IsTabCommand(command) ||
           InSet(command, {C::PlayStop, C::Cancel, C::Copy, C::SelectAll, C::Save, C::ZoomIn, C::ZoomOut, C::AudioFocus,
                           C::EventLane, C::SelectPrevious, C::SelectNext, C::SaveAs, C::Settings, C::About, C::UserGuide,
                           C::Launcher, C::ZoomToFit, C::PictureOut});
}

bool PassesBusyGate(int32_t command)
{
    using C = CommandId;
    return IsTabCommand(command) ||
           InSet(command, {C::PlayStop, C::Cancel, C::DrawMode, C::ZoomIn, C::ZoomOut, C::AudioFocus, C::EventLane,
                           C::Settings, C::About, C::UserGuide, C::Launcher, C::ZoomToFit, C::PictureOut});
}

int32_t GateCommand(int32_t keyCommand, int32_t menuCommand, bool exporting, bool busy)
{
    int32_t command = keyCommand != 0 ? keyCommand : menuCommand;
    if (command != 0 && exporting && !PassesExportGate(command)) {
        SetStatusMessage(kEditingResumesText, kRefusalSeconds);
        return 0;
    }
    if (command != 0 && busy && !PassesBusyGate(command)) return 0;
    return command;
}

void TrackMaterialPanelClick()
{
    AppState& s = appState;
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsMouseClicked(ImGuiMouseButton_Right)) return;
    const ImVec2 m = ImGui::GetIO().MousePos;
    const ImVec2 lo = s.materialPanelRectMin, hi = s.materialPanelRectMax;
    s.materialPanelFocused = s.materialFace && m.x >= lo.x && m.y >= lo.y && m.x <= hi.x && m.y <= hi.y;
}

int32_t TakeFrameCommand()
{
    AppState& s = appState;
    const bool busy = s.busyWork.busy.load();
    int32_t keyCommand = 0;
    if (!ImGui::GetIO().WantTextInput && !busy && !appMenuOpen) keyCommand = ReadKeyCommand(TraceKeyMapApplies(s));
    // The GUI closes an open menu or popup on Escape as the frame starts, and the launcher card
    // closes on it later in the frame; that Escape is spent.
    if (keyCommand == CommandValue(CommandId::Cancel) && popupOpenAtFrameEnd) keyCommand = 0;
    const int32_t menuCommand = pendingCommand.exchange(0);
    const int32_t command = GateCommand(keyCommand, menuCommand, exportState.exporting.load(), s.busyWork.busy.load());
    TrackMaterialPanelClick();
    return command;
}

void NotePopupsAtFrameEnd()
{
    popupOpenAtFrameEnd = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || (launcherVisible && !launcherDismissed);
}
