#include "ui/timeline/event_lane.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <set>

#include "ui/shell/icons.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "export/export_state.h"
#include "library/waveform_peaks.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/track_layout.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "platform/layer_cache.h"
#include "ui/panels/command_gates.h"
#include "ui/timeline/event_context_menu.h"
#include "ui/timeline/layer_time_index.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_colors.h"
#include "ui/timeline/timeline_frame.h"

namespace {

// For an event or the lane's record of one.
template <typename E>
float SpanStart(const E& e)
{
    return e.time - e.syncOffset;
}
template <typename E>
float SpanEnd(const E& e)
{
    return e.time - e.syncOffset + e.duration;
}

const char* ShapeGlyph(int32_t shape)
{
    switch (shape) {
    case ShapeType_Bloom: return ICON_SHAPE_BLOOM;
    case ShapeType_Contour: return ICON_SHAPE_CONTOUR;
    case ShapeType_Fill: return ICON_SHAPE_FILL;
    case ShapeType_Clip: return ICON_SHAPE_CLIP;
    case ShapeType_Bed: return ICON_SHAPE_BED;
    default: return ICON_SHAPE_SPOT;
    }
}

template <typename E>
std::vector<int32_t> TimeOrder(const std::vector<E>& events)
{
    std::vector<int32_t> order(events.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return events[a].time < events[b].time; });
    return order;
}


// The layers and voices of the events a drag moves, found once per drag rather than in a walk
// over every layer and voice each frame: both are kilobyte records, tens of thousands of them in
// a long project. Found again whenever the selection, the layers (their array, a build, a repack
// as an undo makes) or the voice list changed, and at the start of every drag.
struct MovedParts {
    std::set<int32_t> selection;
    uint32_t layoutGeneration = 0;
    uint32_t buildGeneration = 0;
    const Layer* layersData = nullptr;
    size_t layerCount = 0;
    uint64_t voiceGeneration = 0;
    size_t voiceCount = 0;
    bool valid = false;
    std::vector<int32_t> layers, voices;
};
MovedParts movedParts;

const MovedParts& PartsToMove(const Project& p, const AppState& s)
{
    MovedParts& m = movedParts;
    const auto& voices = liveMixEngine.voices;
    // A build's post pass bumps the layout generation on its worker.
    const uint32_t layout = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(p.layoutGeneration)).load();
    const uint32_t build = p.buildGeneration.load();
    if (m.valid && m.selection == s.selection && m.layersData == p.layers.data() && m.layerCount == p.layers.size() &&
        m.layoutGeneration == layout && m.buildGeneration == build && m.voiceGeneration == voices.Generation() &&
        m.voiceCount == voices.size())
        return m;
    m.selection = s.selection;
    m.layoutGeneration = layout;
    m.buildGeneration = build;
    m.layersData = p.layers.data();
    m.layerCount = p.layers.size();
    m.voiceGeneration = voices.Generation();
    m.voiceCount = voices.size();
    m.valid = true;
    const int32_t n = int32_t(p.events.size());
    std::vector<char> moved(size_t(n), 0);
    for (int32_t i : s.selection)
        if (i >= 0 && i < n) moved[size_t(i)] = 1;
    const auto isMoved = [&](int32_t e) { return e >= 0 && e < n && moved[size_t(e)]; };
    m.layers.clear();
    for (size_t i = 0; i < p.layers.size(); i++)
        if (isMoved(p.layers[i].eventIdx)) m.layers.push_back(int32_t(i));
    m.voices.clear();
    for (size_t v = 0; v < voices.size(); v++)
        if (isMoved(voices[v].eventIndex)) m.voices.push_back(int32_t(v));
    return m;
}

