/*
 * Runs the popup that applies, deletes, saves and imports bus layouts, and finds which saved
 * layout the project currently matches. DrawSavedLayoutsButton is called each frame and keeps its
 * mode in the file-level flags below, which opening the popup resets. Applying a saved layout and
 * importing a track list share one sequence: push an undo step, apply the template, force the
 * delivery preview, relayout, then report the count of re-flowed events. Saved layouts live in
 * busTemplates and the default is remembered by name in defaultLayout.
 */
#include "ui/panels/saved_layouts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/file_dialog_hooks.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "export/delivery_preview.h"
#include "interchange/track_list_import.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "presets/bus_template_store.h"
#include "presets/bus_template_writes.h"
#include "ui/panels/name_edit_field.h"
#include "ui/panels/style_scopes.h"

namespace {

// While set, a click on a layout row deletes that layout instead of applying it.
bool layoutsEditMode = false;
// Swaps the lower menu entries for the name field; opening it turns edit mode off.
bool layoutSaveOpen = false;
bool layoutSaveFocus = false;
char layoutNameBuffer[64] = {};

bool LayoutNameTaken(const std::string& name)
{
    for (const BusTemplate& t : busTemplates)
        if (t.name == name) return true;
    return false;
}

// Compares by display position, not by storage index: with busOrder {2, 0, 1}, position 0 compares
// t.busses[2] with the bus the project shows first. Only count and names matter, so layouts
// differing in loudness targets or colours still match.
bool LayoutMatchesProject(const BusTemplate& t, const TrackLayout& layout)
{
    if (t.busCount != layout.busCount || t.busCount < 1 || t.busCount > kMaxBusses) return false;
    for (int i = 0; i < t.busCount; ++i) {
        const int entry = t.busOrder[i];
        // An order entry outside the template's own busses makes it a mismatch before it can be
        // used as an index.
        if (entry < 0 || entry >= t.busCount) return false;
        if (std::strcmp(t.busses[entry].name, layout.busses[BusAtOrderPosition(layout, i)].name) != 0) return false;
    }
    return true;
}

void ApplySavedLayout(const BusTemplate& t)
{
    // The undo step comes before the first change, so it captures the state the user had.
    PushUndo();
    currentLayoutName = t.name;
    const int n = ApplyBusTemplate(t);
    ForceDeliveryPreview();
    RelayoutAfterEdit();
    if (n > 0) SetStatusMessage(ReflowNotice(n), 6.0f);
}

void RunTrackListImport()
{
    // The hook may be unset, in which case there is no dialog to ask; an empty path from it
    // changes nothing.
    if (!fileDialogHooks.openFile) return;
    const std::string path = fileDialogHooks.openFile("Import Pro Tools Track List", "txt");
    if (!path.empty()) ImportTrackListFile(path);
}

}  // namespace

std::string NextFreeLayoutName()
{
    char name[32];
    for (int d = 1; d <= 998; ++d) {
        std::snprintf(name, sizeof name, "Layout %d", d);
        if (!LayoutNameTaken(name)) return name;
    }
    return "Layout";
}

// The result points into busTemplates, so it must not be kept past a change to that vector.
const BusTemplate* MatchingSavedLayout()
{
    const TrackLayout& layout = activeProject.trackLayout;
    const BusTemplate* first = nullptr;
    for (const BusTemplate& t : busTemplates) {
        if (!LayoutMatchesProject(t, layout)) continue;
        // Several layouts can carry the same bus names; the one last applied by name wins over
        // list order.
        if (t.name == currentLayoutName) return &t;
        if (!first) first = &t;
    }
    return first;
}

std::string ReflowNotice(int n)
{
    return std::to_string(n) + " pinned sound" + (n == 1 ? "" : "s") +
           " re-flowed to Auto (bus name not in this layout) - Undo restores everything";
}

