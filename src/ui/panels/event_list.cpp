/*
 * Draws the scrolling event list of the pane and applies what the user does to its rows.
 * DrawEventList walks the groups in order, letting RowCuller replace rows outside the visible band
 * with empty height and DrawEventRow draw the others. Clicks go through ClickEventRow, which
 * changes the selection and then refits the draw mode view; drags end in MoveSelectionToFolder,
 * which works on the whole selection. Groups and rows carry indices into activeProject.events, so
 * drawing stops for the frame as soon as a header or row reports that the events changed. The
 * selectionChanged flag asks for a scroll to the primary event and lasts until that row is drawn.
 */
#include "ui/panels/event_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "base/timecode.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "ui/panels/event_list_folders.h"
#include "ui/panels/events_tab.h"
#include "ui/panels/layer_rows.h"
#include "ui/panels/list_pane_icons.h"
#include "ui/panels/style_scopes.h"
#include "ui/timeline/event_context_menu.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_colors.h"

namespace {

// A glyph at a size, centred vertically on cy, left edge at x; returns its width.
float DrawGlyph(ImDrawList* dl, const char* glyph, float size, float x, float cy, ImU32 color)
{
    // The extent is measured at the requested size, not the current font size, so centring holds
    // for the scaled icons. A glyph 12 high with cy at 50 starts at 44.
    ImFont* font = ImGui::GetFont();
    const ImVec2 ext = font->CalcTextSizeA(size, FLT_MAX, 0.0f, glyph);
    dl->AddText(font, size, ImVec2(x, cy - ext.y * 0.5f), color, glyph);
    return ext.x;
}

// EventsChanged means the indices held by the caller may no longer fit the event list, so it must
// draw no further rows from them.
enum class RowResult { Drawn, EventsChanged };

// Number of layers of event e, 0 when there is no entry for it. The cast to size_t turns a
// negative e into a huge value, so one comparison rejects both ends of the range.
int32_t LayerCountOf(const AppState& s, int32_t e)
{
    return size_t(e) < s.eventLayerCounts.size() ? s.eventLayerCounts[size_t(e)] : 0;
}

// Rows outside the visible band only reserve their height; a run of them becomes one dummy item,
// so a long list costs little more than the rows on screen.
struct RowCuller {
    // The band and the cursor use the same coordinates, measured from the top of the scrolled
    // content; spacing is the gap Dear ImGui puts after each item.
    float bandTop = 0, bandBottom = 0, width = 0, spacing = 0;
    float pending = 0;  // height of the skipped rows not yet reserved
    float cursorY = -1;  // the cursor's y while rows are skipped (it stays put), -1 when unknown