// Moves the selected events (and their layers and voices) by delta seconds. The lanes are packed
// again once, when the drag ends: packing a long project's layers takes longer than a frame.
void MoveSelection(Project& p, const AppState& s, float delta)
{
    for (int32_t i : s.selection)
        if (i >= 0 && i < int32_t(p.events.size())) p.events[size_t(i)].time += delta;
    const MovedParts& m = PartsToMove(p, s);
    for (int32_t i : m.layers) p.layers[size_t(i)].startTime += delta;
    NoteLayerTimesChanged(p, m.layers);
    for (int32_t i : m.voices) {
        MixVoice& v = liveMixEngine.voices[size_t(i)];
        // Voice start times are relaxed atomics: the audio thread reads them while it mixes.
        v.startTime += delta;
        v.rawStartTime += delta;
    }
}

void ResizeEvent(Event& e, float pointerTime, float fps)
{
    const float start = SpanStart(e);
    float maxEnd = 1e30f;
    if (e.shape == ShapeType_Clip && e.pinnedFile[0]) {
        const auto peaks = FindWaveformPeaks(e.pinnedFile);
        const float fileDuration = peaks ? peaks->duration : 0.0f;
        if (fileDuration > 0) maxEnd = start + (fileDuration - e.clipSourceOffset);
    }
    float end = std::clamp(pointerTime, start + 1.0f / fps, std::max(start + 1.0f / fps, maxEnd));
    end = std::round(end * fps) / fps;
    if (end > maxEnd) end = std::floor(maxEnd * fps) / fps;
    if (end < start + 0.5f / fps) end = start + 1.0f / fps;
    const float oldDuration = e.duration;
    e.duration = end - start;
    if (e.shape == ShapeType_Clip) {
        e.clipSourceDuration = e.duration;
        e.syncOffset = std::isnan(e.syncOffset) ? 0.0f : std::clamp(e.syncOffset, 0.0f, e.duration);
    } else if (oldDuration > 0.001f) {
        e.syncOffset = std::clamp(e.syncOffset * e.duration / oldDuration, 0.0f, e.duration);
    }
    // The span start stays where it was: the sync point moves with the scaled offset.
    e.time = start + e.syncOffset;
}

}  // namespace

namespace {

// A rectangle from x0 to x1 (no edge smoothing) lights a pixel only where it holds a pixel centre.
bool CoversPixelCentre(float x0, float x1) { return std::floor(x1 - 0.5f) >= std::ceil(x0 - 0.5f); }

// True for the first mark in a pixel column; `column` keeps the last column marked.
bool FirstInColumn(int32_t& column, float x)
{
    const int32_t c = int32_t(std::floor(x));
    if (c == column) return false;
    column = c;
    return true;
}

}  // namespace

int32_t PackEventRows(const std::vector<Event>& events, std::vector<int32_t>& rowOfEvent)
{
    rowOfEvent.assign(events.size(), 0);
    std::vector<float> rowEnds;
    for (int32_t i : TimeOrder(events)) {
        const float start = SpanStart(events[i]);
        size_t r = 0;
        while (r < rowEnds.size() && rowEnds[r] > start + 0.0001f) ++r;
        if (r == rowEnds.size()) rowEnds.push_back(0.0f);
        rowEnds[r] = SpanEnd(events[i]);
        rowOfEvent[i] = int32_t(r);
    }
    return int32_t(rowEnds.size());
}

int32_t EventLaneHit(const std::vector<Event>& events, float px, float pt, int32_t primary,
                     const std::function<float(float)>& timeToX, const std::function<bool(int32_t)>& inRow)
{
    const int32_t n = int32_t(events.size());
    int32_t best = -1;
    float bestDist = 10.0f;
    for (int32_t i = 0; i < n; ++i) {
        if (!inRow(i)) continue;
        const float d = std::fabs(timeToX(events[i].time) - px);
        if (d <= bestDist && (best < 0 || d < bestDist)) {
            best = i;
            bestDist = d;
        }
    }
    if (best >= 0) return best;
    auto contains = [&](int32_t i) { return SpanStart(events[i]) <= pt && pt <= SpanEnd(events[i]); };
    if (primary >= 0 && primary < n && inRow(primary) && contains(primary)) return primary;
    for (int32_t i = n - 1; i >= 0; --i)
        if (inRow(i) && contains(i)) return i;
    return -1;
}

