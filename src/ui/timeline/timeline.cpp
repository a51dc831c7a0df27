/*
 * Draws the timeline child window and turns mouse input on it into playhead, view and work area
 * changes. DrawTimeline builds a TimelineFrame with the geometry of the frame, passes it through
 * the ruler, the trace lanes or the editing lanes, the playhead, zoom and pan, and the bottom row,
 * then keeps a copy for TimeToX. Scroll position and span live in AppState as viewStart and
 * viewLength, in seconds, and the drawing code works from a snapped copy in the frame. Draw mode
 * borrows this view: entering saves it and fits it to the selected events, leaving restores it.
 */
#include "ui/timeline/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "imgui_internal.h"

#include "model/busy_work.h"
#include "ui/panels/trace_import.h"
#include "ui/shell/command_ids.h"
#include "ui/shell/icons.h"
#include "platform/main_window.h"
#include "ui/shell/theme.h"
#include "base/timecode.h"
#include "audio/mix_engine.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/selection.h"
#include "picture/video_player.h"
#include "ui/panels/edit_commands.h"
#include "ui/panels/ui_layout.h"
#include "ui/timeline/timeline_colors.h"
#include "ui/timeline/timeline_frame.h"

namespace {

// The track of the last drawn frame, for TimeToX.
TimelineFrame lastFrame;

// Label spacings in seconds. The order must stay ascending, because RulerTickInterval takes the
// first entry that is wide enough.
constexpr float kTickIntervals[] = {0.1f, 0.25f, 0.5f, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};

// Zero when the view is longer than the content, so short content stays pinned to the left edge.
float MaxViewStart(const AppState& s, float content) { return std::max(content - s.viewLength, 0.0f); }

// Clamp for view and time values. An upper bound below the lower one is raised to it, since
// std::clamp needs ordered bounds, and NaN is replaced by nanValue because comparisons would let
// it through.
float SafeClamp(float v, float lo, float hi, float nanValue)
{
    return std::isnan(v) ? nanValue : std::clamp(v, lo, std::max(lo, hi));
}

// The drawn range with 5 % margins, as the view of draw mode.
void ViewDrawRange(AppState& s, const Project& p)
{
    const float range = s.drawRangeEnd - s.drawRangeStart;
    if (range <= 0) return;
    s.viewStart = std::max(s.drawRangeStart - 0.05f * range, 0.0f);
    // The factor 1.1 is the range plus 5 % on both sides. A range from 2 to 12 s gives a start of
    // 1.5 s and a length of 11 s.
    s.viewLength = std::clamp(range * 1.1f, 0.5f, std::max(p.totalDuration, 0.5f));
}

}  // namespace

void LeaveDrawMode(AppState& s)
{
    s.drawMode = false;
    // The view is restored only when EnterDrawMode saved one. Clearing the flag keeps a second
    // call from putting an outdated view back.
    if (s.drawViewSaved) {
        s.viewStart = s.drawSavedStart;
        s.viewLength = s.drawSavedSpan;
        s.laneMode = s.drawSavedLaneMode;
        s.drawViewSaved = false;
    }
}

void EnterDrawMode(AppState& s, const Project& p)
{
    s.drawMode = true;
    // With nothing selected draw mode is on but no view is saved, so the draw range limits of zoom
    // and pan, which test drawViewSaved, do not apply.
    if (s.selection.empty()) return;
    // The view and lane mode must be saved before the lines below change them.
    s.drawSavedStart = s.viewStart;
    s.drawSavedSpan = s.viewLength;
    s.drawSavedLaneMode = s.laneMode;
    s.drawViewSaved = true;
    s.laneMode = 2;
    // Inverted start values, so the first valid event sets both ends. If no index in the selection
    // is valid, lo stays above hi and the view is left alone.
    float lo = 1e30f, hi = -1e30f;
    for (int32_t i : s.selection) {
        if (i < 0 || i >= int32_t(p.events.size())) continue;
        const Event& e = p.events[i];
        // An event starts at its time minus its sync offset: time 10, offset 0.5 and duration 3
        // cover 9.5 to 12.5 s.
        lo = std::min(lo, e.time - e.syncOffset);
        hi = std::max(hi, e.time - e.syncOffset + e.duration);
    }
    if (lo > hi) return;
    s.drawRangeStart = lo;
    s.drawRangeEnd = hi;
    ViewDrawRange(s, p);
}

