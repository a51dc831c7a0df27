/*
 * Draws a reading's energy curve and markers and turns input on them into seeking, selection and
 * edits of the application state. DrawTraceLanes lays out both lanes, lists the events that pass
 * the keep level, finds what lies under the mouse while drawing, and then handles presses, drags,
 * arrow keys and the right-click menu. Line drags and rubber bands span frames, so their state
 * lives in appState and timelineLanes. Trace event times count from the video's start, imported
 * marker times are timeline times. The selected trace events must stay sorted ascending, as
 * drawing and stepping rely on it.
 */
#include "ui/timeline/trace_lanes.h"

#include <algorithm>

#include "imgui_internal.h"
#include <cmath>
#include <cstdio>

#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/trace_analysis.h"
#include "picture/video_player.h"
#include "presets/event_preset.h"
#include "presets/preset_services.h"
#include "base/text_utils.h"
#include "ui/panels/events_tab.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_colors.h"
#include "ui/timeline/timeline_frame.h"
#include "ui/timeline/timeline_state.h"

namespace {

// Searches linearly because the list need not be sorted while items are being added; callers that
// need order sort afterwards.
void AddOnce(std::vector<int32_t>& list, int32_t v)
{
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Makes the event at a position of the given list the clicked one and moves the playhead to it.
// The position indexes the list of passing events, not trace.events, and is clamped to the list;
// an empty list changes nothing.
void SeekToTraceEvent(AppState& s, const TraceAnalysis& trace, const std::vector<int32_t>& list, int32_t pos)
{
    if (list.empty()) return;
    pos = std::clamp(pos, 0, int32_t(list.size()) - 1);
    s.traceClickKind = 0;
    s.traceClickIndex = list[pos];
    TimelineSeek(videoPlayer.startTime + trace.events[list[pos]].time);
}

// Restores the ascending order that the binary search in DrawTraceLanes and the pop_back in
// StepTraceEvent need. Call it after adding to the selection.
void SortSelection(AppState& s) { std::sort(s.selectedTraceEvents.begin(), s.selectedTraceEvents.end()); }

}  // namespace

// A reading with almost no energy gets a scale of 1, so callers can divide by the result.
float TraceEnergyScale(const TraceAnalysis& trace) { return trace.maxComposite > 0.001f ? trace.maxComposite : 1.0f; }

bool TraceEventPasses(const AppState& s, const TraceAnalysis& trace, int32_t i)
{
    if (i < 0 || i >= int32_t(trace.events.size())) return false;
    return SliceHeightPasses(trace.events[i], s.opticalDetail, s.traceKeepAbove);
}

std::vector<int32_t> PassingTraceEvents(const AppState& s, const TraceAnalysis& trace)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < int32_t(trace.events.size()); ++i)
        if (TraceEventPasses(s, trace, i)) out.push_back(i);
    return out;
}

// Steps through the passing events only. With Shift, a step right adds both the event left and the
// one reached, and a step left drops the highest selected index. With events 2, 5 and 9 passing
// and 5 clicked, Shift and right selects 5 and 9 and seeks to 9; Shift and left then drops 9 and
// returns to 5. Without Shift a step clears the selection.
void StepTraceEvent(AppState& s, const TraceAnalysis& trace, bool right, bool shift)
{
    const std::vector<int32_t> list = PassingTraceEvents(s, trace);
    if (list.empty()) return;
    // Stays -1 when an imported marker or nothing is clicked, or when the clicked event no longer
    // passes. A step right then starts at the first passing event, a step left at the last.
    int32_t cur = -1;
    if (s.traceClickKind == 0)
        for (int32_t k = 0; k < int32_t(list.size()); ++k)
            if (list[k] == s.traceClickIndex) cur = k;
    if (right) {
        // At the last event a step right does nothing, so the selection survives; at the first, a
        // step left seeks to the same event again.
        if (cur + 1 >= int32_t(list.size())) return;
        if (shift) {
            if (cur >= 0) AddOnce(s.selectedTraceEvents, list[cur]);
            AddOnce(s.selectedTraceEvents, list[cur + 1]);
            SortSelection(s);
        } else {
            s.selectedTraceEvents.clear();
        }
        SeekToTraceEvent(s, trace, list, cur + 1);
    } else {
        const int32_t next = cur < 0 ? int32_t(list.size()) - 1 : std::max(cur - 1, 0);
        if (shift) {
            if (!s.selectedTraceEvents.empty()) s.selectedTraceEvents.pop_back();
        } else {
            s.selectedTraceEvents.clear();
        }
        SeekToTraceEvent(s, trace, list, next);
    }
}

