// The Weight and Intensity lanes: every event's curve over its span, painted with the mouse in
// draw mode or with Alt held.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ui/shell/theme.h"
#include "build/candidate_ranking.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "picture/video_player.h"
#include "platform/layer_cache.h"
#include "ui/panels/ui_root.h"
#include "ui/timeline/curve_editor.h"
#include "ui/timeline/curve_lanes.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_colors.h"
#include "ui/timeline/timeline_frame.h"

namespace {

constexpr float kLaneHeights[3] = {24, 64, 120};

float SpanStart(const Event& e) { return e.time - e.syncOffset; }
float SpanEnd(const Event& e) { return e.time - e.syncOffset + e.duration; }

bool WeightPaintable(const Event& e)
{
    return e.shape != ShapeType_Clip && e.shape != ShapeType_Bed && !e.weightAny;
}
bool IntensityPaintable(const Event& e) { return e.shape != ShapeType_Clip && e.intensityMode == 2; }

float* StrokeCurve(Project& p, int32_t eventIndex, int32_t kind)
{
    if (eventIndex < 0 || eventIndex >= int32_t(p.events.size())) return nullptr;
    return kind == 0 ? p.events[eventIndex].weight : p.events[eventIndex].intensity;
}

void EndLaneStroke(AppState& s, Project& p)
{
    float* curve = StrokeCurve(p, s.strokeEvent, s.strokeCurveKind);
    if (curve && s.strokeUndoPushed && s.strokeBinMin <= s.strokeBinMax)
        SmoothCurveBins(curve, s.strokeBinMin, s.strokeBinMax);
    s.weightStroke = s.intensityStroke = false;
    s.strokeEvent = -1;
    s.strokeCurveKind = -1;
    if (videoPlayer.loaded) SeekVideo(videoPlayer, s.playhead);
}

// One curve the lane draws, in drawing order, with everything DrawCurveLane reads of it.
struct LaneCurve {
    int32_t event = -1;
    float x0 = 0, x1 = 0;
    ImU32 color = 0;
    float opacity = 1;
    bool selected = false;
    const CandidateSummary* summary = nullptr;  // the library's matches, drawn in draw mode
};

// A lane's kept pixels (the lanes of a film's thousands of curves hold hundreds of thousands of
// vertices, which the software rasteriser and the frame's fingerprint pay for every frame).
LayerCache curveLaneCaches[2];
// What a lane's kept pixels were drawn from, as far as the lane knows, for the next frame.
struct KeptLane {
    std::vector<KeptPart> parts;
    std::vector<uint8_t> key;
    float drawnTo = 0;  // where the kept pixels' curves end
};
KeptLane keptLanes[2];

// A lane of more curve points than a frame lays out in good time (a film's whole length in view:
// some 25,000 points, over a million indices) is drawn into its kept pixels a band of columns a
// frame, left to right, so that the frame that opens the film or zooms out to it is not held up
// for half a second. Right of the bands drawn so far the lane shows its fill until their turn.
constexpr int kFillPointsPerFrame = 3000;
constexpr int kFillFromPoints = 2 * kFillPointsPerFrame;

// Where the band after the one ending at `from` ends: about kFillPointsPerFrame of the lane's
// points wide, and the lane's right edge for the last band.
float NextFillEdge(float from, float left, float right, int points)
{
    const float width = std::max(32.0f, std::ceil((right - left) * float(kFillPointsPerFrame) / float(points)));
    const float edge = std::floor(from + width);
    return edge >= right - 0.5f ? right : edge;
}

void DrawLane(TimelineFrame& f, const char* id, int32_t kind, float top, float h)
{
    AppState& s = appState;
    Project& p = activeProject;
    ImDrawList* dl = f.dl;
    const float right = f.TrackRight();
    const int32_t n = int32_t(p.events.size());

    // The curves drawn, and as the key of the lane's pixels every input they are drawn from.
    static std::vector<LaneCurve> curves;
    static std::vector<uint8_t> key;
    curves.clear();
    key.clear();
    const float geometry[4] = {f.trackX, top, h, right};
    PutKeyBytes(key, geometry, 4);
    PutKeyBytes(key, themePalette.entries, kThemePaletteSize);
    const WeightColor heat[3] = {s.weightColorLow, s.weightColorMid, s.weightColorHigh};
    PutKeyBytes(key, heat, 3);
    // The columns the curves are drawn in end at drawnTo (the lane's right edge once filled).
    const size_t drawnToAt = key.size();
    float drawnTo = right;
    PutKeyBytes(key, &drawnTo, 1);
    static std::vector<LaneCurve> shown;  // every curve in view, in event order
    shown.clear();
    for (int32_t i = 0; i < n; ++i) {
        const Event& e = p.events[i];
        if (e.shape == ShapeType_Clip || (kind == 0 && e.shape == ShapeType_Bed)) continue;
        if (SpanEnd(e) < f.viewStart || SpanStart(e) > f.viewStart + f.visibleSpan) continue;
        LaneCurve c;
        c.event = i;
        c.x0 = f.TimeToX(SpanStart(e));
        c.x1 = f.TimeToX(SpanEnd(e));
        // What DrawCurveLane leaves out draws nothing.
        if (c.x1 - c.x0 < 2 || std::max(f.trackX, c.x0) >= std::min(right, c.x1)) continue;
        const bool sel = SelectionContains(s, i);
        c.opacity = e.muted ? 0.2f : (kind == 0 && e.weightAny) ? 0.45f : 1.0f;
        c.color = KindColor(e.shape, 255);
        c.selected = sel;
        // In draw mode the weight lane shows where the library's matching sounds lie.
        const CandidateSummary* summary = kind == 0 && sel && s.drawMode ? EventCandidateSummary(e) : nullptr;
        c.summary = summary && summary->hasMatches ? summary : nullptr;
        shown.push_back(c);
    }
    // The curves in drawing order (the unselected, then the selected over them), each with where
    // its record sits in the key.
    static std::vector<size_t> recordAt;
    recordAt.clear();
    const size_t headerBytes = key.size();
    for (int pass = 0; pass < 2; ++pass)
        for (const LaneCurve& c : shown) {
            if (c.selected != (pass == 1)) continue;
            curves.push_back(c);
            recordAt.push_back(key.size());
            const Event& e = p.events[size_t(c.event)];
            const float record[4] = {c.x0, c.x1, c.opacity, c.selected ? 1.0f : 0.0f};
            PutKeyBytes(key, record, 4);
            PutKeyBytes(key, &c.color, 1);
            PutKeyBytes(key, kind == 0 ? e.weight : e.intensity, kCurveBins);
            if (c.summary) PutKeyBytes(key, c.summary->histogram, kSummaryBuckets);
        }

    int points = 0;
    for (const LaneCurve& c : curves) points += CurveLanePoints(c.x0, c.x1, f.trackX, right);

    const ImVec2 laneMin(f.trackX, top), laneMax(right, top + h);
    const ImU32 laneFill = SlotColor(TimelineSlot::CurveLane, 255);
    // needed: the only columns the list keeps (a band, a patch), when not all.
    auto drawCurve = [&](ImDrawList* list, const LaneCurve& c, const ImVec4* needed) {
        const Event& e = p.events[size_t(c.event)];
        DrawCurveLane(list, kind == 0 ? e.weight : e.intensity, c.x0, c.x1, top, h, f.trackX, right, c.color, c.selected,
                      1.0f, 0.0f, kind == 0, c.opacity, c.summary ? c.summary->histogram : nullptr,
                      c.summary ? kSummaryBuckets : 0, f.trackX, needed);
    };
    // The columns a curve can light: its span in view, and a margin for its line's width and edge
    // smoothing.
    constexpr float kMargin = 3.0f;
    auto columns = [&](const LaneCurve& c) {
        return ImVec4(std::max(c.x0, f.trackX) - kMargin, top, std::min(c.x1, right) + kMargin, top + h);
    };
    auto meets = [](const ImVec4& a, const ImVec4& b) { return a.x < b.z && b.x < a.z && a.y < b.w && b.y < a.w; };

    KeptLane& kept = keptLanes[kind];
    static std::vector<KeptPart> parts;
    parts.resize(curves.size());
    for (size_t k = 0; k < curves.size(); ++k) parts[k] = KeptPart{curves[k].event, columns(curves[k]), recordAt[k]};
    LayerCache& cache = curveLaneCaches[kind];
    const bool fillable = points > kFillFromPoints;
    // A fill under way goes on from where the kept pixels end while the curves stay as they were
    // but for a few (the kept pixels' drawnTo in the key for the comparison).
    const bool filling = fillable && kept.drawnTo < right;
    if (filling) std::memcpy(key.data() + drawnToAt, &kept.drawnTo, sizeof kept.drawnTo);
    // Where only a few curves changed (a selection stepped by key changes two, a drag or a stroke
    // one), the kept pixels are drawn again in those curves' columns, as they were and as they are,
    // rather than every curve in view drawn again. The curves are matched by event. Outside those
    // columns the picture stays what it was: a curve that did not change keeps its place among
    // the others that did not, and one that changed lights nothing there.
    static std::vector<ImVec4> changed;
    const bool patchable = ChangedPartRects(kept.parts, kept.key, parts, key, headerBytes, n, 16, changed);
    if (patchable && filling) {
        // The band starts at the first column the kept pixels' clip rectangle left out.
        const ScissorPixels keptColumns = ScissorOfClipRect(laneMin.x, top, kept.drawnTo, top + h);
        const float bandStart = float(keptColumns.x1) / ImGui::GetIO().DisplayFramebufferScale.x +
                                ImGui::GetMainViewport()->Pos.x;
        drawnTo = NextFillEdge(kept.drawnTo, f.trackX, right, points);
        changed.push_back(ImVec4(bandStart, top, drawnTo, top + h));
        MergeOverlappingRects(changed);
    } else if (!patchable && fillable) {
        drawnTo = NextFillEdge(f.trackX, f.trackX, right, points);
    }
    std::memcpy(key.data() + drawnToAt, &drawnTo, sizeof drawnTo);
    const ImVec4 drawnColumns(laneMin.x, top, drawnTo, top + h);
    static std::vector<uint8_t> nextKey;  // the key as it is now: showing the kept pixels takes it
    nextKey = key;
    bool drawn = false;
    if (patchable && !changed.empty())
        if (ImDrawList* list = BeginLayerPatch(cache, dl, laneMin, laneMax, laneFill, kept.key, key)) {
            for (const ImVec4& c : changed) {
                const ImVec4 pixels = PatchLayerRect(cache, c);
                list->PushClipRect(laneMin, ImVec2(drawnTo, laneMax.y), true);
                for (const LaneCurve& curve : curves)
                    if (meets(columns(curve), pixels)) drawCurve(list, curve, &pixels);
                list->PopClipRect();
            }
            drawn = EndLayerPatch(cache, dl);
        }
    if (!drawn && !ShowKeptLayer(cache, dl, laneMin, laneMax, laneFill, key)) {
        // Pixels that cannot be kept are drawn whole every frame.
        if (cache.direct && drawnTo < right) {
            drawnTo = right;
            std::memcpy(nextKey.data() + drawnToAt, &drawnTo, sizeof drawnTo);
        }
        ImDrawList* list = BeginLayerCache(cache, dl, laneMin, laneMax, laneFill);
        list->PushClipRect(laneMin, ImVec2(drawnTo, laneMax.y), true);
        for (const LaneCurve& c : curves)
            if (drawnTo >= right || c.summary || meets(columns(c), drawnColumns))
                drawCurve(list, c, drawnTo < right ? &drawnColumns : nullptr);
        list->PopClipRect();
        EndLayerCache(cache, dl);
    }
    if (drawnTo < right) uiAnimating = true;  // the next band comes with the next frame
    kept.parts.swap(parts);
    kept.key.swap(nextKey);
    kept.drawnTo = drawnTo;

    const bool single = s.selection.size() == 1 && *s.selection.begin() >= 0 && *s.selection.begin() < n;
    if (kind == 0 && s.drawMode && h >= 40 && single && p.events[*s.selection.begin()].shape != ShapeType_Bed) {
        static const char* const names[5][2] = {{"Air", "6k"}, {"High", "2k"}, {"Mid", "750"}, {"Low", "150"}, {"Sub", "20"}};
        for (float g : {0.2f, 0.4f, 0.6f, 0.8f})
            dl->AddLine(ImVec2(f.trackX, top + g * h), ImVec2(right, top + g * h), SlotColor(TimelineSlot::Text, 30));
        // The small UI font, shrunk where five bands would crowd a Curves lane.
        ImFont* font = appState.fonts.fontSmall ? appState.fonts.fontSmall : ImGui::GetFont();
        const float fontSize = appState.fonts.fontSmall ? font->LegacySize : ImGui::GetFontSize();
        const BandLabelFit fit = FitBandLabels(fontSize, h);
        for (int b = 0; b < 5; b += fit.every) {
            const float y = top + (0.1f + 0.2f * float(b)) * h - fit.size * 0.5f;
            dl->AddText(font, fit.size, ImVec2(f.x0 + 10, y), SlotColor(TimelineSlot::SecondaryText, 200), names[b][0]);
            dl->AddText(font, fit.size, ImVec2(f.x0 + 44, y), SlotColor(TimelineSlot::Dim, 200), names[b][1]);
        }
    } else {
        TimelineText(dl, ImVec2(f.x0 + 10, top + h * 0.5f - 7), SlotColor(TimelineSlot::SecondaryText, 255),
                     kind == 0 ? "Weight" : "Intensity");
    }

    // Interaction.
    ImGui::SetCursorScreenPos(ImVec2(f.trackX, top));
    ImGui::InvisibleButton(id, ImVec2(f.trackW, std::max(h, 1.0f)));
    const ImGuiIO& io = ImGui::GetIO();
    bool canPaint = false;
    if (f.editable) {
        const int32_t primary = s.selectedEvent;
        for (int32_t i : s.selection) {
            if (i < 0 || i >= n) continue;
            if (kind == 0 && (s.drawMode || io.KeyAlt) && !p.events[i].weightAny) canPaint = true;
            if (kind == 1 && p.events[i].intensityMode == 2 &&
                (io.KeyAlt || (s.drawMode && !(primary >= 0 && primary < n && p.events[primary].shape == ShapeType_Bloom))))
                canPaint = true;
        }
    }
    bool& stroke = kind == 0 ? s.weightStroke : s.intensityStroke;
    if (canPaint && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::IsItemActive() && canPaint) {
        if (!stroke) {
            if (s.weightStroke || s.intensityStroke) EndLaneStroke(s, p);
            stroke = true;
            s.strokeUndoPushed = false;
            s.strokeLastBin = s.strokeLastValue = -1.0f;
            s.strokeBinMin = 256;
            s.strokeBinMax = -1;
            s.strokeEvent = -1;
            s.strokeCurveKind = kind;
        }
        const float t = f.XToTime(io.MousePos.x);
        int32_t target = -1;
        for (int32_t i : s.selection) {
            if (i < 0 || i >= n) continue;
            const Event& e = p.events[i];
            if (!(SpanStart(e) <= t && t <= SpanEnd(e))) continue;
            if (!(kind == 0 ? WeightPaintable(e) : IntensityPaintable(e))) continue;
            if (f.TimeToX(SpanEnd(e)) - f.TimeToX(SpanStart(e)) < 2) continue;
            target = i;
            break;
        }
        if (target >= 0) {
            const Event& e = p.events[target];
            // A new event under the pointer starts its own brush path.
            if (target != s.strokeEvent) s.strokeLastBin = s.strokeLastValue = -1.0f;
            const float pos = std::clamp((t - SpanStart(e)) / std::max(e.duration, 1e-6f), 0.0f, 1.0f);
            float value = 1.0f - (io.MousePos.y - top) / h;
            value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
            float* curve = StrokeCurve(p, target, kind);
            float painted[kCurveBins];
            std::copy(curve, curve + kCurveBins, painted);
            int32_t lo = 256, hi = -1;
            PaintCurveBrush(painted, pos, value, s.strokeLastBin, s.strokeLastValue, lo, hi);
            if (!std::equal(painted, painted + kCurveBins, curve)) {
                if (!s.strokeUndoPushed) {
                    PushUndo();
                    s.strokeUndoPushed = true;
                }
                curve = StrokeCurve(p, target, kind);  // the snapshot left the events in place
                for (int b = 0; b < kCurveBins; ++b)
                    std::atomic_ref<float>(curve[b]).store(painted[b], std::memory_order_relaxed);
                s.strokeBinMin = target == s.strokeEvent || s.strokeEvent < 0 ? std::min(s.strokeBinMin, lo) : lo;
                s.strokeBinMax = target == s.strokeEvent || s.strokeEvent < 0 ? std::max(s.strokeBinMax, hi) : hi;
            }
            s.strokeEvent = target;
            s.strokeLastBin = pos;
            s.strokeLastValue = value;
            if (videoPlayer.loaded) SeekVideo(videoPlayer, s.playhead);
        }
    } else if (stroke) {
        EndLaneStroke(s, p);
    } else if (ImGui::IsItemClicked()) {
        const float t = f.XToTime(io.MousePos.x);
        for (int32_t i = 0; i < n; ++i) {
            if (SpanStart(p.events[i]) <= t && t <= SpanEnd(p.events[i])) {
                SelectEventEx(s, i, p.events, io.KeyAlt);
                break;
            }
        }
    }
}

}  // namespace

