/*
 * Lays out and runs the inspector's two stacked curve boxes, and the pan pad that can fill the
 * same area. DrawCurveBoxes computes one layout and hands the event to a weight box (a layers card
 * for a Bed) and an intensity box, which edit it directly. Vertical drags come back from the curve
 * editor as a pixel distance and are turned into an offset or scale here. An undo step must be
 * taken before the field it covers changes, and most edits also clear the event's lock. The sync
 * marker drag spans frames through syncDragEvent.
 */
#include "ui/panels/curve_boxes.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

#include "ui/shell/theme.h"
#include "build/candidate_ranking.h"
#include "model/app_state.h"
#include "model/event_curves.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "picture/video_player.h"
#include "ui/panels/bed_layers_card.h"
#include "ui/panels/pan_pad.h"
#include "ui/panels/power_button.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/selection_edits.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"
#include "ui/timeline/curve_editor.h"

namespace {

constexpr int kIntensityCurveColor = 57, kSyncMarker = 58, kSyncMarkerHot = 59;

// The event whose sync marker is being dragged; -1 when none.
int syncDragEvent = -1;

ImU32 WeightMidColor()
{
    const WeightColor& c = appState.weightColorMid;
    return IM_COL32(c.r, c.g, c.b, 255);
}

// The box's title, centred at its top. Over the weight box's band rows the title belongs to the top
// row: when the row is shorter than the title, the title shrinks to the row and is centred in it,
// so the row's guide line passes below it instead of through it.
void BoxLabel(ImDrawList* draw, ImVec2 pos, ImVec2 size, const char* label, float alpha, bool bandRows)
{
    ImFont* font = ImGui::GetFont();
    float fontSize = ImGui::GetFontSize(), y = pos.y + 2.0f;
    if (bandRows) {
        // A band row is a fifth of the height inside the 1 px edges. In a box 62 high the row is
        // 12, so a 13 px title shrinks to 10 and starts 2 px below the top.
        const float row = std::max(size.y - 2.0f, 1.0f) * 0.2f;
        if (y + fontSize > pos.y + row) {
            fontSize = std::max(std::min(fontSize, row - 2.0f), 1.0f);
            y = pos.y + 1.0f + (row - fontSize) * 0.5f;
        }
    }
    const ImVec2 ts = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, label);
    draw->AddText(font, fontSize, ImVec2(pos.x + (size.x - ts.x) * 0.5f, y),
                  themePalette.WithAlpha(Theme::textDisabled, int(110 * alpha)), label);
}

void DrawWeightBox(Event& e, ImVec2 pos, ImVec2 size, float H, float alpha)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 corner = TopRightTogglePosition(pos, size, 16.0f);
    bool hovered = false, held = false;
    // Submitted before the curve editor it overlaps, since in ImGui the first item to take the
    // mouse keeps it. Its picture is drawn later, on top of the curve.
    if (SquareButtonAt("##weightbypass", ImVec2(corner.x - 2, corner.y - 2), &hovered, &held, 20.0f)) {
        PushUndo();
        e.weightAny = e.weightAny ? 0 : 1;
        e.locked = 0;
        auto& events = activeProject.events;
        // The rest of the selection takes the clicked event's new value instead of toggling, so a
        // mixed selection ends up uniform. Stale indices are skipped.
        for (int32_t i : appState.selection) {
            if (i < 0 || i >= int32_t(events.size()) || &events[size_t(i)] == &e) continue;
            events[size_t(i)].weightAny = e.weightAny;
            events[size_t(i)].locked = 0;
        }
        appState.dirty = true;
    }
    const bool any = e.weightAny != 0;
    float drag = 0.0f;
    const CandidateSummary* summary = EventCandidateSummary(e);
    // While the weight is bypassed the editor gets no drag output and a dimmer alpha, so the curve
    // stays visible but its offset cannot be dragged.
    DrawCurveEditor("##cW", e.weight, pos, size, WeightMidColor(), draw, e.weightOffset, 1.0f,
                    e.shape == ShapeType_Spot || any, true, any ? nullptr : &drag, false, any ? alpha * 0.45f : alpha,
                    summary ? summary->histogram : nullptr, summary ? kSummaryBuckets : 0, true);
    // Asks about the last submitted item, so it has to follow the editor directly.
    const bool boxHovered = ImGui::IsItemHovered();
    // Called each frame, moved or not, and ahead of the offset change below so that the undo step
    // holds the old value.
    PushUndoAtFieldEdit(std::fabs(drag) > 0);
    BoxLabel(draw, pos, size, "WEIGHT", alpha, true);
    DrawPowerToggle(draw, corner, !any, hovered, held, 16.0f, true);
    const ImVec2 m = ImGui::GetMousePos();
    // Set after the editor because the last cursor request of a frame wins; the rectangle test
    // covers the button's 20 px square even when the button reports no hover.
    if (hovered || held || (m.x >= corner.x - 2 && m.x <= corner.x + 18 && m.y >= corner.y - 2 && m.y <= corner.y + 18))
        ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    if (std::fabs(drag) > 0) {
        e.weightOffset = DraggedWeightOffset(e.weightOffset, drag, H);
        e.locked = 0;
        appState.dirty = true;
    }
    if (!any && boxHovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        e.weightOffset = 0.0f;
        appState.dirty = true;
    }
}