namespace {

// Draw mode needs exactly one selected event that shows curves.
bool DrawModeQualifies(const AppState& s, const Project& p)
{
    if (s.selection.size() != 1) return false;
    const int32_t i = *s.selection.begin();
    return i >= 0 && i < int32_t(p.events.size()) && EventShowsCurves(p.events[i]);
}

void DrawTooltip(const char* text)
{
    // Refers to the item submitted last, so the call has to follow its button directly. Disabled
    // buttons show their tooltip too.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The number of layers this frame may draw while a build publishes them.
int32_t LayerLimit(const Project& p)
{
    int32_t n = int32_t(p.layers.size());
    // While a build runs, voiceCount caps the result: with 8 layers and a count of 3, only 3 are
    // drawn. A negative count is treated as zero.
    if (appState.busyWork.busy.load() && appState.busyWork.buildRunning)
        n = std::min(n, std::max(liveMixEngine.voiceCount.load(), 0));
    return n;
}

void DrawRuler(TimelineFrame& f, AppState& s, Project& p)
{
    ImDrawList* dl = f.dl;
    const float ry = f.y0 + 4;
    const float T = RulerTickInterval(f.trackW, f.visibleSpan);
    const float right = f.TrackRight();
    if (HasWorkArea(s)) {
        // Clamping both ends to the track lets an area that is partly out of view end at the track
        // edge, and one fully outside shrink to zero width.
        const float a = std::clamp(f.TimeToX(s.workAreaIn), f.trackX, right);
        const float b = std::clamp(f.TimeToX(s.workAreaOut), f.trackX, right);
        dl->AddRectFilled(ImVec2(a, ry), ImVec2(b, ry + 20), SlotColor(TimelineSlot::WorkArea, 255));
    }
    if (videoPlayer.loaded) {
        const float a = std::clamp(f.TimeToX(videoPlayer.startTime), f.trackX, right);
        const float b = std::clamp(f.TimeToX(videoPlayer.startTime + videoPlayer.durationSec), f.trackX, right);
        dl->AddRectFilled(ImVec2(a, ry + 17), ImVec2(b, ry + 20), SlotColor(TimelineSlot::SecondaryText, 120));
    }
    // Starts at the multiple of T at or before the view start, so labels stay on fixed times while
    // scrolling. A view starting at 7.3 s with T = 2 begins at 6 s.
    const float first = std::floor(f.viewStart / T) * T;
    const float last = f.viewStart + f.visibleSpan;
    const float fps = f.fps;
    for (int k = 0;; ++k) {
        // Computed from k instead of adding T repeatedly, so rounding errors do not build up
        // across the ruler. The cap on k ends the loop even if the view values are not usable
        // numbers.
        const float t = first + float(k) * T;
        if (t > last || k > 10000) break;
        if (t < 0) continue;
        const float x = f.TimeToX(t);
        if (x < f.trackX || x > right) continue;
        dl->AddLine(ImVec2(x, ry + 8), ImVec2(x, ry + 20), SlotColor(TimelineSlot::Text, 100));
        char label[16];
        // Only the label is shifted by the project's start timecode; tick positions stay in
        // timeline seconds.
        FormatSecondsAsTimecode(std::max(0.0, double(p.startTC) + double(t)), fps, p.dropFrame != 0, label, sizeof label);
        TimelineText(dl, ImVec2(x + 2, ry), SlotColor(TimelineSlot::Text, 130), label);
    }
    for (int k = 0;; ++k) {
        // Minor ticks divide each label interval into four, hence the cap is four times that of
        // the loop above.
        const float t = first + float(k) * T * 0.25f;
        if (t > last || k > 40000) break;
        if (t < 0) continue;
        const float x = f.TimeToX(t);
        if (x < f.trackX || x > right) continue;
        dl->AddLine(ImVec2(x, ry + 15), ImVec2(x, ry + 20), SlotColor(TimelineSlot::Text, 35));
    }

    if (!f.traceMode) {
        struct Gutter {
            const char* id;
            const char* glyph;
            float x;
            bool isIn;
        };
        for (const Gutter& g : {Gutter{"##gIn", "[", f.x0 + 10, true}, Gutter{"##gOut", "]", f.x0 + 26, false}}) {
            ImGui::SetCursorScreenPos(ImVec2(g.x, ry + 1));
            const bool clicked = ImGui::InvisibleButton(g.id, ImVec2(16, 18));
            // References, so one loop body serves both buttons and writes straight into the app
            // state. A negative value means the point is not set.
            float& point = g.isIn ? s.workAreaIn : s.workAreaOut;
            float& other = g.isIn ? s.workAreaOut : s.workAreaIn;
            const bool set = point >= 0;
            const ImU32 col = ImGui::IsItemHovered() ? SlotColor(TimelineSlot::Text, 255)
                              : set                  ? SlotColor(TimelineSlot::SecondaryText, 255)
                                                     : SlotColor(TimelineSlot::Dim, 120);
            TimelineText(dl, ImVec2(g.x + 3, ry + 2), col, g.glyph);
            DrawTooltip(g.isIn ? (set ? "Clear In point" : "Set In point (I)") : (set ? "Clear Out point" : "Set Out point (O)"));
            if (clicked) {
                if (set) {
                    point = -1.0f;
                } else {
                    point = s.playhead;
                    // The points must stay in order, so one that would end up on the wrong side,
                    // or at the same time, is cleared. With Out at 5 s, setting In at a playhead
                    // of 8 s leaves In at 8 and no Out.
                    if (other >= 0 && (g.isIn ? other <= s.playhead : other >= s.playhead)) other = -1.0f;
                }
                // Dragging a handle writes the work area into the selected scene, so the selection
                // is dropped to keep these new points from reaching that scene later.
                s.selectedScene = -1;
            }
        }
    }

    // An unset point gets a position far off screen, which fails both the drawing test below and
    // the 8 pixel test for grabbing a handle.
    const float handleX[2] = {s.workAreaIn >= 0 ? std::floor(f.TimeToX(s.workAreaIn)) : -1e9f,
                              s.workAreaOut >= 0 ? std::floor(f.TimeToX(s.workAreaOut)) : -1e9f};
    for (int h = 0; h < 2; ++h) {
        const float x = handleX[h];
        if (x < f.trackX || x > right) continue;
        const ImU32 bar = SlotColor(TimelineSlot::Accent, 200), tick = SlotColor(TimelineSlot::Accent, 230);
        dl->AddRectFilled(ImVec2(x, ry), ImVec2(x + 2, ry + 20), bar);
        if (h == 0) {
            dl->AddRectFilled(ImVec2(x, ry), ImVec2(x + 7, ry + 2), tick);
            dl->AddRectFilled(ImVec2(x + 2, ry), ImVec2(x + 4, ry + 7), tick);
        } else {
            dl->AddRectFilled(ImVec2(x - 5, ry), ImVec2(x + 2, ry + 2), tick);
            dl->AddRectFilled(ImVec2(x - 2, ry), ImVec2(x, ry + 7), tick);
        }
    }

    ImGui::SetCursorScreenPos(ImVec2(f.trackX, ry));
    ImGui::InvisibleButton("##ruler", ImVec2(f.trackW, 20));
    const bool active = ImGui::IsItemActive(), hovered = ImGui::IsItemHovered();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Mouse time rounded to the frame grid, used for dragging the work area handles.
    const float mt = std::round(f.XToTime(mouse.x) * fps) / fps;
    const bool nearIn = std::fabs(mouse.x - handleX[0]) <= 8, nearOut = std::fabs(mouse.x - handleX[1]) <= 8;
    // A press becomes a handle drag only within 8 pixels of a handle. The In handle wins when both
    // are that close; a press elsewhere falls through to scrubbing.
    if (ImGui::IsItemActivated() && s.workAreaDrag <= 0 && HasWorkArea(s)) {
        if (nearIn)
            s.workAreaDrag = 1;
        else if (nearOut)
            s.workAreaDrag = 2;
    }
    if (hovered && HasWorkArea(s) && (nearIn || nearOut)) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // The drag is tracked in the app state, not by hover, so it continues when the mouse leaves
    // the ruler. While it lasts, the scrubbing branch below is skipped.
    if (s.workAreaDrag > 0) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            if (s.workAreaDrag == 1) {
                s.workAreaIn = mt;
                // A handle cannot cross the other one: with Out at 5 s, dragging In to 6 s leaves
                // it at 4.99 s.
                if (s.workAreaOut >= 0 && s.workAreaOut <= mt) s.workAreaIn = s.workAreaOut - 0.01f;
            } else {
                s.workAreaOut = mt;
                if (s.workAreaIn >= 0 && mt <= s.workAreaIn) s.workAreaOut = s.workAreaIn + 0.01f;
            }
            // The selected scene takes its range from the work area, so moving a handle resizes
            // the scene live.
            if (s.selectedScene >= 0 && s.selectedScene < int32_t(p.scenes.size())) {
                p.scenes[s.selectedScene].inTime = s.workAreaIn;
                p.scenes[s.selectedScene].outTime = s.workAreaOut;
            }
        } else {
            s.workAreaDrag = 0;
        }
    } else if (!s.playing) {
        if (active) {
            s.playhead = ScrubTimeAtMouse(s, p, f.trackX, f.trackW, mouse.x, ImGui::GetIO().DeltaTime, nullptr);
            // Scrubbing near an edge can scroll the view, so the frame's copy is refreshed before
            // the lanes and playhead are drawn from it.
            f.viewStart = f.SnapViewStart(s.viewStart);
            if (videoPlayer.loaded) SeekVideo(videoPlayer, s.playhead);
        } else if (ImGui::IsItemDeactivated()) {
            // Scrub times are left unrounded while the view scrolls, so the playhead is put on a
            // frame when the mouse is released.
            SnapPlayPositionToFrame();
            if (videoPlayer.loaded) SeekVideo(videoPlayer, s.playhead);
        }
    }
    dl->AddLine(ImVec2(f.x0 + 8, f.y0 + 24), ImVec2(right, f.y0 + 24), SlotColor(TimelineSlot::Separator, 255));
}

