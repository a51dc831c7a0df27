/*
 * Lays out the inspector column and then the list pane beside it, afresh each frame. DrawEventsTab
 * works out the shared metrics, checks the selected index and picks the single inspector, the
 * batch editor or the hint by the size of the selection. The single inspector runs from the header
 * downwards, and the header may leave a disabled block open that its caller has to close. Controls
 * write straight into the event in activeProject, so code further down the same frame already sees
 * a click.
 */
#include "ui/panels/events_tab.h"

#include <algorithm>
#include <cstdio>

#include "ui/shell/icons.h"
#include "ui/shell/theme.h"
#include "build/build_requests.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "ui/panels/batch_editor.h"
#include "ui/panels/clip_card.h"
#include "ui/panels/event_shaping_rows.h"
#include "ui/panels/keyword_rows.h"
#include "ui/panels/list_pane.h"
#include "ui/panels/selection_edits.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"
#include "ui/timeline/timeline_colors.h"

namespace {

// Indexed by the shape value, so the order must follow the ShapeType numbers; value 4 shares the
// spot icon.
const char* const kShapeIcons[7] = {ICON_SHAPE_SPOT, ICON_SHAPE_BLOOM, ICON_SHAPE_CONTOUR, ICON_SHAPE_FILL,
                                    ICON_SHAPE_SPOT, ICON_SHAPE_CLIP,  ICON_SHAPE_BED};

// The alpha replaces the one c carries instead of scaling it.
ImVec4 ColorWithAlpha(ImU32 c, float alpha)
{
    ImVec4 v = ImGui::ColorConvertU32ToFloat4(c);
    v.w = alpha;
    return v;
}

// ImGui reports a disabled item as not hovered unless asked, which would hide the tooltips of
// greyed buttons.
bool HoveredEvenDisabled() { return ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled); }

// The header: mute (shape), lock, rebuild and hero. Returns with a disabled block open when the
// event is muted, so every later control of the inspector is dimmed and inert.
bool DrawInspectorHeader(Event& e, int32_t index, const InspectorMetrics& m)
{
    const ImVec2 button(m.b, m.b);
    const bool clipOrBed = e.shape == ShapeType_Clip || e.shape == ShapeType_Bed;
    ImGui::SetCursorPos(ImVec2(m.p, m.p));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);

    // Shape button: mutes and unmutes; heard at once through the voices' muted flags.
    const ImU32 kind = KindColor(e.shape, 200);
    // The colours use the state from before the click; the tooltip and the dimming below read
    // e.muted again and follow the click at once.
    const bool muted = e.muted != 0;
    ImGui::PushStyleColor(ImGuiCol_Button, ColorWithAlpha(kind, muted ? 0.12f : 0.28f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColorWithAlpha(kind, muted ? 0.18f : 0.42f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ColorWithAlpha(kind, muted ? 0.25f : 0.55f));
    ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(kind, (muted ? 80 : 220) / 255.0f));
    const float pad = ImGui::GetStyle().FramePadding.y;
    // The vertical padding on both sides keeps the icon centred in the square button.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad, pad));
    char label[32];
    std::snprintf(label, sizeof label, "%s##shapemute", ShapeIcon(e.shape));
    if (ImGui::Button(label, button)) {
        e.muted = e.muted ? 0 : 1;
        // LayerEditCount hashes this counter, so the bump makes the event summaries refill without
        // the muted layers' weights.
        activeProject.muteGeneration++;
        appState.dirty = true;
        SyncEventMuteToVoices(index);
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", e.muted ? "Unmute (M)" : "Mute (M)");
    // The block opens only after the shape button, which therefore stays clickable to unmute.
    const bool dimmed = e.muted != 0;
    if (dimmed) ImGui::BeginDisabled();

    // Lock.
    ImGui::SameLine(0, m.s);
    {
        IconButtonScope scope;
        if (clipOrBed) {
            // A Clip or Bed shows a closed lock that cannot be toggled, whatever e.locked holds.
            ImGui::BeginDisabled();
            ImGui::Button(ICON_LOCK "##lock", button);
            ImGui::EndDisabled();
            if (HoveredEvenDisabled() && !dimmed) ShowStyledTooltip("Locked");
        } else {
            // A scene link decides the colour before the lock does, so a linked event looks the
            // same locked or unlocked.
            const int color = e.sceneLink >= 0 ? Theme::sceneLinked : (e.locked ? Theme::textMuted : Theme::textDisabled);
            ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(color));
            if (ImGui::Button(e.locked ? ICON_LOCK "##lock" : ICON_UNLOCK "##lock", button)) {
                e.locked = e.locked ? 0 : 1;
                appState.dirty = true;
            }
            ImGui::PopStyleColor();
            if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", e.locked ? "Unlock" : "Lock");
        }
    }

    // Rebuild.
    if (!clipOrBed && !appState.pannerOpen) {
        ImGui::SameLine(0, m.s);
        IconButtonScope scope;
        // Needs sound from an earlier build and no work in progress; otherwise the button is shown
        // but inert.
        const bool canBuild = activeProject.hasBuiltSound && !appState.busyWork.busy.load(std::memory_order_seq_cst);
        ImGui::BeginDisabled(!canBuild);
        if (ImGui::Button(ICON_REBUILD "##revise", button)) {
            PostRebuildEvent(index);
        }
        ImGui::EndDisabled();
        if (HoveredEvenDisabled() && !dimmed) ShowStyledTooltip("Rebuild this event");
    }

    // Hero.
    if (!appState.pannerOpen) {
        ImGui::SameLine(0, m.s);
        IconButtonScope scope;
        ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(e.hero ? Theme::heroColor : Theme::textDisabled));
        if (ImGui::Button(ICON_HERO "##hero", button)) {
            PostRelayout();
            e.hero = e.hero ? 0 : 1;
        }
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", e.hero ? "Clear Hero" : "Hero");
    }

    // Matches the frame rounding pushed at the top of the header.
    ImGui::PopStyleVar();
    if (dimmed) {
        ImGui::EndDisabled();
        ImGui::BeginDisabled();
    }
    // The caller must keep this value: true means one BeginDisabled is still waiting for its
    // EndDisabled.
    return dimmed;
}

