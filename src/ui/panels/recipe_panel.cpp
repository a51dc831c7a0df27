/*
 * Draws the inspector's recipe button with its popup and carries out applying, saving and deleting
 * recipes. A click on the button fills the name field and raises a flag, and the same draw opens
 * the popup. Its rows apply or delete a recipe and its bottom row saves the event, through the
 * public functions below. Saving and deleting reload RecipeList, so a reference into the list must
 * not be used after either. The edit mode and the open flag are file-level state shared by the
 * drawing functions.
 */
#include "ui/panels/recipe_panel.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "ui/shell/icons.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "presets/preset_names.h"
#include "presets/preset_services.h"
#include "ui/panels/events_tab.h"
#include "ui/panels/layer_edits.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/style_scopes.h"
#include "presets/preset_placing.h"
#include "base/session_log.h"

char recipeNameBuffer[64] = {};

namespace {

constexpr const char* kPopupId = "##presetpanel";
constexpr float kStatusSeconds = 4.0f;

struct RecipePanelState {
    bool editMode = false;
    // Raised by OpenRecipePanel and cleared by the DrawRecipeButton call that opens the popup; it
    // stays raised while the panner is open, since the button then returns early.
    bool openRequested = false;
};
RecipePanelState panel;

bool ValidIndex(int32_t i) { return i >= 0 && i < int32_t(activeProject.events.size()); }

// Reloads the recipes list; a folder that cannot be listed leaves the list as it was.
void ReloadRecipesReporting()
{
    try {
        ReloadRecipes();
    } catch (const std::exception& ex) {
        LogLine("[Presets] recipes folder could not be read: %s\n", ex.what());
        SetStatusMessage("The recipes folder could not be read", kStatusSeconds);
    }
}

// The list: one row per recipe, or the hint when there are none. Returns after a deletion,
// since the list it walked has been reloaded.
void DrawRecipeRows(int32_t eventIndex, float rowsHeightCap)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const size_t rows = std::max<size_t>(RecipeList.size(), 1);
    const float wanted = float(rows) * (ImGui::GetFontSize() + style.ItemSpacing.y) + 2 * style.WindowPadding.y + 2;
    // ImGui reads a zero or negative child size as relative to the space left, so the floor of 1
    // keeps a cap used up by the bottom row from growing the list.
    ImGui::BeginChild("##reciplist", ImVec2(-1, std::max(1.0f, std::min(wanted, rowsHeightCap))));
    if (RecipeList.empty()) ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", "No recipes saved yet");
    for (size_t i = 0; i < RecipeList.size(); i++) {
        ImGui::PushID(int(5000 + i));
        const EventPreset& recipe = RecipeList[i];
        if (panel.editMode) {
            DangerItemScope danger;
            char label[96];
            std::snprintf(label, sizeof label, ICON_CLOSE "  %s", recipe.name);
            // The flag keeps the popup open, so several recipes can be deleted in a row.
            if (ImGui::Selectable(label, false, ImGuiSelectableFlags_NoAutoClosePopups)) {
                // Copied because the deletion reloads RecipeList, which ends the life of the
                // element that recipe refers to.
                const EventPreset doomed = recipe;
                // The break skips the PopID at the end of the loop, so the ID is popped here.
                ImGui::PopID();
                DeleteSavedRecipe(doomed);
                // The toggle is disabled for an empty list and could no longer leave the edit
                // mode.
                if (RecipeList.empty()) panel.editMode = false;
                break;
            }
        } else {
            const Event& e = activeProject.events[size_t(eventIndex)];
            const bool selected = FixedText(recipe.name) == FixedText(e.presetName);
            if (IconRowSelectable(ShapeIcon(std::clamp(recipe.shape, 0, 6)), recipe.name, selected, int(i))) {
                const EventPreset chosen = recipe;
                ImGui::PopID();
                ApplyRecipeToEvent(eventIndex, chosen);
                ImGui::CloseCurrentPopup();
                break;
            }
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

// The name field, "Save" and the edit toggle.
void DrawRecipeBottomRow(int32_t eventIndex)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const char* saveLabel = ICON_PLUS " Save##ps";
    const float saveW = 2 * style.FramePadding.x + ImGui::CalcTextSize(saveLabel, nullptr, true).x;
    // The wider of the two labels sets the width, so the row does not shift when the toggle
    // changes.
    const float toggleW =
        2 * style.FramePadding.x + std::max(ImGui::CalcTextSize("Done").x, ImGui::CalcTextSize("Edit").x);
    ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x - saveW - toggleW - 8));
    const bool enter =
        ImGui::InputText("##pname", recipeNameBuffer, sizeof recipeNameBuffer, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    bool save = false;
    {
        PrimaryButtonScope primary;
        save = ImGui::Button(saveLabel, ImVec2(saveW, 0));
    }
    if (save || enter) {
        if (recipeNameBuffer[0]) SaveEventAsRecipe(eventIndex, recipeNameBuffer);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(RecipeList.empty());
    ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(panel.editMode ? Theme::accent : Theme::textDisabled));
    if (ImGui::Button(panel.editMode ? "Done##pe" : "Edit##pe", ImVec2(toggleW, 0))) panel.editMode = !panel.editMode;
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
}

void DrawRecipePopup(int32_t eventIndex, float contentLeft, ImVec2 buttonMax, float spacing)
{
    const float displayH = ImGui::GetIO().DisplaySize.y;
    const float width = std::max(buttonMax.x - contentLeft, 160.0f);
    ImGui::SetNextWindowPos(ImVec2(contentLeft, buttonMax.y + spacing), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, displayH * 0.5f));
    PopupScope popup;
    if (!ImGui::BeginPopup(kPopupId, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        // Runs on every draw with the popup closed, so each opening starts with the edit mode off.
        panel.editMode = false;
        return;
    }
    // The list never pushes the bottom row out of the popup.
    const ImGuiStyle& style = ImGui::GetStyle();
    // On a 1080 px display with a 19 px frame, 4 px spacing and 8 px padding this is 19 + 12 + 16
    // = 47, which leaves the list at most 540 - 47 = 493 px.
    const float bottomRoom = ImGui::GetFrameHeight() + 3 * style.ItemSpacing.y + 2 * style.WindowPadding.y;
    if (ValidIndex(eventIndex)) {
        DrawRecipeRows(eventIndex, displayH * 0.5f - bottomRoom);
        ImGui::Separator();
        if (ValidIndex(eventIndex)) DrawRecipeBottomRow(eventIndex);
    } else {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

void CopyRecipeKeepingTimes(const std::vector<int32_t>& eventIndices, const EventPreset& recipe)
{
    Project& project = activeProject;
    std::vector<Event> updated;
    std::vector<int32_t> targets;
    // The copies are made outside the locks (file references are resolved on the way); only the
    // stores wait for the audio thread.
    for (int32_t i : eventIndices) {
        if (!ValidIndex(i)) continue;
        Event e = project.events[size_t(i)];
        const float time = e.time;
        CopyPresetIntoEvent(e, recipe);
        e.time = time;
        updated.push_back(std::move(e));
        // Kept in step with updated, since invalid indices are skipped: with ten events, {2, 99,
        // 5} gives the targets {2, 5}.
        targets.push_back(i);
    }
    if (targets.empty()) return;
    // Layers lock first, then the edit scope; code that needs both must keep this order, or two
    // threads can block each other.
    std::lock_guard<std::recursive_mutex> layers(project.layersLock);
    ScopedEventEdit edit;
    for (size_t k = 0; k < targets.size(); k++) project.events[size_t(targets[k])] = std::move(updated[k]);
}

bool ApplyRecipeToEvent(int32_t eventIndex, const EventPreset& recipe)
{
    // Both checks come before PushUndo, so a refusal leaves no empty undo step.
    if (!ValidIndex(eventIndex) || !LayerEditAllowed()) return false;
    PushUndo();
    CopyRecipeKeepingTimes({eventIndex}, recipe);  // the recipe's name comes along
    // Taken after the copy, so the shape tested below is the recipe's, not the one the event had
    // before.
    Event& e = activeProject.events[size_t(eventIndex)];
    if (e.shape == ShapeType_Clip && e.pinnedFile[0]) {
        RebuildClipNow(eventIndex);
    } else if (e.shape == ShapeType_Bed) {
        e.locked = 1;
        RebuildBedLayersNow(eventIndex);
    }
    appState.dirty = true;
    return true;
}

bool SaveEventAsRecipe(int32_t eventIndex, const char* name)
{
    if (!ValidIndex(eventIndex) || !name || !name[0]) return false;
    EventPreset recipe = RecipeFromEvent(activeProject.events[size_t(eventIndex)]);
    CopyUtf8ToFixed(recipe.name, name);
    bool saved = false;
    try {
        saved = SaveRecipe(recipe);
    } catch (const std::exception& ex) {
        LogLine("[Presets] recipe \"%s\" not saved: %s\n", recipe.name, ex.what());
    }
    // A false result and an exception both end up here, before the event's name is touched.
    if (!saved) {
        SetStatusMessage("The recipe could not be saved", kStatusSeconds);
        return false;
    }
    ReloadRecipesReporting();
    // Takes the name as cut to fit the recipe, not the argument, so the popup's name comparison
    // marks the new row as selected.
    CopyUtf8ToFixed(activeProject.events[size_t(eventIndex)].presetName, FixedText(recipe.name));
    appState.dirty = true;
    return true;
}

bool DeleteSavedRecipe(const EventPreset& recipe)
{
    DeleteRecipePreview(recipe);
    std::error_code ec;
    bool gone = true;
    if (!recipe.path.empty()) {
        std::filesystem::remove(std::filesystem::path(recipe.path), ec);
        // Success is judged by whether the file still exists, so one that was already gone counts
        // as deleted.
        gone = !std::filesystem::exists(std::filesystem::path(recipe.path), ec);
    }
    if (!gone) {
        LogLine("[Presets] recipe file could not be deleted: %s\n", recipe.path.c_str());
        SetStatusMessage("The recipe could not be deleted", kStatusSeconds);
    }
    ReloadRecipesReporting();
    return gone;
}

void OpenRecipePanel(const Event& event, int32_t eventIndex)
{
    SuggestRecipeName(event, recipeNameBuffer, int32_t(sizeof recipeNameBuffer), eventIndex);
    panel.openRequested = true;
}

bool RecipePanelEditMode() { return panel.editMode; }

void DrawRecipeButton(Event& e, int32_t index, const InspectorMetrics& m)
{
    if (appState.pannerOpen) return;
    ImGui::SetCursorPos(ImVec2(m.p + m.w - m.b, m.p));
    {
        IconButtonScope scope;
        if (ImGui::Button(ICON_PRESETS "##presetdrop", ImVec2(m.b, m.b))) OpenRecipePanel(e, index);
        if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", "Select or save recipe");
    }
    const ImVec2 buttonMax = ImGui::GetItemRectMax();
    // ImGui derives a popup's ID from the current window and ID stack, so OpenPopup has to run
    // here beside BeginPopup and not in OpenRecipePanel.
    if (panel.openRequested) {
        ImGui::OpenPopup(kPopupId);
        panel.openRequested = false;
    }
    DrawRecipePopup(index, buttonMax.x - m.w, buttonMax, m.s);
}