    // True when the row at the cursor (after the pending height) is skipped.
    bool Skip(const EventListMetrics& m, int32_t e)
    {
        const AppState& s = appState;
        const bool expanded = e == s.expandedEvent;
        // The height has to be known without drawing the row. With a 32 high row, 22 high layers
        // and three of them, an expanded event takes 32 + 3 * (22 + 38) = 212. If this differs
        // from what the layer rows really take, the list shifts as the event enters or leaves the
        // band.
        const float full = m.rowHeight + (expanded ? (m.layerHeight + 38.0f) * float(LayerCountOf(s, e)) : 0.0f);
        if (cursorY < 0) cursorY = ImGui::GetCursorPosY();
        const float top = cursorY + pending;
        // The primary event is drawn even when off screen, because only DrawEventRow can scroll to
        // it and clear the flag.
        const bool revealing = s.selectionChanged && e == s.selectedEvent && SelectionContains(s, e);
        if ((top + full >= bandTop && top <= bandBottom) || revealing) {
            cursorY = -1;  // the row is drawn and moves the cursor
            return false;
        }
        // Each skipped row would have been followed by its own gap and item spacing, so both are
        // added here.
        pending += full + m.rowGap + spacing;
        return true;
    }
    // Must run before anything else is drawn at the cursor, or that item would land where the
    // skipped rows began.
    void Flush()
    {
        cursorY = -1;
        if (pending <= 0) return;
        // Dear ImGui adds one spacing after the dummy itself, so one is taken off. Ten skipped
        // rows of 32 with gap 2 and spacing 4 make 380 pending: a dummy of 376 plus 4.
        ImGui::Dummy(ImVec2(width, std::max(pending - spacing, 0.0f)));
        pending = 0;
    }
};

// Draws one row and handles its input. The selected look is taken before the click is handled, so
// a new selection shows in the highlight from the next frame, while expanding takes effect in this
// one.
RowResult DrawEventRow(ImDrawList* dl, int32_t e, const EventListMetrics& m)
{
    AppState& s = appState;
    Project& p = activeProject;
    const Event& ev = p.events[size_t(e)];
    const bool selected = SelectionContains(s, e);
    const int32_t layerCount = LayerCountOf(s, e);

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x = origin.x, y = origin.y, W = m.width, h = m.rowHeight;
    if (selected) {
        dl->AddRectFilled(ImVec2(x, y), ImVec2(x + W, y + h), themePalette.WithAlpha(Theme::accent, 45), 5.0f);
        dl->AddRect(ImVec2(x + 1, y + 1), ImVec2(x + W - 1, y + h - 1), themePalette.WithAlpha(Theme::accent, 220), 5.0f,
                    ImDrawFlags_None, 1.4f);
    } else {
        // Unselected rows fade further while something is selected, so the selection stands out.
        dl->AddRectFilled(ImVec2(x, y), ImVec2(x + W, y + h),
                          themePalette.WithAlpha(Theme::controlBg, s.selection.empty() ? 100 : 50), 5.0f);
    }

    ImGui::PushID(e);
    // A click counts on release over the row, so dragging a multi-selection keeps it.
    const bool clicked = ImGui::InvisibleButton("##row", ImVec2(W, h));
    const bool hovered = ImGui::IsItemHovered();
    const ImGuiIO& io = ImGui::GetIO();
    // One button covers the whole row, and the pointer position decides whether a click meant the
    // menu. In a row 300 wide with an 18 wide zone, the menu starts 282 from the left edge.
    const bool inMenu = hovered && io.MousePos.x >= x + W - m.menuZone;
    const bool alt = io.KeyAlt;
    // Menu and drag act on the selection. A row already in it leaves a multi-selection intact; any
    // other row becomes selected first.
    auto selectUnlessSelected = [&] {
        if (!SelectionContains(s, e)) SelectEventEx(s, e, p.events, alt);
    };
    // A selection made on this row leaves the list where it is: the row is under the pointer, and
    // scrolling it to the middle would put another row there for the next click.
    const bool selectedHere = clicked || ImGui::IsItemClicked(ImGuiMouseButton_Right) || ImGui::IsItemActive();
    if (clicked) {
        if (inMenu) {
            selectUnlessSelected();
            ImGui::OpenPopup("##eventCtx");
        } else {
            ClickEventRow(s, p, e, io.KeyShift, io.KeyCtrl, alt);
        }
    }
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        selectUnlessSelected();
        ImGui::SetDragDropPayload(kEventToFolderPayload, &e, sizeof e);
        const int n = int(s.selection.size());
        ImGui::Text("Move %d event%s", n, n > 1 ? "s" : "");
        ImGui::EndDragDropSource();
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
        selectUnlessSelected();
        ImGui::OpenPopup("##eventCtx");
    }
    // ev refers into p.events, so once the menu has changed the list the row must end before ev is
    // read again. The early returns still pop the id.
    if (DrawEventContextMenu("##eventCtx")) {
        ImGui::PopID();
        return RowResult::EventsChanged;
    }
    if (size_t(e) >= p.events.size()) {  // a stale index after the menu: stop like a deletion
        ImGui::PopID();
        return RowResult::EventsChanged;
    }

