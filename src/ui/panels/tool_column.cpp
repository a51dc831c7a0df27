/*
 * Draws the inspector's tool column and carries out the edits its buttons start. A click in
 * DrawToolColumn yields a file path, a changed palette filter or a toggle, which goes to the
 * matching edit function with the event's index. Those functions check the index against the
 * project before they touch anything, and the ones that record undo do so before the first change.
 * Whatever follows depends on the edit: a layer rebuild, a clip rebuild, a retune request or just
 * the changed mark.
 */
#include "ui/panels/tool_column.h"

#include <cstdio>
#include <mutex>

#include "platform/file_dialog_hooks.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "audio/voice_edit.h"
#include "library/event_files.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "ui/panels/layer_edits.h"
#include "ui/panels/palettes_menu.h"
#include "ui/panels/recipe_panel.h"
#include "ui/panels/style_scopes.h"

namespace {

constexpr const char* kAddBedGlyph = "\xEF\x99\x9E";    // U+F65E
constexpr const char* kReplaceGlyph = "\xEF\x85\x81";   // U+F141
constexpr const char* kScaleGlyph = "\xEF\x80\x81";     // U+F001

// Selections hold plain indices, so each one is checked here before it is used to subscript the
// event list.
bool ValidIndex(int32_t i) { return i >= 0 && i < int32_t(activeProject.events.size()); }

// An icon button that asks for a "wav" file when clicked and the open-file hook is there; the
// chosen path, empty when nothing was chosen.
std::string FileButton(const char* glyph, const char* id, const char* tooltip, const char* dialogTitle, float h)
{
    IconButtonScope scope;
    char label[32];
    std::snprintf(label, sizeof label, "%s%s", glyph, id);
    const bool clicked = ImGui::Button(label, ImVec2(h, h));
    if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", tooltip);
    // The hook runs only on a click. A missing hook gives the same empty path as a cancelled
    // dialog, so callers need just one test.
    return clicked && fileDialogHooks.openFile ? fileDialogHooks.openFile(dialogTitle, "wav") : std::string();
}

}  // namespace

// The cast folds the negative values into the high range: -1 becomes 4294967295, which is above 1
// and gives 0. Old values 0 and 1 both give 2, and 2 gives 0.
int32_t ToggledScaleTune(int32_t old) { return uint32_t(old) > 1u ? 0 : 2; }

void ToggleScaleTuning(int32_t eventIndex)
{
    if (!ValidIndex(eventIndex)) return;
    PushUndo();
    auto& events = activeProject.events;
    // The new value comes from the clicked event alone and is then written to the whole selection.
    // A mixed selection therefore ends up uniform instead of each event flipping by itself.
    const int32_t value = ToggledScaleTune(events[size_t(eventIndex)].scaleTuneOverride);
    events[size_t(eventIndex)].scaleTuneOverride = value;
    for (int32_t i : appState.selection)
        if (ValidIndex(i)) events[size_t(i)].scaleTuneOverride = value;
    // Without layers there is nothing rendered to retune, so the stored value is enough.
    if (!activeProject.layers.empty()) RequestRetune("Retuning\xE2\x80\xA6");
}

void CopyPaletteFilterToSelection(int32_t eventIndex)
{
    auto& events = activeProject.events;
    if (!ValidIndex(eventIndex)) return;
    const std::string filter = events[size_t(eventIndex)].libFilter;
    for (int32_t i : appState.selection) {
        // The source event is skipped because it already holds the filter, and Clips are skipped
        // because the column offers them a file button in place of the palette menu.
        if (i == eventIndex || !ValidIndex(i) || events[size_t(i)].shape == ShapeType_Clip) continue;
        std::snprintf(events[size_t(i)].libFilter, sizeof events[size_t(i)].libFilter, "%s", filter.c_str());
    }
    appState.dirty = true;
}

void AddBedLayerFile(int32_t eventIndex, const std::string& path)
{
    // All refusals come before PushUndo, so a rejected call leaves no empty undo step behind.
    if (!ValidIndex(eventIndex) || path.empty() || !LayerEditAllowed()) return;
    PushUndo();
    {
        // AddBedFiles rebuilds the layers when it added the file; the voices follow before the
        // lock is let go.
        std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
        if (AddBedFiles(activeProject, eventIndex, {path}, &libraryManager.libraries) > 0) RelinkVoicesToLayers();
    }
    appState.deferredRebuild.store(1, std::memory_order_release);
    appState.dirty = true;
}

void ReplaceClipFile(int32_t eventIndex, const std::string& path)
{
    if (!ValidIndex(eventIndex) || path.empty() || !LayerEditAllowed()) return;
    PushUndo();
    Event& e = activeProject.events[size_t(eventIndex)];
    // The path, its analysis id and the pinned flag are all set before RebuildClipNow, which is
    // given only the index and so has to find the new file in the event itself.
    CopyUtf8ToFixed(e.pinnedFile, path);
    e.pinnedFileId = GetSoundAnalysis(GetFileRegistry(), path).id;
    e.hasPinnedFile = 1;
    RebuildClipNow(eventIndex);
    appState.dirty = true;
}

void DrawToolColumn(Event& e, int32_t index, const InspectorMetrics& m)
{
    // The column gives up its space while the panner is open, the recipe button included.
    if (appState.pannerOpen) return;
    const float h = m.b, pitch = m.b + m.s;
    // Places the button's right edge on the inspector's inner right edge. With p = 10, w = 300 and
    // b = 24, colX is 286 and the button ends at 310.
    const float colX = m.p + m.w - m.b;

    DrawRecipeButton(e, index, m);
    ImGui::SetCursorPos(ImVec2(colX, m.p + pitch));
    if (e.shape == ShapeType_Bed) {
        const std::string path = FileButton(kAddBedGlyph, "##bedaddcol", "Add bed layer", "Add Bed Layer", h);
        if (!path.empty()) AddBedLayerFile(index, path);
    } else if (e.shape == ShapeType_Clip) {
        const std::string path = FileButton(kReplaceGlyph, "##clipreplace", "Replace file", "Replace Audio File", h);
        if (!path.empty()) ReplaceClipFile(index, path);
    } else if (DrawPalettesMenu("##libfilterpanel", e.libFilter, sizeof e.libFilter, libraryManager, h, 8000)) {
        CopyPaletteFilterToSelection(index);
    }

    ImGui::SetCursorPos(ImVec2(colX, m.p + 2 * pitch));
    const int32_t shown = e.scaleTuneOverride;
    const bool off = shown == 2;
    {
        IconButtonScope scope;
        ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(off ? Theme::textDisabled : Theme::text));
        if (off) ImGui::PushStyleColor(ImGuiCol_Button, PaletteColor(Theme::frameBg));
        char label[32];
        std::snprintf(label, sizeof label, "%s##scaletune", kScaleGlyph);
        const bool clicked = ImGui::Button(label, ImVec2(h, h));
        // The button colour is pushed only in the off state, so the number popped has to follow
        // the same flag or ImGui's colour stack goes out of balance.
        ImGui::PopStyleColor(off ? 2 : 1);
        if (ImGui::IsItemHovered()) ShowStyledTooltip("Tune to scale: %s", uint32_t(shown) <= 1u ? "Follow Project" : "Off");
        if (clicked) ToggleScaleTuning(index);
    }
}
