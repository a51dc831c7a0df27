/*
 * Lays out the left end of the transport bar and places new events from it. Each frame DrawToolbar
 * compares the labelled width with the space left of the centred transport group, eases
 * toolbarExpansion toward the result and sizes the shape buttons from it. Shape clicks go through
 * PlaceShapeAtPlayhead, which does its own busy check because it is also reached from the
 * keyboard; the two menus hand over to the placing functions for clips, beds, recipes and chains.
 * The fold state lives in one global that carries over from frame to frame.
 */
#include "ui/panels/toolbar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/panels/trace_import.h"
#include "ui/shell/fonts.h"
#include "ui/shell/icons.h"
#include "ui/shell/theme.h"
#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/event.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "presets/preset_placing.h"
#include "presets/preset_services.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/style_scopes.h"
#include "ui/panels/transport_row.h"
#include "ui/panels/ui_root.h"
#include "ui/timeline/timeline_colors.h"
#include "session/sound_placing.h"

float toolbarExpansion = 1.0f;

namespace {

// Indexed by shape type, so the order must follow the ShapeType values. Entry 4 shares the Spot
// glyph.
const char* const kShapeIcons[ShapeType_COUNT] = {ICON_SHAPE_SPOT, ICON_SHAPE_BLOOM, ICON_SHAPE_CONTOUR, ICON_SHAPE_FILL,
                                                  ICON_SHAPE_SPOT, ICON_SHAPE_CLIP,  ICON_SHAPE_BED};

// Keeps the colour's red, green and blue and replaces its alpha, so one shape colour can serve as
// the button's fill, hover, pressed and text colour at different strengths.
ImVec4 Fraction(ImU32 c, float alpha)
{
    const ImVec4 v = ImGui::ColorConvertU32ToFloat4(c);
    return ImVec4(v.x, v.y, v.z, alpha);
}

void DrawShapeButtons(float F, float y, float width, bool labelled)
{
    for (int i = 0; i < 4; i++) {
        const ImU32 kind = KindColor(i, 200);
        ImGui::PushStyleColor(ImGuiCol_Button, Fraction(kind, 0.28f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Fraction(kind, 0.42f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, Fraction(kind, 0.55f));
        ImGui::PushStyleColor(ImGuiCol_Text, Fraction(kind, 1.0f));
        char label[96];
        if (labelled) std::snprintf(label, sizeof label, "%s  %s##shp%d", kShapeIcons[i], ShapeTypeNames[i], i);
        else std::snprintf(label, sizeof label, "##shp%d", i);
        ImGui::SetCursorPosY(y);
        const bool clicked = ImGui::Button(label, ImVec2(width, 0));
        // When folded, the button has only an id and no visible text, and the glyph is drawn over
        // it by hand. This centres the glyph exactly, and rounding down keeps it on whole pixels:
        // edges 100 and 130 with a glyph 17 wide give x = 106.
        if (!labelled) {
            const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
            const ImVec2 ts = ImGui::CalcTextSize(kShapeIcons[i]);
            ImGui::GetWindowDrawList()->AddText(
                ImVec2(std::floor((min.x + max.x - ts.x) / 2), std::floor((min.y + max.y - ts.y) / 2)),
                ImGui::ColorConvertFloat4ToU32(Fraction(kind, 1.0f)), kShapeIcons[i]);
        }
        // The pops match the four pushes above and come before the tooltip, so the shape's tint
        // does not colour the tooltip text.
        ImGui::PopStyleColor(4);
        if (ImGui::IsItemHovered()) ShowStyledTooltip("Add %s", ShapeTypeNames[i]);
        if (clicked) PlaceShapeAtPlayhead(i);
        ImGui::SameLine(0, 0.25f * F);
    }
}

// A glyph button in the secondary colours with the bar's text colour and a tooltip.
bool MenuButton(const char* label, ImU32 textColor, const char* tooltip)
{
    PushSecondaryButtonStyle();
    ImGui::PushStyleColor(ImGuiCol_Text, textColor);
    const bool clicked = ImGui::Button(label);
    ImGui::PopStyleColor();
    PopSecondaryButtonStyle();
    if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", tooltip);
    return clicked;
}

void DrawMaterialMenu(ImU32 textColor)
{
    const bool open = MenuButton(ICON_PLUS "##placeMaterial", textColor, "Place a Clip or a Bed");
    if (open) {
        // The position is set only on the frame of the click, so the menu stays where it was
        // opened and does not follow the mouse.
        ImGui::SetNextWindowPos(ImGui::GetMousePos());
        ImGui::OpenPopup("##toolbarMaterial");
    }
    const bool fontPushed = PushPopupStyle();
    if (ImGui::BeginPopup("##toolbarMaterial")) {
        if (ImGui::MenuItem(ICON_SHAPE_CLIP "  Clip - one audio file")) PlaceAudioFileAtPlayhead();
        if (ImGui::MenuItem(ICON_SHAPE_BED "  Bed - fixed background layers")) PlaceBedAtPlayhead();
        ImGui::EndPopup();
    }
    // Runs whether or not the popup is open, because PushPopupStyle ran in both cases; fontPushed
    // tells it whether a font has to be popped too.
    PopPopupStyle(fontPushed);
}

void DrawPresetsPopup(float F)
{
    const bool fontPushed = PushPopupStyle();
    if (ImGui::BeginPopup("##toolbarPresets")) {
        if (RecipeList.empty() && ChainList.empty())
            ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(themePalette[Theme::textDisabled]), "No recipes or chains saved");
        const ImVec4 header = ImGui::ColorConvertU32ToFloat4(themePalette.WithAlpha(Theme::textDisabled, 120));
        if (!RecipeList.empty()) {
            ImGui::TextColored(header, "Recipes");
            ImGui::Separator();
            for (size_t i = 0; i < RecipeList.size(); i++) {
                ImGui::PushID(int(i));
                const EventPreset& r = RecipeList[i];
                // The clamp keeps a recipe with an out-of-range shape inside the icon table: shape
                // 9 shows the icon of entry 6 and -1 that of entry 0. Only the icon is affected.
                if (IconRowSelectable(kShapeIcons[std::clamp(r.shape, 0, ShapeType_COUNT - 1)], r.name, false, int(i))) {
                    PlaceRecipeAtPlayhead(int32_t(i));
                    ImGui::CloseCurrentPopup();
                }
                ImGui::PopID();
            }
        }
        if (!RecipeList.empty() && !ChainList.empty()) ImGui::Spacing();
        if (!ChainList.empty()) {
            ImGui::TextColored(header, "Chains");
            ImGui::Separator();
            for (size_t i = 0; i < ChainList.size(); i++) {
                // Both lists share one popup, so the chains' ids start at 10000 to keep chain 0
                // from having the same id as recipe 0.
                ImGui::PushID(int(10000 + i));
                const ChainPreset& c = ChainList[i];
                if (ImGui::Selectable(ChainRowLabel(c.name, int(c.events.size())).c_str(), false)) {
                    PlaceChainAtPlayhead(int32_t(i));
                    ImGui::CloseCurrentPopup();
                }
                ImGui::PopID();
            }
        }
        ImGui::EndPopup();
    }
    PopPopupStyle(fontPushed);
}

}  // namespace

float StepToolbarExpansion(float e, bool fits, float dt)
{
    const float t = fits ? 1.0f : 0.0f;
    // Each frame closes a share of the remaining gap. From 0 toward 1 at 16 ms the share is 0.208,
    // so e goes to 0.208 and then to about 0.373. Capping the frame at 25 ms limits the share to
    // 0.325, so a slow frame cannot make the fold jump.
    e += (t - e) * std::min(std::min(dt, 0.025f) * 13.0f, 1.0f);
    // The snap lets the easing end on exactly 0 or 1. DrawToolbar compares against those exact
    // values to decide whether it is still animating.
    return std::fabs(t - e) < 0.004f ? t : e;
}

bool ToolbarDisabled()
{
    const AppState& s = appState;
    return s.activeTab == SideTab_Trace && (TraceResultReady(s) || !s.importedMarkers.markers.empty());
}

std::string ChainRowLabel(const char* name, int events)
{
    // Text past 95 bytes is cut off by snprintf, so a very long name loses the end of the row and
    // not memory safety.
    char label[96];
    std::snprintf(label, sizeof label, "%s, %d events", name, events);
    return label;
}

int PlaceShapeAtPlayhead(int shape)
{
    AppState& s = appState;
    // The refusal comes before PushUndo, so a key pressed during busy work adds no undo step.
    if (RefuseWhileBusy()) return -1;  // the shape keys arrive here during an export too
    // A placed event is an edit like any other: Undo takes it away again.
    PushUndo();
    int32_t index;
    {
        // The edit scope covers only the append. It closes before the index is checked and before
        // the event is filled in and selected.
        ScopedEventEdit edit;
        index = AddEvent(activeProject, s.playhead, shape, 0.3f);
    }
    if (index < 0 || index >= int32_t(activeProject.events.size())) return -1;
    Event& e = activeProject.events[size_t(index)];
    if (s.activeSceneKeywords[0]) {
        // Copies no more than the smaller of the two buffers. The terminator is then written by
        // hand, because a copy cut short would not bring one along.
        std::memcpy(e.keywords, s.activeSceneKeywords, std::min(sizeof e.keywords, sizeof s.activeSceneKeywords));
        e.keywords[sizeof e.keywords - 1] = 0;
    }
    SelectEvent(s, index);
    s.dirty = true;
    return index;
}

void DrawToolbar(const UILayout& layout, ImU32 textColor)
{
    AppState& s = appState;
    const float F = layout.fontSize, W = layout.windowWidth;
    const ImGuiStyle& style = ImGui::GetStyle();
    // One width, measured from the Contour label, is used for all four shape buttons so that they
    // stay equal.
    const float L = 2 * style.FramePadding.x + ImGui::CalcTextSize(ICON_SHAPE_CONTOUR "  Contour").x;
    const float I = std::round(ImGui::GetFrameHeight());
    // The room the labelled bar needs: four labelled buttons with the three quarter-F gaps between
    // them, two square glyph buttons, and fixed spacing. With L = 90, F = 16 and I = 24 this comes
    // to 472.
    const float N = 4 * L + 0.75f * F + F + 2 * I + 12 + 24;
    ImFont* large = s.fonts.fontHeading ? s.fonts.fontHeading : ImGui::GetFont();
    const float largeSize = s.fonts.fontHeading ? large->LegacySize : ImGui::GetFontSize();
    // The left edge of the transport group, which is centred in the window. For a window 1280 wide
    // and a group of 300 it is 490, so a bar that needs 472 keeps its labels.
    const float R = W / 2 - TransportCentreGroupWidth(F, large->CalcTextSizeA(largeSize, FLT_MAX, 0, "00:00:00:00").x) / 2;
    const bool fits = N <= R;
    toolbarExpansion = StepToolbarExpansion(toolbarExpansion, fits, ImGui::GetIO().DeltaTime);
    // Asks for further frames until the expansion reaches its target; without this the fold could
    // stop halfway when nothing else causes a redraw.
    if (toolbarExpansion != (fits ? 1.0f : 0.0f)) uiAnimating = true;

    // Slides between the square and the labelled width. With I = 24 and L = 90 an expansion of 0.5
    // gives 57. The labels switch at 0.55, while the width is still moving.
    const float width = I + (L - I) * toolbarExpansion;
    const float y = std::floor((layout.transportHeight - ImGui::GetFrameHeight()) / 2);
    // A build or an export reads the event list on its own thread: nothing is placed meanwhile.
    const bool disabled = ToolbarDisabled() || IsBusy();
    ImGui::BeginDisabled(disabled);
    ImGui::SetCursorPos(ImVec2(12, y));
    DrawShapeButtons(F, y, width, toolbarExpansion > 0.55f);
    ImGui::SameLine(0, 0.75f * F);
    ImGui::SetCursorPosY(y);
    DrawMaterialMenu(textColor);
    ImGui::SameLine(0, 0.75f * F);
    ImGui::SetCursorPosY(y);
    const bool open = MenuButton(ICON_PRESETS "##presetRecall", textColor, "Place recipe or chain");
    // Reads the rectangle of the last item, so it must stay directly after the recall button and
    // before anything else is drawn.
    const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + 2);
    if (open) {
        ImGui::SetNextWindowPos(below);
        ImGui::OpenPopup("##toolbarPresets");
    }
    ImGui::EndDisabled();
    // Equal minimum and maximum widths fix the popup's width while its height follows the content
    // up to half the window. At F = 16 it is 224 wide; at F = 12 the floor of 180 applies.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::max(14 * F, 180.0f), 0),
                                        ImVec2(std::max(14 * F, 180.0f), layout.windowHeight / 2));
    DrawPresetsPopup(F);
}