void DrawSingleEventInspector(int32_t index, const InspectorMetrics& m)
{
    // The index is used unchecked; DrawEventsTab calls this only after testing it against the
    // event count.
    Event& e = activeProject.events[size_t(index)];
    const bool dimmed = DrawInspectorHeader(e, index, m);
    // A Clip gets its card only while the panner is closed, a Bed gets no rows of its own here,
    // and the other shapes keep their keyword rows in both views.
    if (e.shape == ShapeType_Clip) {
        if (!appState.pannerOpen) {
            NextInspectorRow(m);
            DrawClipCard(e, m);
        }
    } else if (e.shape != ShapeType_Bed) {
        DrawKeywordRows(e, m);
    }
    DrawEventShapingRows(e, index, m);
    // Tests the header's answer and not e.muted, so the begin and end calls stay paired whatever
    // the rows did to the event.
    if (dimmed) ImGui::EndDisabled();
}

void DrawNoEventHint(const UILayout& layout)
{
    // Pushed before measuring, so the text is centred by the size it is drawn at.
    FontScope font(PopupFont());
    const ImVec2 size = ImGui::CalcTextSize("No event selected");
    ImGui::SetCursorPos(ImVec2((layout.inspectorWidth - size.x) * 0.5f, (layout.panelHeight - size.y) * 0.5f));
    ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", "No event selected");
}

}  // namespace

// For example -1 gives the spot icon and 9 the bed icon.
const char* ShapeIcon(int32_t shape) { return kShapeIcons[std::clamp(shape, 0, 6)]; }

bool IsMaterialDragActive()
{
    // ImGui returns null when nothing is being dragged.
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    return payload && payload->IsDataType("MATERIAL_FILE");
}

void NextInspectorRow(const InspectorMetrics& m)
{
    // ImGui has already added its item spacing below the last item; taking it out leaves a gap of
    // exactly m.s. With an item ending at 40, a spacing of 4 and m.s of 6, the cursor goes from 44
    // to 46.
    ImGui::SetCursorPos(ImVec2(m.p, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + m.s));
}

void DrawEventsTab(ImDrawList* drawList, const UILayout& layout)
{
    InspectorMetrics m;
    // With a font size of 20 the padding is 12 and the gap 7.2, and an inspector 300 wide leaves
    // 276 for content; below a font size of about 16.7 the padding stays at 10.
    m.p = std::max(0.6f * layout.fontSize, 10.0f);
    m.w = layout.inspectorWidth - 2 * m.p;
    m.s = 0.6f * m.p;
    m.b = ImGui::GetFrameHeight();
    m.panelHeight = layout.panelHeight;
    const ImVec2 size(layout.inspectorWidth, layout.panelHeight);

    ImGui::BeginChild("##inspector", size, ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    const ImVec2 P = ImGui::GetWindowPos();
    const ImVec2 Q(P.x + size.x, P.y + size.y);
    drawList->AddRectFilled(P, Q, themePalette[Theme::cardBg]);
    drawList->AddRect(P, Q, themePalette[Theme::divider], 0.0f, ImDrawFlags_None, 1.0f);

    const auto& events = activeProject.events;
    const int32_t selected = appState.selectedEvent;
    const bool validSelected = selected >= 0 && selected < int32_t(events.size());
    const bool bedSelected = validSelected && events[size_t(selected)].shape == ShapeType_Bed;
    const bool materialDrag = IsMaterialDragActive();
    // Dragged audio lights the inspector only for a selected Bed, a sound from the material search
    // for any valid selected event. The highlight is strong once the drag is over the inspector.
    if ((appState.dropState.dragHasAudio && bedSelected) || (materialDrag && validSelected)) {
        const bool strong = appState.inspectorDropTarget || (materialDrag && ImGui::IsMouseHoveringRect(P, Q, false));
        DrawItemHighlight(drawList, P, Q, strong);
    }

    ImGui::SetCursorPos(ImVec2(0, 0));
    // The content scrolls in this inner child, while the background and highlight belong to the
    // outer one and stay put.
    ImGui::BeginChild("##inspscroll", size);
    {
        FontScope font(PopupFont());
        const size_t n = appState.selection.size();
        // One selected entry with an index outside the event list falls through to the hint.
        if (n == 1 && validSelected) {
            DrawSingleEventInspector(selected, m);
        } else if (n >= 2) {
            DrawBatchEditor(m);
        } else {
            // DrawNoEventHint opens a font scope of its own.
            font.Release();
            DrawNoEventHint(layout);
        }
    }
    ImGui::EndChild();
    // Comes after the inner child has ended, so it runs in the outer inspector window.
    DrawMaterialDropTarget(layout);
    ImGui::EndChild();
    DrawListPane(drawList, layout);
}