void DrawPlayhead(TimelineFrame& f, AppState& s, const Project& p)
{
    const float x = f.TimeToX(s.playhead);
    if (x >= f.trackX && x <= f.TrackRight()) {
        const float top = f.y0 + 4, bottom = f.lanesBottom;
        f.dl->AddRectFilled(ImVec2(x - 1, top), ImVec2(x + 1, bottom), SlotColor(TimelineSlot::Playhead, 15));
        f.dl->AddLine(ImVec2(x, top), ImVec2(x, bottom), SlotColor(TimelineSlot::Playhead, 255));
        f.dl->AddTriangleFilled(ImVec2(x - 4, top), ImVec2(x + 4, top), ImVec2(x, top + 5),
                                SlotColor(TimelineSlot::Playhead, 255));
    }
    // The ruler button starts 4 pixels lower and is submitted first, so it takes the mouse where
    // both overlap and this one serves the strip above it.
    ImGui::SetCursorScreenPos(ImVec2(f.trackX, f.y0));
    ImGui::InvisibleButton("##seek", ImVec2(f.trackW, 20));
    if (!s.playing) {
        if (ImGui::IsItemActive()) {
            s.playhead = ScrubTimeAtMouse(s, p, f.trackX, f.trackW, ImGui::GetIO().MousePos.x, ImGui::GetIO().DeltaTime, nullptr);
            if (videoPlayer.loaded) SeekVideo(videoPlayer, s.playhead);
        } else if (ImGui::IsItemDeactivated()) {
            SnapPlayPositionToFrame();
        }
    }
}