    // Content.
    ImFont* font = ImGui::GetFont();
    const float fs = ImGui::GetFontSize();
    const float ownSize = font->LegacySize;
    const float cy = y + h * 0.5f;
    const float x0 = x + 6.0f;
    const bool expanded = e == s.expandedEvent;
    if (layerCount > 0) {
        const char* caret = expanded ? "\xEF\x83\x97" : "\xEF\x83\x9A";
        const float size = 0.85f * fs;
        const ImVec2 ext = font->CalcTextSizeA(size, FLT_MAX, 0.0f, caret);
        dl->AddText(font, size, ImVec2(x0 + 4 - ext.x * 0.5f, cy - ext.y * 0.5f),
                    themePalette.WithAlpha(Theme::textDisabled, expanded ? 120 : 90), caret);
    }
    const float x1 = x0 + 10.0f + m.pad;
    // A scene link decides the colour ahead of the lock, while the glyph itself follows only the
    // lock.
    const ImU32 lockColor = ev.sceneLink >= 0 ? themePalette.WithAlpha(Theme::sceneLinked, 160)
                            : ev.locked       ? themePalette.WithAlpha(Theme::accent, 140)
                                              : themePalette.WithAlpha(Theme::textDisabled, 50);
    DrawGlyph(dl, ev.locked ? "\xEF\x80\xA3" : "\xEF\x82\x9C", 0.7f * ownSize, x1, cy, lockColor);
    const float x2 = x1 + m.iconSlot + m.pad;
    DrawGlyph(dl, ShapeIcon(ev.shape), 0.85f * ownSize, x2, cy, KindColor(std::clamp(ev.shape, 0, 6), ev.muted ? 50 : 200));

    const float xn = x2 + m.shapeSlot + m.pad;
    const float lg = std::max(0.08f * m.fontSize, 1.0f);
    // The two text lines and their gap are centred as one block. With text 14 high and a metrics
    // font size of 16, the gap is 1.28 and the row 32, so the lines start 1.36 and 16.64 below the
    // top.
    const float line1 = y + (h - (2 * fs + lg)) * 0.5f;
    const float line2 = line1 + fs + lg;
    const char* name = EventDisplayName(p, ev);
    const ImU32 nameColor = ev.muted ? themePalette.WithAlpha(Theme::textDisabled, 80)
                            : selected ? themePalette[Theme::text]
                                       : themePalette.WithAlpha(Theme::text, 170);
    dl->AddText(ImVec2(xn, line1), nameColor, name);
    // tx is the running right edge of the first line; each badge drawn moves it on, so absent
    // badges leave no hole.
    float tx = xn + ImGui::CalcTextSize(name).x + 4.0f;
    if (ev.hero)
        tx += DrawGlyph(dl, "\xEF\x98\xA1", 0.7f * ownSize, tx, line1 + fs * 0.5f,
                        ev.muted ? themePalette.WithAlpha(Theme::heroColor, 70) : themePalette[Theme::heroColor]) +
              5.0f;
    if (ev.sceneFill && ev.presetName[0] == 0) {
        dl->AddText(ImVec2(tx, line1), themePalette.WithAlpha(Theme::textDisabled, 100), "(no sound)");
        tx += ImGui::CalcTextSize("(no sound)").x + 4.0f;
    }
    if (ev.muted) dl->AddText(ImVec2(tx, line1), themePalette.WithAlpha(Theme::textDisabled, 80), LP_ICON_MUTED);

    char tc[96];
    const double fps = p.fps > 0.0f ? p.fps : 25.0;
    // The project start is added to the event time, so a start of 3600 s and an event at 12.5 s
    // show 3612.5 s as timecode. Sums below zero show as zero.
    FormatSecondsAsTimecode(std::max(double(p.startTC) + ev.time, 0.0), fps, p.dropFrame != 0, tc, sizeof tc);
    dl->AddText(ImVec2(xn, line2), themePalette[Theme::textDisabled], tc);
    const int32_t swatches = size_t(e) < s.eventWeightQuantileCounts.size() ? s.eventWeightQuantileCounts[size_t(e)] : 0;
    if (swatches > 0 && size_t(e) < s.eventWeightQuantiles.size()) {
        const float side = 0.55f * fs;
        float sx = xn + ImGui::CalcTextSize(tc).x + 6.0f;
        const float sy = line2 + (fs - side) * 0.5f;
        // Swatches that would reach into the last 18 pixels of the row are dropped, which keeps
        // them off the menu glyph.
        for (int32_t k = 0; k < swatches && sx + side < x + W - 18.0f; ++k) {
            dl->AddRectFilled(ImVec2(sx, sy), ImVec2(sx + side, sy + side),
                              HeatColor(s.eventWeightQuantiles[size_t(e)][size_t(k)]), 1.5f);
            sx += side + 1.0f;
        }
    }
    const float glyphW = ImGui::CalcTextSize(LP_ICON_MENU).x;
    const ImU32 menuColor = inMenu    ? themePalette.WithAlpha(Theme::text, 200)
                            : hovered ? themePalette.WithAlpha(Theme::textDisabled, 100)
                                      : themePalette.WithAlpha(Theme::textDisabled, 40);
    dl->AddText(ImVec2(x + W - (m.menuZone + glyphW) * 0.5f, y + (h - m.fontSize) * 0.5f), menuColor, LP_ICON_MENU);