BusTemplate MakeImportedLayout(const std::vector<TrackListBus>& busses)
{
    BusTemplate t;
    // At least one bus even for an empty list, whose single bus then keeps its default fields.
    // Busses past kMaxBusses are dropped, so ImportTrackListFile refuses such lists beforehand.
    const int k = std::clamp((int)busses.size(), 1, kMaxBusses);
    t.busCount = k;
    for (int i = 0; i < kMaxBusses; ++i) t.busOrder[i] = i;
    const int second = std::min(1, k - 1);
    // Each home is a bus index and has to stay below k. One bus gives all zeros, two give {0, 1,
    // 1, 1, 0, 0, 1}, and six give {0, 1, 1, 5, 0, 0, 5}.
    const int homes[7] = {0, second, second, k - 1, 0, 0, k - 1};
    std::copy(std::begin(homes), std::end(homes), t.shapeHome);
    for (int i = 0; i < k && i < (int)busses.size(); ++i) {
        BusTemplateBus& bus = t.busses[i];
        CopyUtf8ToFixed(bus.name, sizeof bus.name, busses[i].name);
        bus.targetLUFS = -24.0f;
        bus.colorIdx = i;
        // Groups beyond the fixed array's size are left out, and the count is cut with them so it
        // never exceeds what is stored.
        bus.trackGroupCount = std::min((int)busses[i].groups.size(), kMaxBusTrackGroups);
        for (int g = 0; g < bus.trackGroupCount; ++g) bus.trackGroups[g] = busses[i].groups[g];
    }
    return t;
}

void ImportTrackListFile(const std::string& path)
{
    bool found = false;
    const std::vector<TrackListBus> busses = ImportTrackListAsBusLayout(path, found);
    // Both refusals return before PushUndo, so a rejected file leaves the project and the undo
    // history alone.
    if (!found || busses.empty()) {
        SetStatusMessage("No track names found in that file", 5.0f);
        return;
    }
    if (busses.size() > (size_t)kMaxBusses) {
        SetStatusMessage("Track list needs " + std::to_string(busses.size()) + " busses - the maximum is 16", 5.0f);
        return;
    }
    const BusTemplate t = MakeImportedLayout(busses);
    PushUndo();
    const int n = ApplyBusTemplate(t);
    ForceDeliveryPreview();
    RelayoutAfterEdit();
    std::string status = "Imported " + std::to_string(t.busCount) + " busses from the track list - declarations included";
    if (n > 0) status += " (" + std::to_string(n) + " pinned re-flowed - Undo restores)";
    SetStatusMessage(status, 5.0f);
}