// Wheel zoom and middle-button panning over the lanes.
void ZoomAndPan(TimelineFrame& f, AppState& s, const Project& p)
{
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 m = io.MousePos;
    const bool over = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && m.x >= f.trackX &&
                      m.x <= f.TrackRight() && m.y >= f.lanesTop && m.y <= f.lanesBottom;
    if (!over) return;
    // A factor below 1 shortens the visible span, which zooms in around the time under the mouse.
    // The wheel is ignored when a lane has already used it.
    if (std::fabs(io.MouseWheel) > 0.01f && !f.wheelTaken)
        ZoomTimelineAround(s, io.MouseWheel > 0 ? 0.85f : 1.18f, f.XToTime(m.x), p.totalDuration);
    if (ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0.0f)) {
        float lo = 0.0f, hi = MaxViewStart(s, p.totalDuration);
        const float range = s.drawRangeEnd - s.drawRangeStart;
        // In draw mode panning stays within the drawn range plus its margins. For a range of 10 to
        // 20 s and a 5 s view, the start can move from 9.5 to 15.5 s.
        if (s.drawMode && s.drawViewSaved && range > 0) {
            lo = std::max(s.drawRangeStart - 0.05f * range, 0.0f);
            hi = std::max(s.drawRangeEnd - s.viewLength + 0.05f * range, 0.0f);
        }
        // Converts pixels to seconds with the current span. Subtracting makes the content follow
        // the mouse.
        s.viewStart = SafeClamp(s.viewStart - io.MouseDelta.x / f.trackW * s.viewLength, lo, hi, 0.0f);
    }
}