namespace {

// Everything of the frame the lane's marks are drawn from. No padding: its bytes are the key.
struct LaneLook {
    const ImFont* textFont;     // the timeline's small font (marks, glyphs, labels)
    const ImFont* measureFont;  // the GUI's current font (label widths)
    float textSize, measureSize, textDensity, measureDensity;
    float top, laneH, rowH, trackX, trackW, viewStart, visibleSpan;
    int32_t rows, expanded;
    // The fonts and atlas as loaded: a font object or atlas made anew gets new numbers.
    uint32_t textFontId, measureFontId, loaderFlags;
};
static_assert(sizeof(LaneLook) == 2 * sizeof(void*) + 16 * 4, "LaneLook has padding");

// What the lane draws of one event. No padding: the records' bytes are the key.
struct LaneMark {
    float time, syncOffset, duration;
    int32_t shape;
    int32_t row;  // in the expanded lane
    uint8_t muted, locked, selected, linked;
};
static_assert(sizeof(LaneMark) == 24, "LaneMark has padding");

LaneLook LaneLookOf(const TimelineFrame& f, float top, float laneH, float rowH, int32_t rows, bool expanded)
{
    LaneLook look;
    std::memset(&look, 0, sizeof(look));
    const ImFont* small = appState.fonts.fontSmall;
    look.textFont = small ? small : ImGui::GetFont();
    look.textSize = small ? small->LegacySize : ImGui::GetFontSize();
    look.measureFont = ImGui::GetFont();
    look.measureSize = ImGui::GetFontSize();
    look.textDensity = look.textFont->CurrentRasterizerDensity;
    look.measureDensity = look.measureFont->CurrentRasterizerDensity;
    look.top = top;
    look.laneH = laneH;
    look.rowH = rowH;
    look.trackX = f.trackX;
    look.trackW = f.trackW;
    look.viewStart = f.viewStart;
    look.visibleSpan = f.visibleSpan;
    look.rows = rows;
    look.expanded = expanded;
    look.textFontId = look.textFont->FontId;
    look.measureFontId = look.measureFont->FontId;
    look.loaderFlags = look.textFont->ContainerAtlas ? look.textFont->ContainerAtlas->FontLoaderFlags : 0;
    return look;
}

// The records of the events, and the sources of the names labels show (an event's keywords and
// user shape; its shape is in the record) as bytes, in one walk.
void GatherLaneMarks(std::vector<LaneMark>& marks, std::vector<uint8_t>& names, const Project& p, const AppState& s,
                     const std::vector<int32_t>& rowOf, bool expanded)
{
    const size_t n = p.events.size();
    marks.resize(n);
    names.clear();
    auto selected = s.selection.lower_bound(0);  // walked beside the events: both ascend
    for (size_t i = 0; i < n; ++i) {
        const Event& e = p.events[i];
        LaneMark& m = marks[i];
        m.time = e.time;
        m.syncOffset = e.syncOffset;
        m.duration = e.duration;
        m.shape = e.shape;
        m.row = expanded ? rowOf[i] : 0;
        m.muted = e.muted;
        m.locked = e.locked;
        while (selected != s.selection.end() && *selected < int32_t(i)) ++selected;
        m.selected = selected != s.selection.end() && *selected == int32_t(i);
        m.linked = e.sceneLink >= 0;
        if (e.keywords[0]) {
            const uint32_t length = uint32_t(strnlen(e.keywords, sizeof(e.keywords)));
            PutKeyBytes(names, &length, 1);
            PutKeyBytes(names, e.keywords, length);
            PutKeyBytes(names, &e.userShapeIdx, 1);
        }
    }
}

// The bytes of everything the marks are drawn from: the look, the palette, the font textures,
// the records and the names' sources (with the user shapes' names).
void LaneKey(std::vector<uint8_t>& key, const LaneLook& look, const std::vector<LaneMark>& marks,
             const std::vector<uint8_t>& names, const Project& p)
{
    key.clear();
    PutKeyBytes(key, &look, 1);
    PutKeyBytes(key, themePalette.entries, kThemePaletteSize);
    // The fonts' atlas textures as they stand: a texture made anew (an atlas rebuilt or grown)
    // gets a new number; glyphs added to one leave the glyphs already there as they were. (The
    // platform's texture list can still hold textures the frame's start destroyed: not read.)
    for (const ImFont* font : {look.textFont, look.measureFont}) {
        const ImFontAtlas* atlas = font ? font->ContainerAtlas : nullptr;
        const int32_t id = atlas && atlas->TexData ? atlas->TexData->UniqueID : -1;
        PutKeyBytes(key, &id, 1);
    }
    PutKeyBytes(key, marks.data(), marks.size());
    PutKeyBytes(key, names.data(), names.size());
    for (const UserShape& shape : p.userShapes) PutKeyBytes(key, shape.name, sizeof(shape.name));
}

// The lane's marks, read from the look and the records alone (and the names from the events'
// keywords and user shapes), in time order: the unselected ones, then the selected ones.
void DrawLaneMarks(ImDrawList* dl, const LaneLook& look, const std::vector<LaneMark>& marks, const Project& p)
{
    const bool expanded = look.expanded != 0;
    const float top = look.top, rowH = look.rowH, trackX = look.trackX, right = trackX + look.trackW;
    const int32_t rows = look.rows;
    auto timeToX = [&](float t) { return (t - look.viewStart) / look.visibleSpan * look.trackW + look.trackX; };
    const std::vector<int32_t> order = TimeOrder(marks);
    // Over a long view many events share a pixel column: an unselected event's start line and
    // marker are drawn once per column and row (the first one there), not stacked in place.
    std::vector<int32_t> startColumn, markerColumn;
    for (int pass = 0; pass < 2; ++pass) {
        float labelEnd = -1e30f;
        startColumn.assign(size_t(rows), INT32_MIN);
        markerColumn.assign(size_t(rows), INT32_MIN);
        for (int32_t i : order) {
            const LaneMark& e = marks[size_t(i)];
            const bool sel = e.selected != 0;
            if (sel != (pass == 1)) continue;
            const float rt = expanded ? top + float(e.row) * rowH : top;
            const float rh = expanded ? std::max(2.0f, rowH - 1) : 24.0f;
            const float xs = timeToX(SpanStart(e)), xe = timeToX(SpanEnd(e)), xm = timeToX(e.time);
            if (xe < trackX || xs > right) continue;
            const float a = std::max(xs, trackX), b = std::min(xe, right);
            const ImU32 fill = e.muted ? SlotColor(TimelineSlot::Muted, expanded ? 30 : 15)
                                       : KindColor(e.shape, expanded ? (sel ? 150 : 60) : (sel ? 70 : 15));
            const size_t row = expanded ? size_t(e.row) : 0;
            if (CoversPixelCentre(a, b)) dl->AddRectFilled(ImVec2(a, rt), ImVec2(b, rt + rh), fill);
            if (expanded && sel && !e.muted) dl->AddRect(ImVec2(a, rt), ImVec2(b, rt + rh), KindColor(e.shape, 235));
            if (e.syncOffset > 0) {
                const float lb = std::min(xm, right);
                if (lb > a && CoversPixelCentre(a, lb)) dl->AddRectFilled(ImVec2(a, rt), ImVec2(lb, rt + rh), KindColor(e.shape, 8));
            }
            if (!e.muted && xs >= trackX && (sel || FirstInColumn(startColumn[row], xs)))
                dl->AddLine(ImVec2(xs, rt), ImVec2(xs, rt + rh), KindColor(e.shape, sel ? 100 : 20));
            if (xm >= trackX && xm <= right && (sel || FirstInColumn(markerColumn[row], xm))) {
                const ImU32 mc = e.muted ? IM_COL32(100, 100, 100, 100) : KindColor(e.shape, sel ? 255 : (expanded ? 210 : 100));
                dl->AddLine(ImVec2(xm, rt), ImVec2(xm, rt + rh), mc);
                dl->AddTriangleFilled(ImVec2(xm - 5, rt), ImVec2(xm + 5, rt), ImVec2(xm, rt + 6), mc);
                TimelineText(dl, ImVec2(xm + 3, rt + 3),
                             e.locked ? SlotColor(TimelineSlot::Accent, 140) : SlotColor(TimelineSlot::Dim, 50),
                             e.locked ? ICON_LOCK : ICON_UNLOCK);
            }
            const float lx = xm + 15;
            if (!expanded && lx < labelEnd + 6) continue;
            const ImU32 lc = e.muted ? SlotColor(TimelineSlot::Dim, 60) : sel ? IM_COL32(255, 255, 255, 255)
                                                                          : KindColor(e.shape, expanded ? 200 : 80);
            std::string label = ShapeGlyph(e.shape);
            float x = lx;
            const float ly = rt + std::floor(std::min(rh, 24.0f) * 0.5f - 7);
            TimelineText(dl, ImVec2(x, ly), lc, label.c_str());
            x += ImGui::CalcTextSize(label.c_str()).x + 4;
            if (e.linked) {
                TimelineText(dl, ImVec2(x, ly), SlotColor(TimelineSlot::SecondaryText, 160), ICON_SCENE);
                x += ImGui::CalcTextSize(ICON_SCENE).x + 4;
            }
            if (p.events[size_t(i)].keywords[0]) {
                const char* name = EventDisplayName(p, p.events[size_t(i)]);
                TimelineText(dl, ImVec2(x, ly), lc, name);
                x += ImGui::CalcTextSize(name).x;
            }
            if (e.muted) dl->AddLine(ImVec2(lx, ly + 7), ImVec2(x, ly + 7), SlotColor(TimelineSlot::Dim, 50));
            labelEnd = x;
        }
    }
}

}  // namespace