    // Membership is tested again because the click above may have changed the selection. The
    // request is used up even when no scrolling is needed.
    if (SelectionContains(s, e) && s.selectionChanged && e == s.selectedEvent) {
        if (!selectedHere) ImGui::SetScrollHereY(0.5f);
        s.selectionChanged = false;
    }
    ImGui::PopID();
    // The cursor is set from the row's origin, whatever the button left behind. The dummy that
    // follows is needed for Dear ImGui to count the new position in the content height.
    ImGui::SetCursorScreenPos(ImVec2(x, y + h + m.rowGap));
    if (e == s.expandedEvent) {
        DrawLayerRows(e, m);
        ImGui::Dummy(ImVec2(0, 2));
    } else {
        ImGui::Dummy(ImVec2(0, 1));
    }
    return RowResult::Drawn;
}

}  // namespace

// Sizes grow with the font but have a floor, so small fonts keep clickable rows. At F = 16 the row
// is 32, the layer 22 (floor, over 20.8), the gap 2 and the menu zone 18; at F = 20 they are 40,
// 26, 2.4 and 22.
EventListMetrics MakeEventListMetrics(float F, float width)
{
    EventListMetrics m;
    m.fontSize = F;
    m.rowHeight = std::max(2.0f * F, 32.0f);
    m.headerHeight = 0.85f * m.rowHeight;
    m.layerHeight = std::max(1.3f * F, 22.0f);
    m.rowGap = std::max(0.12f * F, 2.0f);
    m.width = width;
    m.pad = std::max(0.25f * F, 4.0f);
    m.iconSlot = std::max(0.6f * F, 10.0f);
    m.shapeSlot = std::max(0.9f * F, 14.0f);
    m.menuZone = std::max(1.1f * F, 18.0f);
    return m;
}

// Refits the view to the selection while draw mode is on with a saved view. A primary event of
// shape Spot or Clip ends draw mode instead.
void ReframeDrawModeView(AppState& s, const Project& p)
{
    if (!s.drawMode || !s.drawViewSaved || s.selection.empty()) return;
    const int32_t primary = s.selectedEvent;
    const bool validPrimary = primary >= 0 && primary < int32_t(p.events.size());
    if (validPrimary && (p.events[size_t(primary)].shape == ShapeType_Spot ||
                         p.events[size_t(primary)].shape == ShapeType_Clip)) {
        LeaveDrawMode(s);
        return;
    }
    // The inverted start values let the first valid event set both ends. If every index is out of
    // range, hi stays below lo and the view is left alone.
    float lo = 1e9f, hi = -1e9f;
    for (int32_t i : s.selection) {
        if (i < 0 || i >= int32_t(p.events.size())) continue;
        const Event& ev = p.events[size_t(i)];
        lo = std::min(lo, ev.time - ev.syncOffset);
        hi = std::max(hi, ev.time - ev.syncOffset + ev.duration);
    }
    s.drawRangeStart = lo;
    s.drawRangeEnd = hi;
    if (hi > lo) {
        // An event at 10 with sync offset 2 and duration 4 spans 8 to 12, giving a view from 7.8
        // with length 4.4. The inner max keeps the upper bound of the clamp from falling below
        // 0.5, which std::clamp requires.
        const float span = hi - lo;
        s.viewStart = std::max(lo - 0.05f * span, 0.0f);
        s.viewLength = std::clamp(1.1f * span, 0.5f, std::max(p.totalDuration, 0.5f));
    }
}

// Shift wins over Ctrl. A plain click on the only selected row toggles its layers; inside a
// multi-selection it selects through SelectEventEx instead.
void ClickEventRow(AppState& s, const Project& p, int32_t e, bool shift, bool ctrl, bool alt)
{
    if (shift) {
        SelectEventRange(s, e, s.eventListOrder);
    } else if (ctrl) {
        SelectionAdd(s, e);
    } else if (SelectionContains(s, e) && s.selection.size() == 1) {
        s.expandedEvent = s.expandedEvent == e ? -1 : e;
    } else {
        SelectEventEx(s, e, p.events, alt);
    }
    // Runs after the selection is final, since the view is computed from it.
    ReframeDrawModeView(s, p);
    if (s.auditionLayer >= 0) StopLayerAudition();
}

