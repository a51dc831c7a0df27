/*
 * Holds the recipe choice as an index into RecipeList beside separate copies of its keywords,
 * weight centre, shape flag, library filter and bus group. A pick in the combo goes through
 * PickTraceRecipe, which refreshes the copies and moves the traced items already there; "(none)"
 * goes through ChooseNoTraceRecipe. The preview button loads the chosen recipe's samples and hands
 * them to the live mix engine, whose remaining audition length decides whether the next click
 * stops or plays.
 */
#include "ui/panels/trace_recipe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ui/shell/icons.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "audio/audition_mix.h"
#include "audio/mix_engine.h"
#include "imgui.h"
#include "model/app_state.h"
#include "presets/preset_services.h"
#include "ui/panels/events_tab.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/style_scopes.h"
#include "ui/panels/trace_import.h"
#include "ui/panels/trace_widgets.h"

int32_t traceRecipeIndex = -1;
char traceRecipeKeywords[256] = {};
float traceRecipeWeightCenter = 0.5f;
bool traceRecipeNotSpot = false;
char traceRecipeLibFilter[512] = {};
int32_t traceRecipeGroup = -1;

namespace {


}  // namespace

const EventPreset* ChosenTraceRecipe()
{
    // The index is tested on each call, so a list that has become shorter since the pick gives
    // null and not an element past its end. The pointer leads into RecipeList itself: fetch it
    // again instead of keeping it over a change of the list.
    if (traceRecipeIndex < 0 || size_t(traceRecipeIndex) >= RecipeList.size()) return nullptr;
    return &RecipeList[size_t(traceRecipeIndex)];
}

void ChooseNoTraceRecipe()
{
    // The weight centre keeps its last value, and items that an earlier pick moved stay where they
    // are.
    traceRecipeIndex = -1;
    traceRecipeLibFilter[0] = '\0';
    traceRecipeKeywords[0] = '\0';
    traceRecipeGroup = -1;
    traceRecipeNotSpot = false;
}

void PickTraceRecipe(int32_t index)
{
    if (index < 0 || size_t(index) >= RecipeList.size()) return;
    const EventPreset& recipe = RecipeList[size_t(index)];
    traceRecipeIndex = index;
    CopyUtf8ToFixed(traceRecipeKeywords, recipe.keywords);
    traceRecipeWeightCenter = recipe.weightCenter;
    // Shape 0 is Spot; every other shape sets the flag.
    traceRecipeNotSpot = recipe.shape != 0;
    CopyUtf8ToFixed(traceRecipeLibFilter, recipe.libFilter);
    traceRecipeGroup = recipe.groupOverride;
    // While a read runs the events belong to the worker, so they are left alone. The markers below
    // do not depend on the read and are moved either way.
    if (TraceResultReady(appState))
        for (TraceEvent& e : appState.trace.events)
            if (e.accepted && TraceEventPassesThreshold(e)) e.suggestedWeightCenter = recipe.weightCenter;
    for (ImportedMarker& m : appState.importedMarkers.markers)
        if (m.include) m.band = recipe.weightCenter;
}

bool RecipePreviewPlaying()
{
    return AuditionSounding(liveMixEngine);
}

void ClickRecipePreview()
{
    const EventPreset* recipe = ChosenTraceRecipe();
    if (!recipe || !RecipePreviewExists(*recipe)) return;
    if (RecipePreviewPlaying()) {
        // A length of 0 leaves the audition no frames. The return keeps the click that stops one
        // preview from starting the next.
        liveMixEngine.auditionLength.store(0);
        return;
    }
    std::vector<float> samples;
    int32_t rate = 0;
    if (LoadRecipePreview(*recipe, samples, rate))
        PublishAuditionBuffer(liveMixEngine, samples.data(), int64_t(samples.size()), rate);
}

void DrawTraceRecipeChooser(bool enabled)
{
    ImGui::BeginDisabled(!enabled);
    const float square = ImGui::GetFrameHeight();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine(0.0f, 12.0f);
    // The combo takes what the row has left after the square preview button and one spacing, but
    // at least 90 px.
    const float width = std::max(90.0f, ImGui::GetContentRegionAvail().x - square - spacing);
    const EventPreset* chosen = ChosenTraceRecipe();
    char preview[256];
    std::snprintf(preview, sizeof preview, ICON_PRESETS " %s", chosen ? chosen->name : "Apply a recipe\xE2\x80\xA6");
    ImGui::SetNextItemWidth(width);
    {
        // The popup's style goes on before the combo opens its window and comes off after it has
        // closed it, so both happen in this window.
        ComboScope combo;
        PopupScope popup;
        if (ImGui::BeginCombo("##traceRecipe", preview, ImGuiComboFlags_HeightLarge)) {
            if (ImGui::Selectable("(none)", traceRecipeIndex < 0)) ChooseNoTraceRecipe();
            // A shape outside 0 to 5 gets the icon of the nearer end.
            for (size_t i = 0; i < RecipeList.size(); i++)
                if (IconRowSelectable(ShapeIcon(std::clamp(RecipeList[i].shape, 0, 5)), RecipeList[i].name,
                                      int32_t(i) == traceRecipeIndex, int(i)))
                    PickTraceRecipe(int32_t(i));
            ImGui::EndCombo();
        }
    }
    ImGui::SameLine();
    const bool playing = RecipePreviewPlaying();
    // The pointer was fetched before the combo ran, so a pick made in this frame shows in the
    // label and the button colour from the next frame on. The click itself asks ChosenTraceRecipe
    // again.
    const bool hasPreview = chosen && RecipePreviewExists(*chosen);
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, hasPreview ? themePalette[Theme::text]
                                                    : themePalette.WithAlpha(Theme::textDisabled, 96));
    const char* glyph = playing ? ICON_STOP "##pv" : ICON_PLAY "##pv";
    if (ImGui::Button(glyph, ImVec2(square, square))) ClickRecipePreview();
    ImGui::PopStyleColor(2);
    // The tooltip has to work on the disabled button too, hence the flag.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ShowStyledTooltip("%s", playing ? "Stop preview" : "Preview recipe");
    ImGui::EndDisabled();
}