namespace {
LayerCache laneCache;
}

bool EventLaneShowsKeptPixels() { return laneCache.copied; }

void DrawEventLane(TimelineFrame& f)
{
    AppState& s = appState;
    Project& p = activeProject;
    ImDrawList* dl = f.dl;
    const int32_t n = int32_t(p.events.size());
    const float top = f.sceneTop + f.sceneHeight + 1;  // under the scenes lane
    std::vector<int32_t> rowOf;
    const bool expanded = s.eventLaneExpanded && n > 0;
    const int32_t rows = expanded ? PackEventRows(p.events, rowOf) : 1;
    const float laneH = expanded ? std::max(24.0f, f.H - f.rowH - (top - f.y0) - 2) : 24.0f;
    const float rowH = laneH / float(std::max(1, rows));
    f.eventTop = top;
    f.eventHeight = laneH;
    const float right = f.TrackRight();

    // The marks are drawn from `look` and `marks` alone; while those (and the names' sources)
    // stay byte for byte the same the lane is not laid out again: its kept pixels are shown.
    const ImU32 laneFill = SlotColor(expanded ? TimelineSlot::TrackBackground : TimelineSlot::LaneFill, 255);
    const LaneLook look = LaneLookOf(f, top, laneH, rowH, rows, expanded);
    static std::vector<LaneMark> marks;
    static std::vector<uint8_t> names, key;
    GatherLaneMarks(marks, names, p, s, rowOf, expanded);
    LaneKey(key, look, marks, names, p);
    const ImVec2 laneMin(f.trackX, top), laneMax(right, top + laneH);
    if (!ShowKeptLayer(laneCache, f.dl, laneMin, laneMax, laneFill, key)) {
        ImDrawList* marksList = BeginLayerCache(laneCache, f.dl, laneMin, laneMax, laneFill);
        DrawLaneMarks(marksList, look, marks, p);
        EndLayerCache(laneCache, f.dl);
    }

    // Gutter.
    TimelineText(dl, ImVec2(f.x0 + 10, top + 5), SlotColor(TimelineSlot::SecondaryText, 255), "Events");
    const float caretX = f.trackX - 18;
    TimelineText(dl, ImVec2(caretX + 2, top + 5), SlotColor(TimelineSlot::SecondaryText, 255),
                 s.eventLaneExpanded ? ICON_CARET_DOWN : ICON_CARET_RIGHT);
    ImGui::SetCursorScreenPos(ImVec2(caretX, top + 2));
    if (ImGui::InvisibleButton("##evExpand", ImVec2(14, 20))) s.eventLaneExpanded = !s.eventLaneExpanded;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip(s.eventLaneExpanded ? "Collapse event lane (E)" : "Expand event lane (E)");
    dl->AddLine(ImVec2(f.x0 + 8, top + laneH), ImVec2(right, top + laneH), SlotColor(TimelineSlot::Separator, 255));

    // Interaction.
    ImGui::SetCursorScreenPos(ImVec2(f.trackX, top));
    ImGui::InvisibleButton("##markerlane", ImVec2(f.trackW, laneH),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 m = io.MousePos;
    const float mt = f.XToTime(m.x);
    const int32_t pointerRow = expanded ? std::clamp(int32_t((m.y - top) / rowH), 0, rows - 1) : 0;
    auto inRow = [&](int32_t i) { return !expanded || rowOf[i] == pointerRow; };
    auto toX = [&](float t) { return f.TimeToX(t); };

    // A resize handle: the end of a selected event within 6 px; the pointer shows it.
    int32_t handle = -1;
    if (ImGui::IsItemHovered() && f.editable && s.resizeEvent < 0 && !s.moveArmed) {
        float handleDist = 6.0f;
        for (int32_t i : s.selection) {
            if (i < 0 || i >= n || p.events[i].muted || !inRow(i)) continue;
            if (p.events[i].folder[0] && IsLinkedGroup(s, p.events[i].folder)) continue;
            const float d = std::fabs(f.TimeToX(SpanEnd(p.events[i])) - m.x);
            if (d <= handleDist) {
                handle = i;
                handleDist = d;
            }
        }
        if (handle >= 0) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && s.resizeEvent < 0 && !s.moveArmed) {
        if (handle >= 0) {
            PushUndo();
            s.resizeEvent = handle;
            SelectEvent(s, handle);
            s.dragClickTime = ClampToContent(mt);
        } else {
            const int32_t hit = EventLaneHit(p.events, m.x, mt, s.selectedEvent, toX, inRow);
            if (hit < 0) {
                s.boxSelecting = true;
                s.boxInBusLanes = false;
                s.boxX0 = s.boxX1 = m.x;
                s.boxY0 = s.boxY1 = m.y;
                s.moveArmed = false;
            } else if (io.KeyShift) {
                SelectEventRange(s, hit, TimeOrder(p.events));
            } else if (io.KeyCtrl) {
                SelectionAdd(s, hit);
            } else if (!SelectionContains(s, hit)) {
                // A press on an unselected event only selects it: a drag begun there moves nothing,
                // so a stray press cannot shift an event (the next press on it, now selected, moves).
                SelectEventEx(s, hit, p.events, false);
            } else {
                // A press on a selected event arms a move (locked ones too: the lock only keeps an
                // event's layers through the next Build).
                s.moveGrabOffset = mt - p.events[hit].time;
                s.dragClickTime = mt;
                s.moveArmed = true;
                s.moveStarted = false;
                s.selectedEvent = hit;
            }
        }
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        const int32_t hit = EventLaneHit(p.events, m.x, mt, -1, toX, inRow);
        if (hit >= 0) {
            if (!SelectionContains(s, hit))
                SelectEventEx(s, hit, p.events, false);
            else
                s.selectedEvent = hit;
            ImGui::OpenPopup("##tlEventCtx");
        }
    }
    if (DrawEventContextMenu("##tlEventCtx")) f.layersDrawn = std::min(f.layersDrawn, int32_t(p.layers.size()));

    const bool held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    s.timelineDragging = false;
    s.timelineEdgeDragEvent = -1;
    if (held && s.moveArmed && s.resizeEvent < 0) {
        const int32_t g = s.selectedEvent;
        bool linked = false;
        for (int32_t i : s.selection) linked = linked || (i >= 0 && i < n && p.events[i].sceneLink >= 0);
        if (!s.moveStarted && std::fabs(m.x - f.TimeToX(s.dragClickTime)) > 3) {
            s.moveStarted = true;
            // A drag that cannot move says why, once per drag.
            if (linked) SetStatusMessage(kSceneLinkedMoveText, 3.0f);
            else if (!f.editable && exportState.exporting.load()) SetStatusMessage(kEditingResumesText, 3.0f);
        }
        if (!linked && s.moveStarted && g >= 0 && g < n && f.editable) {
            s.timelineDragging = true;
            if (!s.moveUndoPushed) {
                PushUndo();
                s.moveUndoPushed = true;
                movedParts.valid = false;
            }
            const float newTime = std::round((mt - s.moveGrabOffset) * f.fps) / f.fps;
            float delta = newTime - p.events[g].time;
            float lo = 1e30f, hi = -1e30f;
            for (int32_t i : s.selection)
                if (i >= 0 && i < n) {
                    lo = std::min(lo, p.events[i].time);
                    hi = std::max(hi, p.events[i].time);
                }
            delta = std::clamp(delta, -lo, std::max(-lo, p.totalDuration - hi));
            // Layers change only in a frame that holds the layers lock.
            std::unique_lock<std::recursive_mutex> lock(p.layersLock, std::try_to_lock);
            if (std::fabs(delta) > 0.0001f && lock.owns_lock()) {
                MoveSelection(p, s, delta);
                s.moveRepackPending = true;
                TimelineSeek(p.events[g].time);
            }
        }
    }
    if (s.timelineDragging) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (held && s.resizeEvent >= 0 && s.resizeEvent < n && f.editable) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        Event& e = p.events[s.resizeEvent];
        s.timelineDragging = true;
        s.timelineEdgeDragEvent = s.resizeEvent;
        if (e.sceneLink < 0) {
            ResizeEvent(e, mt, f.fps);
            TimelineSeek(SpanEnd(e));
        }
    }
    if (held && s.boxSelecting) {
        s.boxX1 = m.x;
        s.boxY1 = m.y;
    }
    if (s.boxSelecting && !s.boxInBusLanes && std::fabs(s.boxX1 - s.boxX0) > 3) {
        const ImVec2 a(std::min(s.boxX0, s.boxX1), top), b(std::max(s.boxX0, s.boxX1), top + laneH);
        dl->AddRectFilled(a, b, SlotColor(TimelineSlot::Selection, 20));
        dl->AddRect(a, b, SlotColor(TimelineSlot::Selection, 80));
    }
    if (!held) {
        if (s.boxSelecting && !s.boxInBusLanes) {
            s.boxSelecting = false;
            if (std::fabs(s.boxX1 - s.boxX0) <= 5) {
                s.selection.clear();
                s.selectedEvent = -1;
            } else {
                const float t0 = f.XToTime(std::min(s.boxX0, s.boxX1)), t1 = f.XToTime(std::max(s.boxX0, s.boxX1));
                s.selection.clear();
                for (int32_t i = 0; i < n; ++i)
                    if (SpanEnd(p.events[i]) >= t0 && SpanStart(p.events[i]) <= t1) s.selection.insert(i);
                if (!io.KeyAlt) ExpandSelectionToFolders(s, p.events);
                s.selectedEvent = s.selection.empty() ? -1 : *s.selection.begin();
            }
            s.selectionChanged = true;
        }
        s.resizeEvent = -1;
        s.moveArmed = false;
        s.moveStarted = false;
        s.moveUndoPushed = false;
        if (s.moveRepackPending) {
            s.moveRepackPending = false;
            RepackAllTracks(p);
        }
    }
}