bool SquareButton(const char* id, const char* glyph, float side, bool pressed)
{
    if (pressed) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool clicked = ImGui::Button(id, ImVec2(side, side));
    if (pressed) ImGui::PopStyleColor();
    // The glyph is drawn over the finished button and centred by its measured size, because the
    // button's own id carries no visible label.
    const ImVec2 a = ImGui::GetItemRectMin(), size = ImGui::CalcTextSize(glyph);
    const float alpha = ImGui::GetStyle().Alpha * (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled ? ImGui::GetStyle().DisabledAlpha : 1.0f);
    ImGui::GetWindowDrawList()->AddText(ImVec2(std::floor(a.x + (side - size.x) * 0.5f), std::floor(a.y + (side - size.y) * 0.5f)),
                                        ImGui::GetColorU32(ImGuiCol_Text, alpha), glyph);
    return clicked;
}

void DrawBottomRow(TimelineFrame& f, AppState& s, const Project& p)
{
    const float side = std::round(f.rowH * 0.7f);
    const float rowY = f.y0 + f.H - f.rowH;
    const float by = rowY + std::floor((f.rowH - side) * 0.5f);
    const float spacing = 4;
    ImFont* font = s.fonts.fontSmall;
    if (font) ImGui::PushFont(font, 0.0f);
    const char* modeLabel = s.laneMode == 1 ? "Curves" : s.laneMode == 2 ? "Curves+" : "Tracks";
    // The width is measured from one fixed label, so the buttons do not shift when the mode text
    // changes.
    const float modeW = ImGui::CalcTextSize("Curves+").x + 12;
    // Trace mode has three square buttons with two gaps; otherwise four squares and the mode
    // button share four gaps.
    const float buttonsW = f.traceMode ? 3 * side + 2 * spacing : 4 * side + modeW + 4 * spacing;
    const float buttonsX = f.x0 + f.W - 8 - buttonsW;

    // Scrollbar.
    const float barX = f.trackX, barW = std::max(buttonsX - 6 - barX, 10.0f);
    const float barY = rowY + std::floor((f.rowH - 14) * 0.5f);
    f.dl->AddRectFilled(ImVec2(barX, barY), ImVec2(barX + barW, barY + 14), SlotColor(TimelineSlot::Panel, 80), 4);
    ImGui::SetCursorScreenPos(ImVec2(barX, barY));
    ImGui::InvisibleButton("##hscroll", ImVec2(barW, 14));
    if (p.totalDuration > 0 && s.viewLength < p.totalDuration) {
        // The thumb covers the visible share of the content: 15 of 60 s on a 400 pixel bar gives
        // 100 pixels. It never gets narrower than 20 pixels, so its position is limited to keep it
        // inside the bar.
        const float thumbW = std::max(20.0f, s.viewLength / p.totalDuration * barW);
        const float thumbX = std::min(barX + s.viewStart / p.totalDuration * barW, barX + barW - thumbW);
        const ImU32 c = ImGui::IsItemHovered() ? SlotColor(TimelineSlot::SecondaryText, 160) : SlotColor(TimelineSlot::Dim, 120);
        f.dl->AddRectFilled(ImVec2(thumbX + 1, barY + 1), ImVec2(thumbX + thumbW - 1, barY + 13), c, 4);
        if (ImGui::IsItemActive())
            s.viewStart = SafeClamp(s.viewStart + ImGui::GetIO().MouseDelta.x / barW * p.totalDuration, 0.0f,
                                    MaxViewStart(s, p.totalDuration), 0.0f);
    }

    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::ColorConvertU32ToFloat4(SlotColor(TimelineSlot::Panel, 255)));
    float x = buttonsX;
    // Positions the next button and advances x, so it must be called once before each one, in left
    // to right order.
    auto place = [&](float w) {
        ImGui::SetCursorScreenPos(ImVec2(x, by));
        x += w + spacing;
    };
    if (!f.traceMode) {
        place(side);
        // The button stays enabled while draw mode is on so that the mode can be left. Entering
        // needs a single valid event that shows curves and is neither a spot nor a clip.
        const bool enabled = s.drawMode || (s.selection.size() == 1 && [&] {
                                 const int32_t i = *s.selection.begin();
                                 if (i < 0 || i >= int32_t(p.events.size())) return false;
                                 const Event& e = p.events[i];
                                 return e.shape != ShapeType_Spot && e.shape != ShapeType_Clip && EventShowsCurves(e);
                             }());
        ImGui::BeginDisabled(!enabled);
        const bool pressed = SquareButton("##draw", ICON_PEN, side, s.drawMode);
        ImGui::EndDisabled();
        DrawTooltip(s.drawMode ? "Exit draw mode (D)" : "Draw mode (D)");
        if (pressed) ToggleDrawMode();
        place(modeW);
        if (ImGui::Button(modeLabel, ImVec2(modeW, side))) s.laneMode = (s.laneMode + 1) % 3;
    }
    const float centre = s.viewStart + 0.5f * s.viewLength;
    place(side);
    // The two zoom factors are not exact inverses: one step out and one step in leave 0.98 of the
    // former span.
    if (SquareButton("##zout", ICON_ZOOM_OUT, side, false)) ZoomTimelineAround(s, 1.4f, centre, p.totalDuration);
    place(side);
    if (SquareButton("##zin", ICON_ZOOM_IN, side, false)) ZoomTimelineAround(s, 0.7f, centre, p.totalDuration);
    place(side);
    if (SquareButton("##fit", ICON_EXPAND, side, false)) {
        // In draw mode the button fits the view to the drawn range again. Otherwise it only stores
        // a command, which is not carried out here.
        if (s.drawMode && s.drawViewSaved)
            ViewDrawRange(s, p);
        else
            pendingCommand.store(int(CommandId::AudioFocus));
    }
    DrawTooltip(s.audioFocus ? "Exit Audio Focus (A)" : "Audio Focus (A)");
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    if (font) ImGui::PopFont();
}

}  // namespace

