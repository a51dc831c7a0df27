/*
 * Runs the material search face: a query field, a clipped list of hits, and a footer that applies,
 * places or previews the current hit. Query edits, a change of the context event and the end of a
 * library load call SearchMaterials, and drawing reads what materialSearch.results then holds.
 * Applying a hit may search again and replace those results, so a double-clicked row is only
 * reported by the list and applied at the end of the frame, and pointers into the results are
 * fetched anew after each action. Selection, focus and scroll requests live in materialSearch and
 * AppState, shared with the face tabs and the inspector's drop target.
 */
#include "ui/panels/material_search_pane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/busy_work.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "library/audition_player.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/material_search.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "ui/panels/icon_glyph.h"
#include "ui/panels/keyword_field.h"
#include "ui/panels/list_pane.h"
#include "ui/panels/list_pane_icons.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/material_strip.h"
#include "ui/panels/style_scopes.h"
#include "ui/timeline/library_percentile.h"
#include "ui/timeline/timeline_colors.h"
#include "session/sound_placing.h"

namespace {

// Guards the uses of selectedEvent as an index here; -1 or an index past the end counts as no
// selection.
bool ValidSelectedEvent()
{
    return appState.selectedEvent >= 0 && appState.selectedEvent < int32_t(activeProject.events.size());
}

// The selected row clamped into the list; null for an empty list.
const MaterialHit* CurrentHit()
{
    const auto& results = materialSearch.results;
    if (results.empty()) return nullptr;
    // A shorter result list can leave the selected row past its end: row 7 of 3 results reads as
    // row 2. The pointer lasts only until the results are replaced.
    const int32_t at = std::clamp(materialSearch.selectedResult, 0, int32_t(results.size()) - 1);
    return &results[size_t(at)];
}

// Returns the row to apply (double-clicked), or -1.
int32_t DrawResultRows(ImDrawList* dl, float F, bool hasContext)
{
    AppState& s = appState;
    auto& results = materialSearch.results;
    // Row height follows the font but not below 22 px: F = 13 gives 22, F = 20 gives 28. At 22 the
    // heat square is 7.48 px wide and its margin P is floor(7.26) = 7.
    const float R = std::max(1.4f * F, 22.0f);
    const float rowW = ImGui::GetContentRegionAvail().x;
    const float S = 0.34f * R;
    const float P = std::floor((R - S) * 0.5f);
    // A fixed column for the durations, so tags and names end at the same place whatever digits a
    // row shows.
    const float D = std::ceil(ImGui::CalcTextSize("00.0s").x);
    const float fs = ImGui::GetFontSize();
    int32_t apply = -1;

    ImGuiListClipper clipper;
    // The clipper works out the visible rows from one common height, so each row must advance by
    // exactly this much.
    clipper.Begin(int(results.size()), R + ImGui::GetStyle().ItemSpacing.y);
    // Forces the selected row to be submitted even when it is out of view; otherwise the scroll
    // request below would not be reached for it. It has to come before the first Step.
    if (s.materialScrollRequest) clipper.IncludeItemByIndex(materialSearch.selectedResult);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const MaterialHit& hit = results[size_t(i)];
            const bool selected = i == materialSearch.selectedResult;
            const ImVec2 a = ImGui::GetCursorScreenPos();
            char id[24];
            std::snprintf(id, sizeof id, "##fh%d", i);
            // Hides the Selectable's own selected and pressed fills, as the row draws its
            // highlight itself; the hover fill stays.
            ImGui::PushStyleColor(ImGuiCol_Header, ImVec4(0, 0, 0, 0));
            ImGui::PushStyleColor(ImGuiCol_HeaderActive, ImVec4(0, 0, 0, 0));
            const bool clicked = ImGui::Selectable(id, selected, ImGuiSelectableFlags_AllowDoubleClick, ImVec2(rowW, R));
            ImGui::PopStyleColor(2);
            const bool hovered = ImGui::IsItemHovered();
            if (clicked) {
                materialSearch.selectedResult = i;
                // The first click of a double-click auditions the row and the second reports it.
                // Applying here could replace the results while this loop still refers to them.
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) apply = i;
                else AuditionSound(hit);
            }
            if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
                ImGui::SetDragDropPayload(kMaterialFilePayload, &i, sizeof i);
                // Keeps the hit itself for the drop, so the drop need not look up a row in a list
                // that may have changed.
                s.materialDrag = hit;
                // A selection made in the audition of this same file is shown by its length: 1.25
                // to 2.00 s reads "(0.75s)".
                if (auditionState.path == hit.path && AuditionHasSelection(auditionState))
                    ImGui::Text("%s  (%.2fs)", hit.name.c_str(), auditionState.selectionEnd - auditionState.selectionStart);
                else
                    ImGui::TextUnformatted(hit.name.c_str());
                ImGui::EndDragDropSource();
            }
            if (selected && s.materialScrollRequest) {
                // Scrolls to the item submitted last, so it must follow this row's Selectable. The
                // request is cleared only here, once the selected row has been drawn.
                ImGui::SetScrollHereY(0.5f);
                s.materialScrollRequest = false;
            }
            const ImVec2 b(a.x + rowW, a.y + R);
            if (selected) {
                dl->AddRectFilled(a, b, themePalette.WithAlpha(Theme::accent, 45), 5.0f);
                dl->AddRect(ImVec2(a.x + 1, a.y + 1), ImVec2(b.x - 1, b.y - 1), themePalette.WithAlpha(Theme::accent, 220),
                            5.0f, ImDrawFlags_None, 1.4f);
            }
            // A negative weight skips the percentile lookup and takes the colour for 0.
            const float v = hit.weight >= 0.0f ? LibraryValuePercentile(libraryManager, hit.weight) : 0.0f;
            dl->AddRectFilled(ImVec2(a.x + P, a.y + P), ImVec2(a.x + P + S, a.y + P + S), HeatColor(v), 2.0f);

            // Reject reasons are shown only against a context event; without one the row is drawn
            // at full strength.
            const bool tag = hasContext && !hit.rejectReason.empty();
            const float T = tag ? std::ceil(ImGui::CalcTextSize(hit.rejectReason.c_str()).x) + 10.0f : 0.0f;
            const float ty = a.y + (R - fs) * 0.5f;
            char dur[32];
            std::snprintf(dur, sizeof dur, "%.1fs", hit.duration);
            dl->AddText(ImVec2(b.x - P - ImGui::CalcTextSize(dur).x, ty),
                        themePalette.WithAlpha(Theme::textDisabled, tag ? 110 : 190), dur);
            // Left edge of the tag column. With b.x = 300, P = 7, D = 32 and a 40 px tag (T = 50)
            // it is 207: the tag runs from 211 to 251 and the name must end by 201. Without a tag
            // it is 257 and the name may reach 251.
            const float A = b.x - P - D - 4 - T;
            if (tag)
                dl->AddText(ImVec2(A + 4, ty), themePalette.WithAlpha(Theme::textDisabled, 150), hit.rejectReason.c_str());
            const float nx = a.x + P + S + 6;
            const std::string name = TruncateToWidth(hit.name, A - 6 - nx);
            const ImU32 nameColor = selected ? themePalette[Theme::text] : themePalette.WithAlpha(Theme::text, tag ? 110 : 215);
            dl->AddText(ImVec2(nx, ty), nameColor, name.c_str());
            // The names differ only when the text was shortened, so a name that fits gets no
            // tooltip.
            if (hovered && name != hit.name) ShowStyledTooltip("%s", hit.name.c_str());
        }
    }
    return apply;
}

}  // namespace

