/*
 * Runs a folder's header row for one frame: it paints the row, works out which part the mouse is
 * on, and turns clicks, drops and menu picks into changes to the selection or the events. A folder
 * has no record here; it is the name stored in its events, and the collapsed, linked and renaming
 * states in AppState are keyed by that same name. Renaming therefore has to rewrite the events and
 * those keys together. Deleting shifts the event vector, so that result is passed straight back
 * before the group's indices are used again.
 */
#include "ui/panels/event_list_folders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/busy_work.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "session/event_removal.h"
#include "model/project.h"
#include "model/undo.h"
#include "presets/preset_saving.h"
#include "presets/preset_services.h"
#include "ui/panels/event_list.h"
#include "ui/panels/list_pane_icons.h"
#include "ui/panels/style_scopes.h"

namespace {

// An empty group counts as fully selected, so a plain click on it toggles the collapse.
bool AllSelected(const AppState& s, const EventListGroup& group)
{
    for (int32_t e : group.events)
        if (!s.selection.count(e)) return false;
    return true;
}

// Puts the row into rename mode by name. The header whose group name matches folderInEdit draws
// the field from the next frame on, and folderNameFocus gives it the keyboard once.
void StartRename(AppState& s, const std::string& name)
{
    s.folderInEdit = name;
    CopyUtf8ToFixed(s.folderNameBuffer, name);
    s.folderNameFocus = true;
}

// Replaces the title while renaming. Enter or leaving the field commits, and both end the mode
// whether or not RenameFolder accepts the name.
void DrawRenameField(AppState& s, Project& p, const EventListGroup& group, float x, float y, float W, float hh)
{
    const float fs = ImGui::GetFontSize();
    ImGui::SetCursorScreenPos(ImVec2(x + 22, y + (hh - fs) * 0.5f));
    ImGui::SetNextItemWidth(W - 44);
    // Kept in a local because the flag is cleared below, and the frame that asks for focus must
    // not count as leaving the field.
    const bool focusRequested = s.folderNameFocus;
    if (focusRequested) {
        ImGui::SetKeyboardFocusHere();
        s.folderNameFocus = false;
    }
    const bool enter = ImGui::InputText("##fedit", s.folderNameBuffer, sizeof s.folderNameBuffer,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    // Escape also deactivates the field, but InputText puts back its starting text first, so a
    // commit through this path hands RenameFolder the old name, which changes nothing.
    const bool leftField = !ImGui::IsItemActive() && !focusRequested && ImGui::IsItemDeactivated();
    if (enter || leftField) {
        RenameFolder(s, p, group, std::string(FixedText(s.folderNameBuffer)));
        s.folderInEdit.clear();
    } else if (ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
        s.folderInEdit.clear();
    }
}

// The group menu and the save-as-chain popup; true when the events were deleted.
bool DrawGroupMenu(AppState& s, Project& p, const EventListGroup& group, float fontSize)
{
    bool deleted = false;
    bool openChain = false;
    {
        PopupScope popup;
        if (ImGui::BeginPopup("##groupCtxMenu")) {
            if (ImGui::MenuItem(LP_ICON_SAVE "  Save as Chain")) {
                CopyUtf8ToFixed(s.chainNameBuffer, group.name);
                openChain = true;
            }
            if (ImGui::MenuItem("\xEF\x8C\x83  Rename")) StartRename(s, group.name);
            // Ungrouping leaves the event indices valid, so it does not report a change the way
            // the delete below does.
            if (ImGui::MenuItem("\xEF\x80\x8D  Ungroup")) UngroupFolder(s, p, group);
            ImGui::Separator();
            {
                DangerItemScope danger;
                if (ImGui::MenuItem(LP_ICON_TRASH "  Delete Group", nullptr, false, !IsBusy()))
                    deleted = DeleteFolderEvents(s, p, group);
            }
            ImGui::EndPopup();
        }
    }
    // Opened here and not inside the menu item: popup ids depend on the ID stack, and this level
    // is where BeginPopup below looks for it.
    if (openChain) ImGui::OpenPopup("##saveGroupPreset");
    PopupScope popup;
    if (ImGui::BeginPopup("##saveGroupPreset")) {
        const float bw = 0.8f * fontSize + ImGui::CalcTextSize("Save").x;
        // Field, 6 px gap and button share 150 px. With a 15 px font and "Save" 30 px wide, the
        // button takes 12 + 30 = 42 and the field 102.
        ImGui::SetNextItemWidth(150 - bw - 6);
        const bool enter = ImGui::InputText("##gpname", s.chainNameBuffer, sizeof s.chainNameBuffer,
                                            ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine();
        bool save;
        {
            PrimaryButtonScope primary;
            save = ImGui::Button("Save##gps", ImVec2(bw, 0));
        }
        if (save || enter) {
            // An empty name saves nothing, yet the popup still closes.
            if (s.chainNameBuffer[0]) {
                SaveChain(std::string(FixedText(s.chainNameBuffer)), p.events, group.events);
                ReloadChains();
            }
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return deleted;
}

}  // namespace

// With events {4, 7} and just 4 selected, a click selects both and makes 4 the primary, and a
// second click collapses the folder. A Ctrl click at that point deselects both.
void ClickFolderHeader(AppState& s, const EventListGroup& group, bool ctrl)
{
    const bool all = AllSelected(s, group);
    if (!ctrl && !all) {
        s.selection.clear();
        s.selection.insert(group.events.begin(), group.events.end());
        if (!group.events.empty()) s.selectedEvent = group.events.front();
    } else if (!ctrl) {
        // erase returns 0 when the name was not in the set, which turns this line into a toggle.
        if (!s.collapsedFolders.erase(group.name)) s.collapsedFolders.insert(group.name);
    } else if (!all) {
        s.selection.insert(group.events.begin(), group.events.end());
        if (!group.events.empty()) s.selectedEvent = group.events.front();
    } else {
        // selectedEvent keeps its value here, so it can name an event outside the selection;
        // DrawFolderHeader checks both before opening a folder.
        for (int32_t e : group.events) s.selection.erase(e);
    }
}

bool RenameFolder(AppState& s, Project& p, const EventListGroup& group, const std::string& newName)
{
    std::string name = newName;
    // Cut before comparing, so a long name that shortens to the current one counts as unchanged
    // and leaves no undo step.
    TruncateUtf8(name, 63);
    if (name.empty() || name == group.name) return false;
    PushUndo();
    for (int32_t e : group.events)
        if (e >= 0 && e < int32_t(p.events.size())) CopyUtf8ToFixed(p.events[size_t(e)].folder, name);
    // The collapse entry is dropped, not moved, while a link follows the folder to its new name.
    s.collapsedFolders.erase(group.name);
    if (s.linkedGroups.erase(group.name)) s.linkedGroups.insert(name);
    s.dirty = true;
    return true;
}

void UngroupFolder(AppState& s, Project& p, const EventListGroup& group)
{
    PushUndo();
    // An empty folder string is what marks an event as being in no folder.
    for (int32_t e : group.events)
        if (e >= 0 && e < int32_t(p.events.size())) p.events[size_t(e)].folder[0] = 0;
    s.linkedGroups.erase(group.name);
    s.dirty = true;
}

bool DeleteFolderEvents(AppState& s, Project& p, const EventListGroup& group)
{
    // Tested before PushUndo so that a refusal leaves no undo step behind.
    if (RefuseWhileBusy()) return false;
    PushUndo();
    DeleteEventsWithVoices(p, s, group.events);
    return true;
}

// Colours and icons use the state read at the top, so a click shows on them in the next frame; the
// returned collapse state is read again at the end.
FolderHeaderResult DrawFolderHeader(const EventListGroup& group, const EventListMetrics& m)
{
    AppState& s = appState;
    Project& p = activeProject;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x = origin.x, y = origin.y, W = m.width, hh = m.headerHeight, r = x + W;
    const bool all = AllSelected(s, group);
    const bool linked = s.linkedGroups.count(group.name) != 0;
    bool collapsed = s.collapsedFolders.count(group.name) != 0;
    const bool renaming = s.folderInEdit == group.name;

    dl->AddRectFilled(ImVec2(x, y), ImVec2(r, y + hh),
                      all ? themePalette.WithAlpha(Theme::accent, 25) : themePalette.WithAlpha(Theme::controlBg, 60), 3.0f);
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 3, y + hh), themePalette.WithAlpha(Theme::accent, 120), 3.0f);
    {
        const char* caret = collapsed ? "\xEF\x83\x9A" : "\xEF\x83\x97";
        const float size = 0.9f * ImGui::GetFontSize();
        const ImVec2 ext = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, caret);
        dl->AddText(ImGui::GetFont(), size, ImVec2(x + 12 - ext.x * 0.5f, y + hh * 0.5f - ext.y * 0.5f),
                    themePalette.WithAlpha(Theme::textDisabled, 160), caret);
    }

    bool deleted = false;
    if (renaming) {
        DrawRenameField(s, p, group, x, y, W, hh);
    } else {
        const float fs = ImGui::GetFontSize();
        const float ty = y + (hh - fs) * 0.5f;
        dl->AddText(ImVec2(x + 22, ty), themePalette[Theme::text], group.name.c_str());
        char count[16];
        std::snprintf(count, sizeof count, "(%d)", int(group.events.size()));
        // Name, count and link icon follow one another with 6 px gaps, so the link's hit zone
        // moves with the length of the name.
        const float cx = x + 22 + ImGui::CalcTextSize(group.name.c_str()).x + 6;
        dl->AddText(ImVec2(cx, ty), themePalette[Theme::textDisabled], count);
        const float lx = cx + std::ceil(ImGui::CalcTextSize(count).x) + 6;
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        // The icons are painted text without items of their own, so their hover is worked out from
        // the mouse position.
        const bool inHeader = ImGui::IsWindowHovered() && mouse.y >= y && mouse.y <= y + hh;
        const bool linkHovered = inHeader && mouse.x >= lx - 2 && mouse.x <= lx + 14;
        const ImU32 linkColor = linked ? themePalette.WithAlpha(Theme::accent, linkHovered ? 255 : 180)
                                       : themePalette.WithAlpha(Theme::textDisabled, linkHovered ? 140 : 60);
        dl->AddText(ImVec2(lx, ty), linkColor, linked ? LP_ICON_LINKED : LP_ICON_UNLINKED);
        const float mx = r - 14;
        // The menu zone is the last 20 px: with r = 200 it runs from 180 to 200.
        const bool menuHovered = inHeader && mouse.x >= mx - 6 && mouse.x <= r;
        dl->AddText(ImVec2(mx, ty), menuHovered ? themePalette[Theme::text] : themePalette.WithAlpha(Theme::textDisabled, 80),
                    LP_ICON_MENU);

        ImGui::SetCursorScreenPos(origin);
        // One button spans the row and serves as both click area and drop target for dragged
        // events.
        ImGui::InvisibleButton("##fhdr", ImVec2(W, hh));
        if (ImGui::BeginDragDropTarget()) {
            if (ImGui::AcceptDragDropPayload(kEventToFolderPayload)) MoveSelectionToFolder(s, p, group.name.c_str());
            ImGui::EndDragDropTarget();
        }
        // The order of these tests matters. The icons lie inside the button, so they come first,
        // and a double click is also a click, so renaming is tested before ClickFolderHeader. The
        // first press of a double click has already acted as a plain click.
        const bool leftClick = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
        if (leftClick && linkHovered) {
            if (linked) s.linkedGroups.erase(group.name);
            else s.linkedGroups.insert(group.name);
            s.dirty = true;
        } else if (leftClick && menuHovered) {
            ImGui::OpenPopup("##groupCtxMenu");
        } else if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            StartRename(s, group.name);
        } else if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            ClickFolderHeader(s, group, ImGui::GetIO().KeyCtrl);
        }
        if (ImGui::IsItemHovered()) {
            if (linkHovered) ShowStyledTooltip("%s", linked ? "Unlink group" : "Link group");
            else if (menuHovered) ShowStyledTooltip("Group options");
        }
    }
    // Called while renaming too, since an ImGui popup stays open just as long as it is submitted
    // each frame.
    deleted = DrawGroupMenu(s, p, group, m.fontSize);

    ImGui::SetCursorScreenPos(ImVec2(x, y + hh + 2));
    // ImGui needs an item after a cursor move to count the new position in the window's content
    // size.
    ImGui::Dummy(ImVec2(0, 0));
    // The group's indices are stale after a delete, so nothing below may read them.
    if (deleted) return FolderHeaderResult::EventsChanged;
    // Read again because a click above may have toggled it.
    collapsed = s.collapsedFolders.count(group.name) != 0;
    if (collapsed && s.selectionChanged) {
        // A collapsed folder opens for the primary event being revealed.
        for (int32_t e : group.events)
            if (e == s.selectedEvent && s.selection.count(e)) {
                s.collapsedFolders.erase(group.name);
                collapsed = false;
                break;
            }
    }
    return collapsed ? FolderHeaderResult::Collapsed : FolderHeaderResult::Open;
}