// Decides whether the menu's Import entry is enabled. The context lists hold indices taken at the
// right click, so each is checked against the current lists before use.
bool TraceContextHasItemOn(const AppState& s)
{
    for (int32_t i : s.traceContextEvents)
        if (i >= 0 && i < int32_t(s.trace.events.size()) && s.trace.events[i].accepted) return true;
    for (int32_t i : s.traceContextMarkers)
        if (i >= 0 && i < int32_t(s.importedMarkers.markers.size()) && s.importedMarkers.markers[i].include) return true;
    return false;
}

// Hit tests run against this frame's geometry while drawing, and input is handled after it. A
// change of the keep level or selection made here therefore shows in the next frame.
void DrawTraceLanes(TimelineFrame& f)
{
    AppState& s = appState;
    TraceAnalysis& trace = s.trace;
    auto& markers = s.importedMarkers.markers;
    ImDrawList* dl = f.dl;
    const float right = f.TrackRight();
    const float avail = f.lanesBottom - f.lanesTop - 4;
    // The energy lane takes 60 % of the height and the markers the rest. With lanesTop 100 and
    // lanesBottom 304, energy covers 102 to 222 and markers 224 to 302. The minimums keep both
    // lanes usable when space is short.
    const float energyTop = f.lanesTop + 2, energyH = std::max(avail * 0.6f, 20.0f);
    const float markTop = energyTop + energyH + 2, markH = std::max(f.lanesBottom - markTop - 2, 16.0f);
    const float vStart = videoPlayer.startTime;
    // Without a loaded video the reading's own length bounds the curve.
    const float vEnd = vStart + (videoPlayer.loaded ? videoPlayer.durationSec : trace.durationSec);
    const float scale = TraceEnergyScale(trace);
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 m = io.MousePos;

    // Energy lane.
    dl->AddRectFilled(ImVec2(f.trackX, energyTop), ImVec2(right, energyTop + energyH), SlotColor(TimelineSlot::CurveLane, 255));
    const float keepY = energyTop + (1 - s.opticalDetail) * energyH;
    if (trace.frames.size() >= 2) {
        ImVec2 prev(-1, 0), prevThr(-1, 0);
        for (float x = f.trackX; x < right; x += 2) {
            const float t = f.XToTime(x);
            if (t < vStart || t > vEnd) {
                // A negative x marks that there is no previous point, so no line is drawn across
                // the stretch outside the video.
                prev.x = prevThr.x = -1;
                continue;
            }
            const float e = CompressedRatio(SampleTraceComposite(trace, t - vStart), scale);
            const bool strong = s.traceKeepAbove ? e > s.opticalDetail : e < s.opticalDetail;
            const float y = energyTop + (1 - e) * energyH;
            dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 2, energyTop + energyH),
                              SlotColor(TimelineSlot::TraceStrong, strong ? 85 : 20));
            if (prev.x >= 0) dl->AddLine(prev, ImVec2(x, y), SlotColor(TimelineSlot::TraceContour, 225));
            prev = ImVec2(x, y);
            const float thr = std::min(SampleTraceThreshold(trace, t - vStart) / scale, 1.0f);
            const ImVec2 tp(x, energyTop + (1 - thr) * energyH);
            if (prevThr.x >= 0) dl->AddLine(prevThr, tp, SlotColor(TimelineSlot::TraceThreshold, 150));
            prevThr = tp;
        }
    }
    // One list serves the count, the drawing, the hit tests and the band below, so they agree
    // within the frame even while the level is being dragged.
    const std::vector<int32_t> passing = PassingTraceEvents(s, trace);
    char count[16];
    std::snprintf(count, sizeof count, "%d", int(passing.size()));
    // The 28 px leave 18 before the count for the triangle and 10 after it.
    const float tagW = ImGui::CalcTextSize(count).x + 28;
    const ImVec2 tagMin(right - tagW, keepY - 8), tagMax(right, keepY + 8);
    const bool tagHovered = ImRect(tagMin, tagMax).Contains(m);
    const bool lineHovered = std::fabs(m.y - keepY) <= 5 && m.x >= f.trackX && m.x <= right;
    // The drag flag keeps the line highlighted when the mouse runs off its 5 px grab zone.
    const bool strongLine = lineHovered || s.traceKeepAboveDrag;
    dl->AddLine(ImVec2(f.trackX, keepY), ImVec2(right, keepY), SlotColor(TimelineSlot::TraceThreshold, strongLine ? 230 : 135),
                strongLine ? 2.0f : 1.0f);
    dl->AddRectFilled(tagMin, tagMax, SlotColor(TimelineSlot::TraceThreshold, tagHovered ? 240 : 195), 3);
    const float triX = tagMin.x + 8;
    if (!s.traceKeepAbove)
        dl->AddTriangleFilled(ImVec2(triX - 4, keepY - 2), ImVec2(triX + 4, keepY - 2), ImVec2(triX, keepY + 3), IM_COL32(0, 0, 0, 220));
    else
        dl->AddTriangleFilled(ImVec2(triX - 4, keepY + 2), ImVec2(triX + 4, keepY + 2), ImVec2(triX, keepY - 3), IM_COL32(0, 0, 0, 220));
    TimelineText(dl, ImVec2(tagMin.x + 18, keepY - 7), IM_COL32(0, 0, 0, 255), count);
    TimelineText(dl, ImVec2(f.x0 + 10, energyTop + 4), SlotColor(TimelineSlot::SecondaryText, 255), "Energy");

    // Marker lane.
    dl->AddRectFilled(ImVec2(f.trackX, markTop), ImVec2(right, markTop + markH), SlotColor(TimelineSlot::LaneFill, 255));
    TimelineText(dl, ImVec2(f.x0 + 10, markTop + 4), SlotColor(TimelineSlot::SecondaryText, 255), "Markers");
    int32_t hoveredEvent = -1, hoveredMarker = -1;
    for (int32_t i : passing) {
        const TraceEvent& e = trace.events[i];
        const float x = f.TimeToX(vStart + e.time);
        if (x < f.trackX || x > right) continue;
        // Higher tiers fade: tier 0 draws at alpha 255, tier 1 at 170, tier 2 at 127.
        const ImU32 c = SlotColor(TimelineSlot::TraceEvent, int(255.0f / (1.0f + float(e.tier) / 2.0f)));
        dl->AddLine(ImVec2(x, markTop + 6), ImVec2(x, markTop + markH), c);
        dl->AddCircleFilled(ImVec2(x, markTop + 6), 4, c);
        const bool sel = std::binary_search(s.selectedTraceEvents.begin(), s.selectedTraceEvents.end(), i);
        if (sel) dl->AddCircle(ImVec2(x, markTop + 6), 6, SlotColor(TimelineSlot::Accent, 220));
        // The stem is hit within 4 px, the dot's height within 9 px. Where zones overlap, the
        // later event wins.
        if (m.y >= markTop && m.y <= markTop + markH && (std::fabs(m.x - x) <= 4 || (std::fabs(m.x - x) <= 9 && m.y <= markTop + 12)))
            hoveredEvent = i;
    }
    for (int32_t i = 0; i < int32_t(markers.size()); ++i) {
        const float x = f.TimeToX(markers[i].time);
        if (x < f.trackX || x > right) continue;
        const ImU32 c = SlotColor(TimelineSlot::ImportedMarker, markers[i].include ? 255 : 110);
        dl->AddLine(ImVec2(x, markTop + 6), ImVec2(x, markTop + markH), c);
        dl->AddCircleFilled(ImVec2(x, markTop + 6), 4, c);
        // A trace event under the mouse takes precedence, so at most one of the two hover indices
        // is set.
        if (hoveredEvent < 0 && m.y >= markTop && m.y <= markTop + markH && std::fabs(m.x - x) <= 4) hoveredMarker = i;
    }
    // Shades the clicked event over its suggested duration, even when the keep level no longer
    // passes it.
    if (s.traceClickKind == 0 && s.traceClickIndex >= 0 && s.traceClickIndex < int32_t(trace.events.size())) {
        const TraceEvent& e = trace.events[s.traceClickIndex];
        const float x0 = f.TimeToX(vStart + e.time), x1 = f.TimeToX(vStart + e.time + e.suggestedDuration);
        dl->AddRectFilled(ImVec2(std::max(x0, f.trackX), energyTop), ImVec2(std::min(x1, right), markTop + markH),
                          SlotColor(TimelineSlot::Accent, 15));
        dl->AddLine(ImVec2(x1, energyTop), ImVec2(x1, markTop + markH), SlotColor(TimelineSlot::Accent, 80));
        dl->AddLine(ImVec2(x0, energyTop), ImVec2(x0, markTop + markH), SlotColor(TimelineSlot::Accent, 200));
    }

    // Interaction zone over both lanes.
    ImGui::SetCursorScreenPos(ImVec2(f.trackX, energyTop));
    // The hover tests above use the raw mouse position; the button is what tells that a press
    // began on these lanes. It also takes the right button, hence the test for the left one below.
    ImGui::InvisibleButton("##traceBlock", ImVec2(f.trackW, markTop + markH - energyTop),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    if (tagHovered && !s.traceKeepAboveDrag)
        ImGui::SetTooltip(s.traceKeepAbove ? "Keeping the events below the line: click to keep those above, drag to move the line"
                                           : "Keeping the events above the line: click to keep those below, drag to move the line");
    else if (hoveredEvent >= 0 && trace.events[hoveredEvent].presetName[0]) ImGui::SetTooltip("%s", trace.events[hoveredEvent].presetName);
    else if (hoveredMarker >= 0 && markers[hoveredMarker].recipe[0]) ImGui::SetTooltip("%s", markers[hoveredMarker].recipe);
    // The order sets the priority: keep line and its tag, trace event, imported marker, then empty
    // marker lane, which opens a band. A press on empty energy lane does nothing.
    if (ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        if (tagHovered || lineHovered) {
            // The tag sits on the line: a press there drags the line like any press on it, and
            // only a click that stays put flips the side kept.
            s.traceKeepAboveDrag = true;
            timelineLanes.traceTagPressed = tagHovered;
        } else if (hoveredEvent >= 0) {
            // A click is held in traceClickKind and traceClickIndex (0 for a trace event, 1 for an
            // imported marker), apart from the selection lists, which it empties.
            s.traceClickKind = 0;
            s.traceClickIndex = hoveredEvent;
            s.selectedTraceEvents.clear();
            s.selectedImportedMarkers.clear();
            TimelineSeek(vStart + trace.events[hoveredEvent].time);
        } else if (hoveredMarker >= 0) {
            s.traceClickKind = 1;
            s.traceClickIndex = hoveredMarker;
            s.selectedTraceEvents.clear();
            s.selectedImportedMarkers.clear();
            TimelineSeek(markers[hoveredMarker].time);
        } else if (m.y >= markTop) {
            // The selection at the press is kept as a base, so the band adds to it and can give
            // items back when it shrinks.
            s.traceBandOpen = true;
            s.traceBandX0 = m.x;
            s.traceBandBaseEvents = s.selectedTraceEvents;
            s.traceBandBaseMarkers = s.selectedImportedMarkers;
        }
    }
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        // Until the mouse passes ImGui's drag threshold, a press on the tag still counts as a
        // click and must not move the line.
        if (timelineLanes.traceTagPressed && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) timelineLanes.traceTagPressed = false;
        // Inverse of the keepY formula: 30 px below the top of a 120 px lane gives 0.75. The clamp
        // holds the level in range when the mouse leaves the lane.
        if (s.traceKeepAboveDrag && !timelineLanes.traceTagPressed)
            s.opticalDetail = std::clamp(1 - (m.y - energyTop) / energyH, 0.0f, 1.0f);
        // Up to 3 px counts as a still click, which leaves the selection alone.
        if (s.traceBandOpen && std::fabs(m.x - s.traceBandX0) > 3) {
            const float a = std::min(s.traceBandX0, m.x), b = std::max(s.traceBandX0, m.x);
            dl->AddRectFilled(ImVec2(a, markTop), ImVec2(b, markTop + markH), SlotColor(TimelineSlot::Accent, 20));
            dl->AddRect(ImVec2(a, markTop), ImVec2(b, markTop + markH), SlotColor(TimelineSlot::Accent, 80));
            const float t0 = f.XToTime(a), t1 = f.XToTime(b);
            s.traceClickKind = s.traceClickIndex = -1;
            // Rebuilt from the base in every frame; adding to the previous frame's result would
            // keep items the band has since left.
            s.selectedTraceEvents = s.traceBandBaseEvents;
            s.selectedImportedMarkers = s.traceBandBaseMarkers;
            // Trace events hidden by the keep level cannot be caught by the band, while imported
            // markers are taken whether on or off.
            for (int32_t i : passing) {
                const float t = vStart + trace.events[i].time;
                if (t >= t0 && t <= t1) AddOnce(s.selectedTraceEvents, i);
            }
            for (int32_t i = 0; i < int32_t(markers.size()); ++i)
                if (markers[i].time >= t0 && markers[i].time <= t1) AddOnce(s.selectedImportedMarkers, i);
            SortSelection(s);
        }
    } else {
        // Still set at the release means the press never became a drag. The flags are cleared in
        // every frame without the left button, so a release outside the lanes ends the drag or
        // band too.
        if (timelineLanes.traceTagPressed && tagHovered) s.traceKeepAbove = !s.traceKeepAbove;
        timelineLanes.traceTagPressed = false;
        s.traceKeepAboveDrag = false;
        s.traceBandOpen = false;
    }
    // Arrow keys belong to a text field while one is being edited.
    if (!io.WantTextInput) {
        if (ImGui::IsKeyPressed(ImGuiKey_RightArrow, true)) StepTraceEvent(s, trace, true, io.KeyShift);
        if (ImGui::IsKeyPressed(ImGuiKey_LeftArrow, true)) StepTraceEvent(s, trace, false, io.KeyShift);
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right) &&
        (!s.selectedTraceEvents.empty() || !s.selectedImportedMarkers.empty() || hoveredEvent >= 0 || hoveredMarker >= 0)) {
        // An existing selection is what the menu acts on, even if the mouse is over another item;
        // the hovered item counts only when nothing is selected. The lists are copies, so later
        // selection changes do not alter the menu's targets.
        const bool haveSelection = !s.selectedTraceEvents.empty() || !s.selectedImportedMarkers.empty();
        s.traceContextEvents = haveSelection ? s.selectedTraceEvents : std::vector<int32_t>{};
        s.traceContextMarkers = haveSelection ? s.selectedImportedMarkers : std::vector<int32_t>{};
        if (!haveSelection && hoveredEvent >= 0) s.traceContextEvents.push_back(hoveredEvent);
        if (!haveSelection && hoveredMarker >= 0) s.traceContextMarkers.push_back(hoveredMarker);
        ImGui::OpenPopup("##traceMarkerCtx");
    }
    // Pushed before BeginPopup because a window takes its padding when it begins. The matching pop
    // stands outside the if, as the pushes happen whether or not the popup is open.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    if (ImGui::BeginPopup("##traceMarkerCtx")) {
        auto setOn = [&](uint8_t on) {
            for (int32_t i : s.traceContextEvents)
                if (i >= 0 && i < int32_t(trace.events.size())) trace.events[i].accepted = on;
            for (int32_t i : s.traceContextMarkers)
                if (i >= 0 && i < int32_t(markers.size())) markers[i].include = on != 0;
        };
        if (ImGui::MenuItem("  On")) setOn(1);
        if (ImGui::MenuItem("  Off")) setOn(0);
        if (!RecipeList.empty() && ImGui::BeginMenu("  Recipe")) {
            auto setPreset = [&](const char* name) {
                for (int32_t i : s.traceContextEvents)
                    if (i >= 0 && i < int32_t(trace.events.size())) CopyUtf8ToFixed(trace.events[i].presetName, name);
                for (int32_t i : s.traceContextMarkers)
                    if (i >= 0 && i < int32_t(markers.size())) CopyUtf8ToFixed(markers[i].recipe, name);
            };
            if (ImGui::MenuItem("(none)")) setPreset("");
            for (size_t r = 0; r < RecipeList.size(); ++r) {
                char row[96];
                std::snprintf(row, sizeof row, "%s  %s", ShapeIcon(RecipeList[r].shape), RecipeList[r].name);
                // The index as ID keeps recipes with equal labels apart.
                ImGui::PushID(int(r));
                if (ImGui::MenuItem(row)) setPreset(RecipeList[r].name);
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        ImGui::Separator();
        // Only raises a request flag; nothing is imported in this function.
        if (ImGui::MenuItem("  Import", nullptr, false, TraceContextHasItemOn(s))) s.traceImportRequested = true;
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(2);
}