// Clip and Bed events give -1 just as no selection does, so their rows carry no reject tags;
// applying to them still works, since the footer checks the selection itself.
int32_t MaterialContextEvent()
{
    if (!ValidSelectedEvent()) return -1;
    const int32_t shape = activeProject.events[size_t(appState.selectedEvent)].shape;
    return shape == ShapeType_Clip || shape == ShapeType_Bed ? -1 : appState.selectedEvent;
}

// Stops at both ends instead of wrapping: -1 on row 0 stays on row 0. The empty list returns early
// because clamp needs a lower bound no greater than the upper one.
void StepMaterialSelection(int32_t delta)
{
    const int32_t n = int32_t(materialSearch.results.size());
    if (n == 0) return;
    materialSearch.selectedResult = std::clamp(materialSearch.selectedResult + delta, 0, n - 1);
    appState.materialScrollRequest = true;
}

// Query and results are left alone, so the query is still there when the face is opened again.
void LeaveMaterialFace()
{
    appState.materialFace = false;
    appState.materialPanelFocused = false;
    liveMixEngine.auditionLength.store(0);
}

bool ApplyMaterialHit(const MaterialHit& hit)
{
    if (RefuseWhileBusy()) return false;
    ApplyAuditionToSelectedEvent(AuditionedItem{hit.path, hit.fileId});
    return true;
}