float TimeToX(float time) { return lastFrame.TimeToX(time); }

// The copy is good for geometry only; its draw list pointer is null.
const TimelineFrame& LastTimelineFrame() { return lastFrame; }

// Callers divide by this rate, so a missing or negative one is replaced by 25.
float TimelineFps(const Project& project) { return project.fps > 0 ? project.fps : 25.0f; }

bool TimelineInTraceMode(const AppState& s)
{
    // The open tab alone is not enough: there must also be a ready result with at least one frame,
    // or imported markers.
    return s.activeTab == SideTab_Trace &&
           ((TraceResultReady(s) && !s.trace.frames.empty()) || !s.importedMarkers.markers.empty());
}

bool TimelineEditable() { return !appState.busyWork.busy.load() && !exportState.exporting.load(); }

float RulerTickInterval(float trackWidth, float visibleSpan)
{
    // Seconds needed to keep labels at least 80 pixels apart. A track of 800 pixels showing 30 s
    // needs 3 s, so the result is 5. Beyond the table the spacing stays at 3600.
    const float need = 80.0f / (trackWidth / visibleSpan);
    for (float t : kTickIntervals)
        if (t >= need) return t;
    return 3600.0f;
}

void ZoomTimelineAround(AppState& s, float factor, float anchor, float content)
{
    const float range = s.drawRangeEnd - s.drawRangeStart;
    // Draw mode limits the span to the drawn range with its margins, but a range of half a second
    // or less sets no limit, as the span cannot go below 0.5 s.
    const bool drawRange = s.drawMode && s.drawViewSaved && range > 0.5f;
    float maxSpan = std::max(content, 0.5f);
    if (drawRange) maxSpan = std::min(1.1f * range, maxSpan);
    const float newSpan = SafeClamp(s.viewLength * factor, 0.5f, std::max(0.5f, maxSpan), 0.5f);
    // The anchor's relative place in the view is kept, so it does not move on screen. Start 10,
    // length 20, anchor 15 and factor 0.7 give f = 0.25, a span of 14 and a start of 11.5.
    const float f = s.viewLength > 0 ? (anchor - s.viewStart) / s.viewLength : 0.5f;
    s.viewStart = SafeClamp(anchor - newSpan * f, 0.0f, std::max(content - newSpan, 0.0f), 0.0f);
    s.viewLength = newSpan;
    // A second clamp, as the first one only respects the content and could leave the view outside
    // the drawn range.
    if (s.drawMode && s.drawViewSaved && range > 0) {
        const float m = 0.05f * range;
        s.viewStart = SafeClamp(s.viewStart, std::max(s.drawRangeStart - m, 0.0f),
                                std::max(s.drawRangeEnd - newSpan + m, 0.0f), 0.0f);
    }
}