void DrawIntensityBox(Event& e, int32_t eventIndex, ImVec2 pos, ImVec2 size, float H, float alpha)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const bool marker = e.duration > 0.001f && e.intensityMode == 0;
    // Computed even without a marker, so the floor on the duration prevents a division by zero. An
    // offset of 0.5 s in 2 s puts it a quarter of the way across.
    const float markerX = pos.x + (e.syncOffset / std::max(e.duration, 1e-6f)) * size.x;
    const ImVec2 m = ImGui::GetMousePos();
    const bool markerHovered = marker && std::fabs(m.x - markerX) < 6.0f && m.y >= pos.y && m.y <= pos.y + size.y;
    const bool dragging = syncDragEvent == eventIndex;
    const bool fillOrBed = e.shape == ShapeType_Fill || e.shape == ShapeType_Bed;
    const char* label = e.shape == ShapeType_Bed ? "VOLUME" : "INTENSITY";
    float drag = 0.0f;
    // Fill and Bed are drawn at scale 1 with no drag output, so their intensityScale is not
    // changed here.
    if (fillOrBed) {
        DrawCurveEditor("##cI", e.intensity, pos, size, themePalette[kIntensityCurveColor], draw, 0.0f, 1.0f, false, false,
                        nullptr, false, alpha, nullptr, 0, false);
    } else {
        const bool readOnly = e.shape == ShapeType_Spot || e.shape == ShapeType_Bloom || e.shape == ShapeType_Contour;
        // The drag output is withheld while the mouse is on the marker or moving it, so one press
        // cannot also change the scale.
        DrawCurveEditor("##cI", e.intensity, pos, size, themePalette[kIntensityCurveColor], draw, 0.0f, e.intensityScale,
                        readOnly, false, (markerHovered || dragging) ? nullptr : &drag, false, alpha, nullptr, 0, false);
    }
    const bool boxHovered = ImGui::IsItemHovered();
    PushUndoAtFieldEdit(std::fabs(drag) > 0);
    BoxLabel(draw, pos, size, label, alpha, false);
    if (std::fabs(drag) > 0) {
        e.intensityScale = DraggedIntensityScale(e.intensityScale, drag, H);
        e.locked = 0;
        appState.dirty = true;
    }
    if (boxHovered && !dragging && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && !fillOrBed) {
        e.intensityScale = 1.0f;
        appState.dirty = true;
    }
    if (!marker) return;

    if (markerHovered && !ImGui::GetIO().KeyAlt && !e.muted) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            // Taken once at the press, which makes the whole drag a single undo step.
            PushUndo();
            syncDragEvent = eventIndex;
        }
    }
    // Not tied to the hover test, so the drag goes on when the mouse runs ahead of the marker,
    // until the button is released.
    if (syncDragEvent == eventIndex) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            DragSyncMarker(e, (m.x - pos.x) / size.x);
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        } else {
            syncDragEvent = -1;
        }
    }
    // Worked out again because the drag above may have moved the offset; markerX would trail by a
    // frame.
    const float x = pos.x + (e.syncOffset / std::max(e.duration, 1e-6f)) * size.x;
    const ImU32 color = e.muted ? themePalette.WithAlpha(Theme::textDisabled, 40)
                                : themePalette[(markerHovered || syncDragEvent == eventIndex) ? kSyncMarkerHot : kSyncMarker];
    draw->AddLine(ImVec2(x, pos.y + 2), ImVec2(x, pos.y + H - 2), color, 2.0f);
    draw->AddTriangleFilled(ImVec2(x - 4, pos.y + 2), ImVec2(x + 4, pos.y + 2), ImVec2(x, pos.y + 7), color);
}

}  // namespace

ImVec2 TopRightTogglePosition(ImVec2 boxPos, ImVec2 boxSize, float side)
{
    // Rounded down to whole pixels: a box at x = 10, 200.5 wide, with side 16 gives 192.5, so 192.
    return ImVec2(std::floor(boxPos.x + boxSize.x - side - 2.0f), std::floor(boxPos.y + 2.0f));
}

// Splits the space between the rows above and the bottom button row into two equal boxes with a
// gap s between and below. With panelHeight 300, p 10, b 24, s 6 and yNow at most 70, top is 70
// and the height (266 - 6 - 70 - 6) / 2 = 92; a scene row takes 30 more and leaves 77.
CurveBoxLayout ComputeCurveBoxLayout(const InspectorMetrics& m, float yNow, bool sceneRow)
{
    const float yHeader = m.p + m.b + m.s;
    const float extra = sceneRow ? m.b + m.s : 0.0f;
    const float bottom = m.panelHeight - m.p - m.b;
    CurveBoxLayout layout;
    layout.top = std::max(yHeader + m.b + m.s, yNow);
    // On a short panel the boxes stop shrinking here, at a smaller height when the scene row also
    // needs room.
    const float minimum = extra > 0 ? m.b : 2 * m.b + m.s;
    layout.height = std::max((bottom - m.s - extra - layout.top - m.s) * 0.5f, minimum);
    layout.width = m.w - m.b - m.s;
    return layout;
}