// The undo step is pushed after the busy check, so a refused click leaves none, and before
// placing, so it holds the state without the new clip.
bool PlaceMaterialHit(const MaterialHit& hit)
{
    if (RefuseWhileBusy()) return false;
    PushUndo();
    PlaceFileAsClipEvent(hit.path, appState.playhead);
    return true;
}

// Names what the apply button will do for the selected event's shape; with no valid event the
// button is disabled but still shows the last text.
const char* MaterialApplyHint()
{
    if (ValidSelectedEvent()) {
        const int32_t shape = activeProject.events[size_t(appState.selectedEvent)].shape;
        if (shape == ShapeType_Bed) return "Add as Bed layer";
        if (shape == ShapeType_Clip) return "Replace Clip file";
    }
    return "Pin to event";
}

void DrawMaterialSearch(ImDrawList* drawList, float W, float H)
{
    AppState& s = appState;
    ImGui::BeginChild("##materialpanel", ImVec2(W, H), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 pos = ImGui::GetWindowPos();
    // Kept in AppState in screen coordinates. The focus test below passes false for clipping, so
    // the whole rectangle counts.
    s.materialPanelRectMin = pos;
    s.materialPanelRectMax = ImVec2(pos.x + W, pos.y + H);
    drawList->AddRectFilled(pos, s.materialPanelRectMax, themePalette[Theme::panelBg]);
    // A click inside the panel gives it the keyboard (Space auditions), a click elsewhere takes it.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right))
        s.materialPanelFocused = ImGui::IsMouseHoveringRect(s.materialPanelRectMin, s.materialPanelRectMax, false);
    const float contentW = W - 16;
    const float F = ImGui::GetFontSize();
    // The push may not happen when the font is not loaded, so the flag decides each matching pop,
    // including the one on the early return.
    bool fontPushed = PushFontIfLoaded(PopupFont());

    ImGui::SetCursorPos(ImVec2(8, 8));
    DrawPanelFaceSwitch();
    const int32_t context = MaterialContextEvent();
    // Remembering the context makes a new selection search once, not on each frame.
    if (context != s.materialContextEvent) {
        SearchMaterials();
        s.materialContextEvent = context;
    }

    // Escape, Down and Up over open completions are the query field's: Escape closes them (the
    // next one leaves), the arrows move through them while the results keep their row.
    const AutocompleteState* completions = FindAutocompleteState("##findq");
    const bool completionsOpen = completions && completions->listOpen && completions->suggestionCount > 0;
    if (!completionsOpen && ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
        LeaveMaterialFace();
        if (fontPushed) ImGui::PopFont();
        ImGui::EndChild();
        return;
    }
    // Handled before the rows are drawn, so the new row is highlighted and scrolled to in this
    // same frame.
    if (!materialSearch.results.empty() && !completionsOpen) {
        if (ImGui::IsKeyPressed(ImGuiKey_DownArrow, true)) StepMaterialSelection(1);
        if (ImGui::IsKeyPressed(ImGuiKey_UpArrow, true)) StepMaterialSelection(-1);
    }

    // Query field.
    ImGui::SetCursorPos(ImVec2(8, ImGui::GetCursorPosY() + 4));
    // The focus goes to the next item submitted, so no other item may come between this and the
    // query field.
    if (s.materialFocusRequest) {
        ImGui::SetKeyboardFocusHere();
        s.materialFocusRequest = false;
    }
    // The query field is drawn in the surrounding font; the popup font is pushed again after it.
    if (fontPushed) ImGui::PopFont();
    ImGui::PushStyleColor(ImGuiCol_FrameBg, PaletteColor(Theme::windowBg));
    const bool edited = KeywordCompletionField("##findq", "Search", materialSearch.query, sizeof materialSearch.query,
                                               libraryManager.keywordIndex, contentW);
    // Refers to the item drawn last, so it must stay right behind the field. Losing focus together
    // with Enter tells a confirmed query from a click elsewhere.
    const bool enter = ImGui::IsItemDeactivated() &&
                       (ImGui::IsKeyPressed(ImGuiKey_Enter) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter));
    ImGui::PopStyleColor();
    fontPushed = PushFontIfLoaded(PopupFont());
    // A query typed while the library indexes load runs again once they have come in.
    static bool searchedWhileLoading = false;
    // Read once, so the tests below agree within the frame even if loading ends meanwhile.
    const bool loading = libraryManager.loading.load();
    if (edited || (searchedWhileLoading && !loading)) SearchMaterials();
    // An edit during loading sets the flag; the first frame after loading searches again and,
    // without a new edit, clears it.
    if (edited) searchedWhileLoading = loading;
    else if (!loading) searchedWhileLoading = false;

    // Results.
    const float footerH = ImGui::GetFrameHeight() + 6;
    const float top = ImGui::GetCursorPosY() + 4;
    ImGui::SetCursorPos(ImVec2(8, top));
    int32_t apply = -1;
    // Leaves room for the footer: H = 600, top = 70 and footerH = 25 give 497 px. The 40 px floor
    // keeps the height positive in a very low panel, as zero or less has another meaning to
    // BeginChild.
    ImGui::BeginChild("##matscroll", ImVec2(contentW, std::max(H - top - 8 - footerH, 40.0f)));
    if (materialSearch.results.empty()) {
        // The invitation to search appears only with an empty query and no sound event selected;
        // otherwise an empty list means that nothing matched.
        const bool hint = materialSearch.query[0] == 0 && !IsSoundEventSelected();
        if (loading)
            ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", LibraryLoadStatus(libraryManager).c_str());
        else
            ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", hint ? "Search your library" : "No matches");
    } else {
        apply = DrawResultRows(ImGui::GetWindowDrawList(), F, context >= 0);
    }
    ImGui::EndChild();

    // Action row.
    const MaterialHit* current = CurrentHit();
    {
        IconButtonScope scope;
        const float B = ImGui::GetFrameHeight();
        ImGui::SetCursorPos(ImVec2(8, H - footerH));
        // Applying needs both a hit and an event to receive it; placing below needs only a hit.
        ImGui::BeginDisabled(!current || !ValidSelectedEvent());
        const bool applyClicked = IconButton("##matpin", LP_ICON_APPLY, ImVec2(B, B));
        ImGui::EndDisabled();
        // A disabled button does not count as hovered by default; the flag keeps its tooltip.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ShowStyledTooltip("%s", MaterialApplyHint());
        if (applyClicked && current) ApplyMaterialHit(*current);
        ImGui::SameLine(0, 6);
        ImGui::BeginDisabled(!current);
        const bool placeClicked = IconButton("##matdrop", LP_ICON_PLACE, ImVec2(B, B));
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ShowStyledTooltip("Place at playhead");
        current = CurrentHit();  // an apply may have searched again
        if (placeClicked && current) PlaceMaterialHit(*current);
        current = CurrentHit();
        if (current) {
            ImGui::SameLine(0, 8);
            // Width left up to the right margin: contentW = 284 with the cursor at 80 gives 8 +
            // 284 - 80 = 212, and never less than 40.
            const float room = std::max(8 + contentW - ImGui::GetCursorPosX(), 40.0f);
            const ImVec2 stripPos = ImGui::GetCursorScreenPos();
            ImGui::InvisibleButton("##matwave", ImVec2(room, B));
            DrawMaterialPreviewStrip(drawList, stripPos, ImVec2(room, B), *current);
        }
    }

    // Applying: a double-clicked row, else Enter in the query field.
    if (apply < 0 && enter && CurrentHit()) apply = std::clamp(materialSearch.selectedResult, 0,
                                                              int32_t(materialSearch.results.size()) - 1);
    // Checked again because the footer buttons above may have replaced the results with a shorter
    // list since the row was reported.
    if (apply >= 0 && apply < int32_t(materialSearch.results.size())) {
        // A copy, since applying may search again and destroy the element a reference would point
        // to.
        const MaterialHit hit = materialSearch.results[size_t(apply)];
        ApplyMaterialHit(hit);
    }
    if (fontPushed) ImGui::PopFont();
    ImGui::EndChild();
}