bool CurveLanesShowKeptPixels() { return curveLaneCaches[0].copied && curveLaneCaches[1].copied; }
float CurveLanesDrawnTo() { return std::min(keptLanes[0].drawnTo, keptLanes[1].drawnTo); }

void DrawCurvePaintLanes(TimelineFrame& f)
{
    AppState& s = appState;
    Project& p = activeProject;
    // A stroke whose event vanished (an undo while the button is held) ends here.
    if ((s.weightStroke || s.intensityStroke) && s.strokeEvent >= int32_t(p.events.size())) {
        s.weightStroke = s.intensityStroke = false;
        s.strokeEvent = -1;
    }
    if (s.eventLaneExpanded && !p.events.empty()) {
        f.curveTop = f.curveBottom = 0;
        return;
    }
    const float h = kLaneHeights[std::clamp(s.laneMode, 0, 2)];
    const float top = f.eventTop + f.eventHeight + 1;
    f.curveTop = top;
    DrawLane(f, "##wlane", 0, top, h);
    f.dl->AddLine(ImVec2(f.x0 + 8, top + h), ImVec2(f.TrackRight(), top + h), SlotColor(TimelineSlot::Separator, 80));
    DrawLane(f, "##ilane", 1, top + h + 1, h);
    f.curveBottom = top + 2 * h + 1;
    f.dl->AddLine(ImVec2(f.x0 + 8, f.curveBottom), ImVec2(f.TrackRight(), f.curveBottom),
                  SlotColor(TimelineSlot::Separator, 255));
}