void DrawSavedLayoutsButton()
{
    if (ImGui::Button("Layouts \xEF\x83\x97")) {  // U+F0D7
        ImGui::OpenPopup("##busTplMenu");
        layoutSaveOpen = false;
        layoutsEditMode = false;
    }
    // The flag has to reach PopPopupStyle on both ways out, the closed popup and the drawn one.
    const bool fontPushed = PushPopupStyle();
    const float pad = ImGui::GetStyle().WindowPadding.x;
    float width = ImGui::CalcTextSize("Import Pro Tools track list\xE2\x80\xA6").x;
    const float defaultWidth = ImGui::CalcTextSize("(Default)").x;
    // Room for the default mark is reserved beside every name, so moving the default doesn't
    // resize the popup. At font size 15, a name 120 wide and a mark 60 wide need 9 + 60 + 120 =
    // 189.
    for (const BusTemplate& t : busTemplates)
        width = std::max(width, 0.6f * ImGui::GetFontSize() + defaultWidth + ImGui::CalcTextSize(t.name.c_str()).x);
    // Equal minimum and maximum fix the width, so it stays the same in normal, edit and save mode;
    // the height follows the content.
    ImGui::SetNextWindowSizeConstraints(ImVec2(2 * pad + width, 0), ImVec2(2 * pad + width, FLT_MAX));
    if (!ImGui::BeginPopup("##busTplMenu")) {
        layoutsEditMode = false;
        PopPopupStyle(fontPushed);
        return;
    }
    if (busTemplates.empty()) ImGui::TextColored(PaletteColor(Theme::textDisabled), "No saved layouts yet");
    const BusTemplate* defaultTemplate = FindDefaultBusTemplate();
    for (size_t i = 0; i < busTemplates.size(); ++i) {
        const BusTemplate& t = busTemplates[i];
        ImGui::PushID((int)i);
        if (!layoutsEditMode) {
            if (ImGui::MenuItem(t.name.c_str())) {
                ApplySavedLayout(t);
                ImGui::CloseCurrentPopup();
            }
            if (&t == defaultTemplate) {
                const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
                const ImVec2 ts = ImGui::CalcTextSize("(Default)");
                // Painted over the finished menu item, flush right and centred in its height: a
                // row from y 100 to 120 with text 14 high puts it at (220 - 14) / 2 = 103.
                ImGui::GetWindowDrawList()->AddText(ImVec2(mx.x - ts.x, (mn.y + mx.y - ts.y) / 2),
                                                    ImGui::GetColorU32(ImGuiCol_TextDisabled), "(Default)");
            }
            ImGui::PopID();
            continue;
        }
        char label[96];
        std::snprintf(label, sizeof label, "\xEF\x80\x8D  %s", t.name.c_str());  // U+F00D
        PushDangerItemStyle();
        // The popup stays open after a deletion, so several layouts can be removed in a row.
        const bool erase = ImGui::Selectable(label, false, ImGuiSelectableFlags_NoAutoClosePopups);
        PopDangerItemStyle();
        ImGui::PopID();
        if (erase) {
            // The name must be compared before the erase, since t refers to the element that goes
            // away. A deleted default is cleared so that no missing name is stored.
            if (t.name == defaultLayout) defaultLayout.clear();
            busTemplates.erase(busTemplates.begin() + (long)i);
            WriteBusTemplates();
            if (busTemplates.empty()) layoutsEditMode = false;
            // The erase shifts the later elements, so the loop stops here; the remaining rows are
            // drawn again next frame. PopID has already run, which keeps the ID stack balanced.
            break;
        }
    }
    ImGui::Separator();
    if (layoutSaveOpen) {
        if (NameEditRow("tplsave", layoutNameBuffer, sizeof layoutNameBuffer, "Save", 150, &layoutSaveFocus)) {
            SaveLayoutAsTemplate(layoutNameBuffer);
            layoutSaveOpen = false;
            ImGui::CloseCurrentPopup();
        }
    } else {
        ImGui::BeginDisabled(busTemplates.empty());
        ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(layoutsEditMode ? Theme::accent : Theme::textDisabled));
        if (ImGui::Selectable(layoutsEditMode ? "Done##le" : "Edit\xE2\x80\xA6##le", false,
                              ImGuiSelectableFlags_NoAutoClosePopups))
            layoutsEditMode = !layoutsEditMode;
        ImGui::PopStyleColor();
        ImGui::EndDisabled();

        const BusTemplate* match = MatchingSavedLayout();
        const bool isDefault = match && match == defaultTemplate;
        // Enabled only when a saved layout matches the project, so match is not null once the
        // click branch reads its name.
        if (ImGui::MenuItem(isDefault ? "Unset as default" : "Set current as default", nullptr, false, match != nullptr)) {
            defaultLayout = isDefault ? std::string() : match->name;
            WriteBusTemplates();
        }
        if (ImGui::Selectable("Save current layout as\xE2\x80\xA6", false, ImGuiSelectableFlags_NoAutoClosePopups)) {
            // The field opens with a free name already filled in, ready to be confirmed as it is.
            CopyUtf8ToFixed(layoutNameBuffer, sizeof layoutNameBuffer, NextFreeLayoutName());
            layoutSaveOpen = true;
            layoutSaveFocus = true;
            layoutsEditMode = false;
        }
    }
    // Without a file dialog hook the entry is not shown at all.
    if (fileDialogHooks.openFile && ImGui::Selectable("Import Pro Tools track list\xE2\x80\xA6")) {
        ImGui::CloseCurrentPopup();
        RunTrackListImport();
    }
    ImGui::EndPopup();
    PopPopupStyle(fontPushed);
}