bool HasSceneRow(const Event& e)
{
    return (e.shape == ShapeType_Fill || e.shape == ShapeType_Bed) && e.sceneLink >= 0 &&
           e.sceneLink < int32_t(activeProject.scenes.size());
}

void StoreCurveRelaxed(float* curve, const float* values)
{
    // Each point is stored whole, but the curve is not: a concurrent reader may see new points
    // beside old ones.
    for (int i = 0; i < kCurvePoints; i++) std::atomic_ref<float>(curve[i]).store(values[i], std::memory_order_relaxed);
}

void DragSyncMarker(Event& e, float t)
{
    // clamp would let a NaN through, so it is caught first; 0 / 0 from a box without width would
    // give one.
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    e.syncOffset = t * e.duration;
    if (e.shape != ShapeType_Spot) {
        // Rebuilt on a copy, then stored point by point: the event's voices read the curve.
        Event copy;
        // The copy carries just these inputs and the current curve. Should ResetIntensityCurve
        // come to depend on another field, it must be added here.
        copy.syncOffset = e.syncOffset;
        copy.duration = e.duration;
        copy.userShapeIdx = e.userShapeIdx;
        copy.intensityMode = e.intensityMode;
        std::copy(e.intensity, e.intensity + kCurvePoints, copy.intensity);
        ResetIntensityCurve(copy);
        StoreCurveRelaxed(e.intensity, copy.intensity);
    }
    // While stopped, the playhead and any loaded video go to the event's start, not to the sync
    // point. During playback they are left alone.
    if (!appState.playing) {
        appState.playhead = e.time;
        if (videoPlayer.loaded) SeekVideo(videoPlayer, e.time);
    }
    appState.dirty = true;
}

// Screen y grows downwards, so an upward drag is negative and raises the value; a full box height
// is worth 1. With H = 100, d = -25 adds 0.25. H must not be zero.
float DraggedWeightOffset(float offset, float d, float H) { return std::clamp(offset - d / H, -1.0f, 1.0f); }

// The range is twice as wide as 0..1, hence the factor 2: the same 25 px adds 0.5.
float DraggedIntensityScale(float scale, float d, float H) { return std::clamp(scale - 2.0f * d / H, 0.0f, 2.0f); }

void DrawCurveBoxes(Event& e, int32_t eventIndex, const InspectorMetrics& m, float yNow)
{
    if (e.shape == ShapeType_Clip) return;
    const CurveBoxLayout layout = ComputeCurveBoxLayout(m, yNow, HasSceneRow(e));
    const ImVec2 origin = ImGui::GetWindowPos();
    const float alpha = e.muted ? 0.25f : 1.0f;
    const ImVec2 size(layout.width, layout.height);
    const ImVec2 weightPos(origin.x + m.p, origin.y + layout.top);
    const ImVec2 intensityPos(origin.x + m.p, origin.y + layout.top + layout.height + m.s);
    if (e.shape == ShapeType_Bed) {
        // The card takes a position relative to the window, while the boxes drawn through the draw
        // list use screen coordinates.
        DrawBedLayersCard(e, eventIndex, ImVec2(m.p, layout.top), ImVec2(layout.width, std::max(2 * m.b, layout.height)), m.b);
    } else {
        DrawWeightBox(e, weightPos, size, layout.height, alpha);
    }
    DrawIntensityBox(e, eventIndex, intensityPos, size, layout.height, alpha);
}

void DrawPannerArea(Event& e, const InspectorMetrics& m)
{
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 lo(origin.x + m.p, origin.y + m.p + m.b + m.s);
    const float width = m.w - m.b - m.s;
    const float height = m.panelHeight - 2 * m.p - 2 * m.b - 2 * m.s;
    const ImVec2 hi(lo.x + width, lo.y + height);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    DrawRoundedOutline(draw, lo, hi, themePalette[Theme::accent], 150);
    // The pad's radius is half the shorter side, with 18 px kept off the width and 8 px all round:
    // 300 by 200 gives 92. At 16 or less only the outline remains.
    const float r = std::min(height, width - 18.0f) * 0.5f - 8.0f;
    if (r <= 16.0f) return;
    const bool muted = e.muted != 0;
    const ImVec2 centre((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f);
    if (muted) ImGui::BeginDisabled();
    DrawPanPad(kPanPadColor, centre, r, "##spacepan", e.panManual != 0, e.panX, e.panY, e.panZ, SelectedEventPadCallbacks());
    if (muted) {
        ImGui::EndDisabled();
        // Drawn after the pad so that it veils it; the disabled state above is what blocks the
        // input.
        draw->AddRectFilled(lo, hi, themePalette.WithAlpha(Theme::panelBg, 150), 4.0f);
    }
}