void MoveSelectionToFolder(AppState& s, Project& p, const char* folder)
{
    // The undo step comes before the writes so that it captures the old folders.
    PushUndo();
    for (int32_t i : s.selection)
        if (i >= 0 && i < int32_t(p.events.size())) CopyUtf8ToFixed(p.events[size_t(i)].folder, folder);
    s.dirty = true;
}

void DrawEventList(ImDrawList* /*paneDrawList*/, const UILayout& layout, const std::vector<EventListGroup>& groups,
                   float contentWidth, float paneHeight)
{
    AppState& s = appState;
    // A request to show the selection (after a bounce, for one) reveals the primary event.
    if (s.scrollEventListToSelection) {
        s.selectionChanged = true;
        s.scrollEventListToSelection = false;
    }
    ImGui::SetCursorPos(ImVec2(8, ImGui::GetCursorPosY() + 4));
    // Leaves 8 below the list: in a pane 600 high with the cursor now at 100, the list gets 492.
    const float listHeight = paneHeight - ImGui::GetCursorPosY() - 8;
    ImGui::BeginChild("##evscroll", ImVec2(contentWidth, listHeight), ImGuiChildFlags_None, ImGuiWindowFlags_None);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    {
        FontScope font(PopupFont());
        // Measured inside the child window, so the width already leaves out a visible scrollbar.
        const EventListMetrics m = MakeEventListMetrics(layout.fontSize, ImGui::GetContentRegionAvail().x);
        const float scroll = ImGui::GetScrollY();
        RowCuller culler;
        // The 20 pixel margin on both sides draws rows slightly before they scroll into view.
        culler.bandTop = scroll - 20.0f;
        culler.bandBottom = scroll + ImGui::GetWindowHeight() + 20.0f;
        culler.width = m.width;
        culler.spacing = ImGui::GetStyle().ItemSpacing.y;
        bool stopped = false;
        const auto& events = activeProject.events;
        for (size_t gi = 0; gi < groups.size() && !stopped; ++gi) {
            const EventListGroup& group = groups[gi];
            bool showEvents = true;
            if (!group.name.empty()) {
                culler.Flush();
                // The group index is part of the id here and around each row, so equal event
                // indices in different groups would not clash.
                ImGui::PushID(int(gi));
                const FolderHeaderResult r = DrawFolderHeader(group, m);
                ImGui::PopID();
                if (r == FolderHeaderResult::EventsChanged) stopped = true;
                showEvents = r == FolderHeaderResult::Open;
            }
            for (size_t k = 0; showEvents && !stopped && k < group.events.size(); ++k) {
                const int32_t e = group.events[k];
                if (e < 0 || e >= int32_t(events.size())) continue;
                if (culler.Skip(m, e)) continue;
                culler.Flush();
                ImGui::PushID(int(gi));
                if (DrawEventRow(dl, e, m) == RowResult::EventsChanged) stopped = true;
                ImGui::PopID();
            }
        }
        // Reserves the skipped tail, without which the scroll range would end at the last drawn
        // row; it must also precede the measuring of the room left.
        culler.Flush();
        if (!stopped) {
            const float room = ImGui::GetContentRegionAvail().y;
            // The drop target fills the space under the rows and keeps at least 30 when the list
            // is full, so it can still be reached by scrolling to the end.
            ImGui::InvisibleButton("##dropzone", ImVec2(std::max(m.width, 1.0f), std::max(room, 30.0f)));
            if (ImGui::BeginDragDropTarget()) {
                // The payload's index is not read: the drag source has already made sure that the
                // dragged row belongs to the selection.
                if (ImGui::AcceptDragDropPayload(kEventToFolderPayload)) MoveSelectionToFolder(s, activeProject, "");
                ImGui::EndDragDropTarget();
            }
        }
    }
    // Dear ImGui requires this call whatever BeginChild returned.
    ImGui::EndChild();
}