float ScrubTimeAtMouse(AppState& s, const Project& p, float trackX, float trackW, float x, float dt, bool* viewMoved)
{
    float overshoot = 0.0f;
    // Scrolling begins 24 pixels inside either edge, so it also works where the window ends at the
    // screen border. The sign of overshoot gives the direction.
    if (x < trackX + 24)
        overshoot = x - (trackX + 24);
    else if (x > trackX + trackW - 24)
        overshoot = x - (trackX + trackW - 24);
    bool moved = false;
    if (overshoot != 0.0f && p.totalDuration > s.viewLength) {
        // Speed in view lengths per second: 60 pixels past the threshold scroll half a view each
        // second. The limits keep small overshoots moving and large ones controllable; dt makes it
        // independent of the frame rate.
        float speed = std::fabs(overshoot) / 120.0f;
        speed = std::isnan(speed) ? 0.15f : std::clamp(speed, 0.15f, 3.0f);
        const float before = s.viewStart;
        s.viewStart = SafeClamp(s.viewStart + (overshoot > 0 ? 1.0f : -1.0f) * s.viewLength * speed * dt, 0.0f,
                                MaxViewStart(s, p.totalDuration), 0.0f);
        moved = s.viewStart != before;
    }
    if (viewMoved) *viewMoved = moved;
    x = std::clamp(x, trackX + 1, trackX + trackW - 1);
    float t = (x - trackX) / trackW * s.viewLength + s.viewStart;
    // Rounding to frames is skipped while the view scrolls, so the playhead moves evenly with it.
    // Callers snap it once the drag ends.
    if (!moved) {
        const float fps = TimelineFps(p);
        t = std::round(t * fps) / fps;
    }
    return SafeClamp(t, 0.0f, std::max(p.totalDuration, 0.0f), 0.0f);
}

void SnapPlayPositionToFrame()
{
    const Project& p = activeProject;
    const float fps = TimelineFps(p);
    // At 25 fps 3.03 s becomes frame 76, or 3.04 s. The clamp comes after the rounding so that
    // rounding up cannot pass the end of the content.
    appState.playhead = SafeClamp(std::round(appState.playhead * fps) / fps, 0.0f, p.totalDuration, 0.0f);
}

void FollowPlayhead(AppState& s, const Project& p)
{
    if (!s.playing) return;
    const float ph = s.playhead;
    float start = s.viewStart;
    // A playhead before the view or more than half a view past its end counts as a jump and is
    // shown 10 % into the view. One that has just run off the right edge lands at 2 %, which turns
    // the page: with a view of 0 to 20 s, 20.1 s gives a start of 19.7 s.
    if (ph < s.viewStart || ph > s.viewStart + 1.5f * s.viewLength)
        start = ph - 0.1f * s.viewLength;
    else if (ph > s.viewStart + s.viewLength)
        start = ph - 0.02f * s.viewLength;
    else
        return;
    s.viewStart = SafeClamp(start, 0.0f, MaxViewStart(s, p.totalDuration), 0.0f);
}

float ClampToContent(float t) { return SafeClamp(t, 0.0f, std::max(activeProject.totalDuration, 0.0f), 0.0f); }

void TimelineSeek(float time)
{
    // Seeking is ignored during playback.
    if (appState.playing) return;
    appState.playhead = ClampToContent(time);
    if (videoPlayer.loaded) SeekVideo(videoPlayer, appState.playhead);
}

void TimelineText(ImDrawList* dl, ImVec2 pos, ImU32 color, const char* text)
{
    ImFont* font = appState.fonts.fontSmall ? appState.fonts.fontSmall : ImGui::GetFont();
    const float size = appState.fonts.fontSmall ? appState.fonts.fontSmall->LegacySize : ImGui::GetFontSize();
    dl->AddText(font, size, pos, color, text);
}

