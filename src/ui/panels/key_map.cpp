/*
 * Turns this frame's key presses into at most one command number, 0 meaning none. Tables of rows
 * hold the bindings, one pair (with and without Ctrl) for the main view and one for the Trace tab,
 * and FirstMatch scans a table from the top, so row order decides between rows that share a key.
 * ReadKeyCommand picks the table and then adds the rows common to both maps: tabs with Ctrl, frame
 * steps without. TraceKeyMapApplies gives the condition for the trace map.
 */
#include "ui/panels/key_map.h"

#include <iterator>

#include "ui/panels/trace_import.h"
#include "ui/shell/command_ids.h"
#include "imgui.h"
#include "model/app_state.h"

namespace {

// AnyShift ignores the Shift key, so such a row also catches the shifted press unless a row above
// it took it.
enum ShiftRule : uint8_t { AnyShift, NoShift, WithShift };

// One binding. Ctrl is not stored here, because the choice of table already settles it.
struct KeyRow {
    ImGuiKey key;
    ShiftRule shift;
    bool repeat;  // the GUI's key repeat applies while held
    CommandId command;
};

// Ctrl with the number keys 1 to 7 shows the tabs in both maps, after the map's own rows.
const KeyRow kTabRows[] = {
    {ImGuiKey_1, AnyShift, false, CommandId::ShowEvents},  {ImGuiKey_2, AnyShift, false, CommandId::ShowProject},
    {ImGuiKey_3, AnyShift, false, CommandId::ShowTrace},   {ImGuiKey_4, AnyShift, false, CommandId::ShowMixer},
    {ImGuiKey_5, AnyShift, false, CommandId::ShowLibrary}, {ImGuiKey_6, AnyShift, false, CommandId::ShowExport},
    {ImGuiKey_7, AnyShift, false, CommandId::ShowSettings},
};

// The WithShift rows for Z and G must stand above their AnyShift partners; the other way round,
// Ctrl+Shift+Z would undo and Ctrl+Shift+G would group.
const KeyRow kMainCtrl[] = {
    {ImGuiKey_Z, WithShift, false, CommandId::Redo},
    {ImGuiKey_Z, AnyShift, false, CommandId::Undo},
    {ImGuiKey_X, AnyShift, false, CommandId::Cut},
    {ImGuiKey_C, AnyShift, false, CommandId::Copy},
    {ImGuiKey_V, AnyShift, false, CommandId::Paste},
    {ImGuiKey_O, AnyShift, false, CommandId::Open},
    {ImGuiKey_N, AnyShift, false, CommandId::New},
    {ImGuiKey_W, AnyShift, false, CommandId::Close},
    {ImGuiKey_S, AnyShift, false, CommandId::Save},
    {ImGuiKey_A, AnyShift, false, CommandId::SelectAll},
    {ImGuiKey_G, WithShift, false, CommandId::Ungroup},
    {ImGuiKey_G, AnyShift, false, CommandId::Group},
    {ImGuiKey_L, AnyShift, false, CommandId::Lock},
};

// The arrow keys repeat while held; the other rows fire once per press. X is bound without Shift
// only, so Shift+X gives no command from this table.
const KeyRow kMainPlain[] = {
    {ImGuiKey_Space, AnyShift, false, CommandId::PlayStop},
    {ImGuiKey_Escape, AnyShift, false, CommandId::Cancel},
    {ImGuiKey_D, AnyShift, false, CommandId::DrawMode},
    {ImGuiKey_P, AnyShift, false, CommandId::Panner},
    {ImGuiKey_T, AnyShift, false, CommandId::ZoomIn},
    {ImGuiKey_R, AnyShift, false, CommandId::ZoomOut},
    {ImGuiKey_A, AnyShift, false, CommandId::AudioFocus},
    {ImGuiKey_S, AnyShift, false, CommandId::SaveScene},
    {ImGuiKey_E, AnyShift, false, CommandId::EventLane},
    {ImGuiKey_UpArrow, AnyShift, true, CommandId::SelectPrevious},
    {ImGuiKey_DownArrow, AnyShift, true, CommandId::SelectNext},
    {ImGuiKey_M, AnyShift, false, CommandId::Mute},
    {ImGuiKey_B, AnyShift, false, CommandId::Render},
    {ImGuiKey_V, AnyShift, false, CommandId::PictureOut},
    {ImGuiKey_I, AnyShift, false, CommandId::SetIn},
    {ImGuiKey_O, AnyShift, false, CommandId::SetOut},
    {ImGuiKey_X, NoShift, false, CommandId::ClearWorkArea},
    {ImGuiKey_1, AnyShift, false, CommandId::CreateSpot},
    {ImGuiKey_2, AnyShift, false, CommandId::CreateBloom},
    {ImGuiKey_3, AnyShift, false, CommandId::CreateContour},
    {ImGuiKey_4, AnyShift, false, CommandId::CreateFill},
    {ImGuiKey_Backspace, AnyShift, false, CommandId::Delete},
    {ImGuiKey_Delete, AnyShift, false, CommandId::Delete},
};

// Cut, copy, paste, grouping and lock have no rows here, so those shortcuts yield nothing while
// the trace map is in use, and Ctrl+A selects in the trace instead.
const KeyRow kTraceCtrl[] = {
    {ImGuiKey_Z, WithShift, false, CommandId::Redo},
    {ImGuiKey_Z, AnyShift, false, CommandId::Undo},
    {ImGuiKey_S, AnyShift, false, CommandId::Save},
    {ImGuiKey_A, AnyShift, false, CommandId::TraceSelectAll},
    {ImGuiKey_O, AnyShift, false, CommandId::Open},
    {ImGuiKey_N, AnyShift, false, CommandId::New},
    {ImGuiKey_W, AnyShift, false, CommandId::Close},
};

// The main map's editing keys, such as Delete, D and the number keys, are left out, so they cannot
// change events from the trace view.
const KeyRow kTracePlain[] = {
    {ImGuiKey_Space, AnyShift, false, CommandId::PlayStop},
    {ImGuiKey_Escape, AnyShift, false, CommandId::Cancel},
    {ImGuiKey_T, AnyShift, false, CommandId::ZoomIn},
    {ImGuiKey_R, AnyShift, false, CommandId::ZoomOut},
    {ImGuiKey_B, AnyShift, false, CommandId::Render},
    {ImGuiKey_V, AnyShift, false, CommandId::PictureOut},
    {ImGuiKey_Minus, AnyShift, false, CommandId::TraceExclude},
    {ImGuiKey_Equal, AnyShift, false, CommandId::TraceInclude},
    {ImGuiKey_Semicolon, AnyShift, false, CommandId::TraceImport},
};

// The frame steps of both maps without Ctrl: tried after the other rows, Period last.
const KeyRow kSteps[] = {
    {ImGuiKey_Comma, AnyShift, true, CommandId::StepBack},
    {ImGuiKey_Period, AnyShift, true, CommandId::StepForward},
};

// Takes the table by reference so that its length is deduced and a new row needs no count. If two
// keys go down in the same frame, the higher row wins and the other press is not reported.
template <size_t N>
int32_t FirstMatch(const KeyRow (&rows)[N], bool shift)
{
    for (const KeyRow& row : rows) {
        if (row.shift == NoShift && shift) continue;
        if (row.shift == WithShift && !shift) continue;
        // Reached only when the Shift rule holds; a row whose key is not pressed lets the scan go
        // on.
        if (ImGui::IsKeyPressed(row.key, row.repeat)) return CommandValue(row.command);
    }
    return 0;
}

}  // namespace

bool TraceKeyMapApplies(const AppState& state)
{
    // Being on the tab is not enough: until there is a result or at least one imported marker, the
    // main map stays in force.
    return state.activeTab == SideTab_Trace && (TraceResultReady(state) || !state.importedMarkers.markers.empty());
}

int32_t ReadKeyCommand(bool traceMap)
{
    const bool ctrl = ImGui::IsKeyDown(ImGuiMod_Ctrl);
    const bool shift = ImGui::GetIO().KeyShift;
    if (ctrl) {
        const int32_t command = traceMap ? FirstMatch(kTraceCtrl, shift) : FirstMatch(kMainCtrl, shift);
        // The tab rows are asked only when the map had no match, so a map row added for Ctrl with
        // a number key would hide that tab's shortcut.
        return command ? command : FirstMatch(kTabRows, shift);
    }
    int32_t command = traceMap ? FirstMatch(kTracePlain, shift) : FirstMatch(kMainPlain, shift);
    // There is no early exit, so a step replaces a command found above, and Period replaces Comma
    // when both fire in one frame. Shift is not looked at here.
    for (const KeyRow& row : kSteps)
        if (ImGui::IsKeyPressed(row.key, row.repeat)) command = CommandValue(row.command);
    return command;
}
