/*
 * Edits several selected events at once and draws the inspector rows that trigger those edits.
 * Each batch operation works on the selection filtered to indices that exist, and the toggles
 * first derive one target value from the whole selection, so a mixed selection becomes uniform on
 * the first click. Changes that affect sound are then carried further: mutes go straight to the
 * voices, clips are rebuilt in place under the layers lock, and other shapes are posted as build
 * requests. DrawBatchEditor runs the widgets each frame and calls these operations on a click or
 * on Enter.
 */
#include "ui/panels/batch_editor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "model/busy_work.h"
#include "ui/shell/icons.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "build/build_requests.h"
#include "build/single_event_builds.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "presets/preset_services.h"
#include "render/cache_integrity.h"
#include "ui/panels/batch_mix_row.h"
#include "ui/panels/events_tab.h"
#include "ui/panels/keyword_field.h"
#include "ui/panels/layer_edits.h"
#include "ui/panels/palettes_menu.h"
#include "ui/panels/recipe_panel.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/selection_edits.h"
#include "ui/panels/style_scopes.h"

namespace {

constexpr const char* kMuteGlyph = "\xEF\x89\x8D";    // U+F24D
constexpr const char* kRecipeGlyph = "\xEF\x9A\x82";  // U+F682
constexpr const char* kScaleGlyph = "\xEF\x80\x81";   // U+F001

// No range check: callers pass indices that came through ValidSelection. The reference holds only
// until the event vector is resized.
Event& At(int32_t i) { return activeProject.events[size_t(i)]; }

// Leaves three colours on ImGui's style stack, which the caller has to pop.
void ButtonColors(ImVec4 base, float a0, float a1, float a2)
{
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(base.x, base.y, base.z, a0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(base.x, base.y, base.z, a1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(base.x, base.y, base.z, a2));
}

void RecipePopup(float inspectorRight, float buttonBottom)
{
    // The width is at least 200 pixels: a font size of 12 gives 192 and is raised to 200, while 15
    // gives 240. The popup's right edge sits 12 pixels inside inspectorRight.
    const float w = std::max(16.0f * ImGui::GetFontSize(), 200.0f);
    ImGui::SetNextWindowPos(ImVec2(inspectorRight - w - 12.0f, buttonBottom + 4.0f), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0), ImVec2(w, ImGui::GetIO().DisplaySize.y * 0.5f));
    PopupScope popup;
    if (!ImGui::BeginPopup("##batchpresetpanel")) return;
    ImGui::TextColored(PaletteColor(Theme::textMuted), "Apply recipe to %d events", int(ValidSelection().size()));
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    if (RecipeList.empty()) ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", "No recipes saved");
    int chosen = -1;
    for (int r = 0; r < int(RecipeList.size()); r++) {
        // The row number makes the ID, so recipes that share a name remain separate rows.
        ImGui::PushID(6000 + r);
        if (IconRowSelectable(ShapeIcon(RecipeList[size_t(r)].shape), RecipeList[size_t(r)].name, false, r)) chosen = r;
        ImGui::PopID();
    }
    if (chosen >= 0) {
        // A copy, so applying the recipe does not depend on RecipeList staying unchanged
        // meanwhile. It is applied after the loop has finished walking the list.
        const EventPreset recipe = RecipeList[size_t(chosen)];
        ApplyRecipeToSelection(recipe);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Keeps the selection's order and drops indices outside the event vector: with 10 events, a
// selection of 3 and 12 gives just 3.
std::vector<int32_t> ValidSelection()
{
    std::vector<int32_t> out;
    const int32_t n = int32_t(activeProject.events.size());
    for (int32_t i : appState.selection)
        if (i >= 0 && i < n) out.push_back(i);
    return out;
}

BatchFlags ComputeBatchFlags()
{
    BatchFlags f;
    // One differing event is enough to turn an "all" flag off or anyNonClip on. With nothing valid
    // selected the flags keep the defaults of BatchFlags.
    for (int32_t i : ValidSelection()) {
        const Event& e = At(i);
        f.allMuted = f.allMuted && e.muted;
        f.allLocked = f.allLocked && e.locked;
        f.allHero = f.allHero && e.hero;
        f.anyNonClip = f.anyNonClip || e.shape != ShapeType_Clip;
    }
    f.canBuild = activeProject.hasBuiltSound && !appState.busyWork.busy.load();
    return f;
}

void BatchToggleMute()
{
    // Read before any write, since the writes change the answer. One muted and one unmuted event
    // give true, so both end up muted; the next click unmutes both.
    const bool mute = !ComputeBatchFlags().allMuted;
    PushUndo();
    for (int32_t i : ValidSelection()) At(i).muted = mute ? 1 : 0;
    activeProject.muteGeneration++;
    // A second pass, so that every event already has its new flag when the first voice is synced.
    for (int32_t i : ValidSelection()) SyncEventMuteToVoices(i);
}

void BatchToggleLock()
{
    const bool lock = !ComputeBatchFlags().allLocked;
    PushUndo();
    for (int32_t i : ValidSelection()) At(i).locked = lock ? 1 : 0;
}

void BatchRebuild() { PostRebuildSelection(); }

void BatchToggleHero()
{
    const bool hero = !ComputeBatchFlags().allHero;
    PostRelayout();
    for (int32_t i : ValidSelection()) At(i).hero = hero ? 1 : 0;
}

void ApplyRecipeToSelection(const EventPreset& recipe)
{
    // Comes before PushUndo, so a refused edit leaves no undo step behind.
    if (!LayerEditAllowed()) return;
    PushUndo();
    const std::vector<int32_t> selection = ValidSelection();
    bool needsBuild = false;
    std::set<int32_t> clips;
    CopyRecipeKeepingTimes(selection, recipe);
    // Sorts the events by the shape they have after the copy. Say 2 is a clip with a pinned file,
    // 5 is not a clip and 7 is a clip without a file: 2 is rebuilt here, 5 goes into the posted
    // build, and 7 gets the recipe's settings but keeps its layers.
    for (int32_t i : selection) {
        const Event& e = At(i);
        if (e.shape != ShapeType_Clip) needsBuild = true;
        else if (e.pinnedFile[0]) clips.insert(i);
    }
    if (!clips.empty()) {
        Project& project = activeProject;
        {
            // Held from the erase to the last voice sync, so other holders of the lock do not see
            // the clips without their layers.
            std::lock_guard<std::recursive_mutex> lock(project.layersLock);
            auto& layers = project.layers;
            layers.erase(std::remove_if(layers.begin(), layers.end(), [&](const Layer& l) { return clips.count(l.eventIdx) > 0; }),
                         layers.end());
            // The erase shifted the layers behind the removed ones, so the voices must be matched
            // to the new positions before anything is rebuilt.
            RelinkVoicesToLayers();
            for (int32_t i : clips) {
                BuildClipEvent(project, i);
                // The event takes its length from its first layer in the list; an event with no
                // layer keeps the duration it had.
                for (const Layer& l : layers) {
                    if (l.eventIdx != i) continue;
                    At(i).duration = l.duration;
                    break;
                }
            }
            // Runs after all clips are built, when this function makes no more changes to the
            // layers the voices are matched to.
            for (int32_t i : clips) SyncEventToMixer(i);
        }
        CheckRenderCacheIntegrity();
        SetPlayPosition(liveMixEngine, appState.playhead);
    }
    if (needsBuild) {
        std::vector<int32_t> events;
        for (int32_t i : selection)
            if (At(i).shape != ShapeType_Clip) events.push_back(i);
        PostListedEventsBuild(std::move(events));
    }
}

// keywords must point to a buffer at least as large as the event's field, because the copy reads
// the full field size whatever the text's length. Setting keywords also unlocks the events.
void BatchSetKeywords(const char* keywords)
{
    PushUndo();
    for (int32_t i : ValidSelection()) {
        std::memcpy(At(i).keywords, keywords, sizeof At(i).keywords);
        // Ends the text even when the source fills the whole field.
        At(i).keywords[sizeof At(i).keywords - 1] = '\0';
        At(i).locked = 0;
    }
}

void BatchSetPaletteFilter(const char* filter)
{
    PushUndo();
    // Clips are passed over. Unlike the keyword copy this accepts a string of any length and cuts
    // it to the field.
    for (int32_t i : ValidSelection())
        if (At(i).shape != ShapeType_Clip) std::snprintf(At(i).libFilter, sizeof At(i).libFilter, "%s", filter);
}

// Picks the setting that stands for the whole selection, 0 or 2, with ties going to 2. Overrides
// of 0, 0 and 2 show 0; 0, 1 and 2 show 2. A value of 1 is counted but has no say, so a selection
// of only 1s, like an empty one, shows 2.
int32_t BatchScaleTuneShown()
{
    int counts[3] = {0, 0, 0};
    for (int32_t i : ValidSelection()) counts[std::clamp(At(i).scaleTuneOverride, 0, 2)]++;
    return counts[2] >= counts[0] ? 2 : 0;
}

void BatchToggleScaleTune()
{
    // The opposite of what the button shows, applied to every event: 0, 0 and 2 all become 2, and
    // the next click makes them all 0.
    const int32_t value = BatchScaleTuneShown() == 0 ? 2 : 0;
    PushUndo();
    for (int32_t i : ValidSelection()) At(i).scaleTuneOverride = value;
    if (!activeProject.layers.empty()) RequestRetune("Retuning\xE2\x80\xA6");
}

void DrawBatchEditor(const InspectorMetrics& m)
{
    // Taken once for the frame, so the mute, lock and hero buttons show a click's effect from the
    // next frame on.
    const BatchFlags flags = ComputeBatchFlags();
    const float h = m.b;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const ImVec2 button(h, h);
    ImGui::SetCursorPos(ImVec2(m.p, m.p));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);

    {
        const float pad = ImGui::GetStyle().FramePadding.y;
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad, pad));
        const ImVec4 accent = PaletteColor(Theme::accent);
        if (flags.allMuted) ButtonColors(accent, 0.12f, 0.18f, 0.25f);
        else ButtonColors(accent, 0.22f, 0.32f, 0.42f);
        ImGui::PushStyleColor(ImGuiCol_Text, flags.allMuted ? PaletteColor(Theme::textDisabled, 80) : PaletteColor(Theme::accent, 200));
        char label[32];
        std::snprintf(label, sizeof label, "%s##bmute", kMuteGlyph);
        if (ImGui::Button(label, button)) BatchToggleMute();
        // Three colours from ButtonColors and the text colour.
        ImGui::PopStyleColor(4);
        ImGui::PopStyleVar();
        if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", flags.allMuted ? "Unmute all selected" : "Mute all selected");
    }
    ImGui::SameLine(0, spacing);
    {
        IconButtonScope scope;
        ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(flags.allLocked ? Theme::textMuted : Theme::textDisabled));
        if (ImGui::Button(flags.allLocked ? ICON_LOCK "##block" : ICON_UNLOCK "##block", button)) BatchToggleLock();
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", flags.allLocked ? "Unlock all selected" : "Lock all selected");
    }
    // With the panner open just mute and lock remain from these rows, and the mix row moves up to
    // follow them.
    if (!appState.pannerOpen) {
        ImGui::SameLine(0, spacing);
        {
            IconButtonScope scope;
            ImGui::BeginDisabled(!(flags.anyNonClip && flags.canBuild));
            if (ImGui::Button(ICON_REBUILD "##brevise", button)) BatchRebuild();
            ImGui::EndDisabled();
            // ImGui reports a disabled item as not hovered unless asked, so the flag keeps the
            // tooltip while the button is greyed out.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ShowStyledTooltip("%s", "Rebuild selected events");
        }
        ImGui::SameLine(0, spacing);
        {
            IconButtonScope scope;
            ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(flags.allHero ? Theme::heroColor : Theme::textDisabled));
            if (ImGui::Button(ICON_HERO "##bhero", button)) BatchToggleHero();
            ImGui::PopStyleColor();
            if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", flags.allHero ? "Clear Hero on all selected" : "Mark all selected as Hero");
        }
        const float rowRight = m.p + m.w;
        ImGui::SetCursorPos(ImVec2(rowRight - h, m.p));
        {
            IconButtonScope scope;
            char label[32];
            std::snprintf(label, sizeof label, "%s##bpresetdrop", kRecipeGlyph);
            if (ImGui::Button(label, button)) ImGui::OpenPopup("##batchpresetpanel");
            if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", "Apply recipe to all selected");
        }
        // Anchored to the recipe button, the last item drawn, so this call has to follow it
        // directly.
        RecipePopup(ImGui::GetWindowPos().x + m.p + m.w + m.p, ImGui::GetItemRectMax().y);

        // Row 2: keywords and the palette filter.
        static char keywords[256] = {};
        // Being static, both texts outlive the frame and are shared by all selections. The keyword
        // text is emptied once applied, while the filter text stays.
        static char filter[512] = {};
        const float row2 = m.p + h + m.s;
        ImGui::SetCursorPos(ImVec2(m.p, row2));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, PaletteColor(Theme::windowBg));
        if (KeywordCompletionField("##batchkw", "Set keywords for all\xE2\x80\xA6", keywords, sizeof keywords,
                                   libraryManager.keywordIndex, m.w - h - spacing, ImGuiInputTextFlags_EnterReturnsTrue)) {
            BatchSetKeywords(keywords);
            keywords[0] = '\0';
        }
        ImGui::PopStyleColor();
        ImGui::SetCursorPos(ImVec2(rowRight - h, row2));
        if (DrawPalettesMenu("##batchlibfilter", filter, sizeof filter, libraryManager, h, 8500)) BatchSetPaletteFilter(filter);

        // Row 3: scale tuning.
        ImGui::SetCursorPos(ImVec2(rowRight - h, row2 + h + m.s));
        const int32_t shown = BatchScaleTuneShown();
        IconButtonScope scope;
        ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(shown == 2 ? Theme::textDisabled : Theme::text));
        if (shown == 2) ImGui::PushStyleColor(ImGuiCol_Button, PaletteColor(Theme::frameBg));
        char label[32];
        std::snprintf(label, sizeof label, "%s##batchscaletune", kScaleGlyph);
        const bool clicked = ImGui::Button(label, button);
        // The count must match the pushes above. It relies on shown, which was read before the
        // click is handled and so cannot change in between.
        ImGui::PopStyleColor(shown == 2 ? 2 : 1);
        if (ImGui::IsItemHovered()) ShowStyledTooltip("Tune to scale: %s", shown == 0 ? "Follow Project" : "Off");
        if (clicked) BatchToggleScaleTune();
    }
    ImGui::PopStyleVar();
    // Places the mix row at the bottom edge of the last row drawn. With p = 8, h = 24 and s = 6
    // that is 32 when the panner is open and 92 below all three rows.
    DrawBatchMixRow(m, appState.pannerOpen ? m.p + h : m.p + 3 * h + 2 * m.s);
}