void DrawTimeline(ImDrawList* /*windowDrawList*/, const UILayout& layout)
{
    AppState& s = appState;
    Project& p = activeProject;
    // Only tries the lock, so the interface never waits for another thread that holds it. Without
    // the lock the frame is drawn with no layers; with it, the lock is held until the function
    // returns.
    std::unique_lock<std::recursive_mutex> layersLock(p.layersLock, std::try_to_lock);

    TimelineFrame f;
    f.editable = TimelineEditable();
    f.layersDrawn = layersLock.owns_lock() ? LayerLimit(p) : 0;
    f.traceMode = TimelineInTraceMode(s);
    f.fps = TimelineFps(p);

    ImGui::SetCursorPos(ImVec2(0, TimelineTop(layout)));
    ImGui::BeginChild("##timeline", ImVec2(layout.windowWidth, layout.timelineHeight), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    f.dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    f.x0 = origin.x;
    f.y0 = origin.y;
    f.W = layout.windowWidth;
    f.H = layout.timelineHeight;

    // The selection may have changed since the last frame, so draw mode and the selected scene are
    // checked before anything is drawn from them.
    if (s.drawMode && !DrawModeQualifies(s, p)) LeaveDrawModeCommand();
    if (s.selectedScene >= int32_t(p.scenes.size())) s.selectedScene = -1;
    // Has to run before the view start is copied into the frame, or the lanes would lag one frame
    // behind during playback.
    FollowPlayhead(s, p);

    const ImGuiStyle& style = ImGui::GetStyle();
    const float frameH = ImGui::GetFontSize() + 2 * style.FramePadding.y;
    f.rowH = std::max(22.0f, std::round(0.7f * frameH) + 4);
    {
        ImFont* font = s.fonts.fontSmall ? s.fonts.fontSmall : ImGui::GetFont();
        const float size = 0.9f * (s.fonts.fontSmall ? s.fonts.fontSmall->LegacySize : ImGui::GetFontSize());
        const float scenesW = font->CalcTextSizeA(size, FLT_MAX, 0, "Scenes").x;
        const float armW = font->CalcTextSizeA(size, FLT_MAX, 0, ICON_ARM_TARGET).x;
        // Wide enough for the word "Scenes" beside the arm icon at 90 % of the small font, and at
        // least 56 pixels.
        f.gutterW = std::max(56.0f, scenesW + 4 + 6 + armW + 8);
    }
    f.trackX = f.x0 + 8 + f.gutterW;
    // At least one pixel, because conversions between time and pixels divide by the track width.
    f.trackW = std::max(f.W - 16 - f.gutterW, 1.0f);
    f.visibleSpan = s.viewLength > 0 ? s.viewLength : 30.0f;
    f.viewStart = f.SnapViewStart(s.viewStart);
    f.lanesTop = f.y0 + 25;
    f.sceneTop = f.lanesTop;
    f.sceneHeight = std::max(20.0f, ImGui::GetFontSize() + 4);
    f.lanesBottom = f.y0 + f.H - f.rowH;

    f.dl->AddRectFilled(ImVec2(f.x0, f.y0), ImVec2(f.x0 + f.W, f.y0 + f.H), SlotColor(TimelineSlot::Background, 255));
    f.dl->AddRectFilled(ImVec2(f.trackX, f.y0 + 4), ImVec2(f.TrackRight(), f.lanesBottom),
                        SlotColor(TimelineSlot::TrackBackground, 255));

    DrawRuler(f, s, p);
    f.viewStart = f.SnapViewStart(s.viewStart);

    if (f.traceMode) {
        DrawTraceLanes(f);
    } else {
        DrawScenesLane(f);
        DrawEventLane(f);
        DrawCurvePaintLanes(f);
        DrawBusLanes(f);
    }
    // Drawn after the lanes to dim what lies outside the work area, and before the playhead so
    // that the playhead stays bright.
    if (HasWorkArea(s)) {
        const float a = std::clamp(f.TimeToX(s.workAreaIn), f.trackX, f.TrackRight());
        const float b = std::clamp(f.TimeToX(s.workAreaOut), f.trackX, f.TrackRight());
        const ImU32 shade = SlotColor(TimelineSlot::TrackBackground, 128);
        f.dl->AddRectFilled(ImVec2(f.trackX, f.lanesTop), ImVec2(a, f.lanesBottom), shade);
        f.dl->AddRectFilled(ImVec2(b, f.lanesTop), ImVec2(f.TrackRight(), f.lanesBottom), shade);
    }
    DrawPlayhead(f, s, p);
    // Runs after the lanes, so they show a zoom or pan from here in the next frame.
    ZoomAndPan(f, s, p);
    DrawBottomRow(f, s, p);
    if (s.drawMode && !s.eventLaneExpanded && f.curveBottom > f.curveTop)
        f.dl->AddRect(ImVec2(f.trackX - 1, f.curveTop - 1), ImVec2(f.TrackRight() + 1, f.curveBottom + 1),
                      SlotColor(TimelineSlot::Accent, 140));

    ImGui::SetCursorScreenPos(ImVec2(f.x0, f.y0));
    // The cursor was moved freely for the widgets above, so one item over the full area gives
    // ImGui the size of the contents.
    ImGui::Dummy(ImVec2(f.W, f.H));
    lastFrame = f;
    // The draw list belongs to the current ImGui frame and must not be used through the stored
    // copy later.
    lastFrame.dl = nullptr;
    ImGui::EndChild();
}
