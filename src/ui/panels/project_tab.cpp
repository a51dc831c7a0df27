/*
 * Draws the project tab in immediate mode: each frame the widgets read the active project, and an
 * edit is written straight back to it. DrawProjectTab sets up the panel and hands over to
 * DrawProjectSettings, which runs the bus list, the timeline fields, the description and the scale
 * pickers in turn. Most edits mark the app state dirty, and those that alter the mix also ask for
 * a relayout or a cache rebuild. Bus rows only record drags, duplicates and removals in a
 * per-frame record, and the list itself is changed after the last row is drawn.
 */
#include "ui/panels/project_tab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/busy_work.h"
#include "base/text_utils.h"
#include "base/timecode.h"
#include "imgui_internal.h"
#include "audio/audio_device_manager.h"
#include "session/voice_management.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "build/musical_scales.h"
#include "export/delivery_preview.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "picture/video_player.h"
#include "render/render_job.h"
#include "ui/panels/bus_list_ops.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/saved_layouts.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"
#include "ui/timeline/timeline_colors.h"

namespace {

// What the rows of one frame record for the list operations after them.
struct BusRowFrame {
    // Screen y of each row, indexed by display position rather than by bus index.
    float rowTop[kMaxBusses] = {};
    float rowBottom[kMaxBusses] = {};
    // Display position of the row whose grip is held this frame, or -1.
    int heldGrip = -1;
    // Unlike heldGrip, this and removeIndex are bus indices, and -1 means nothing was asked for.
    int duplicateIndex = -1;
    int removeIndex = -1;
    // Whether a drag was already running when the frame began. The frame in which the grip is let
    // go still has it set, which is how the drop is noticed.
    bool dragAtStart = false;
};

// Kept between frames: the display position being dragged, or -1 when there is no drag.
int dragSourcePosition = -1;
// Bus index whose name is being edited, or -1; a single index means one rename at a time.
int renamingBus = -1;
char busRenameBuffer[32] = {};
// One-shot request, set by the double click and used up by the next frame that draws the field.
bool busRenameFocus = false;
bool busRenameSelectAll = false;

void SectionHeading(const char* text)
{
    ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", text);
    ImGui::Dummy(ImVec2(0, 4));
}

void DrawNormalizeSwitch(float frameHeight)
{
    Project& project = activeProject;
    // Box, label and a 6 px gap. Adding 0.99999 before the cast rounds the text width up to whole
    // pixels, so 61.2 becomes 62.
    const float width = frameHeight + (float)(int)(ImGui::CalcTextSize("Normalize").x + 0.99999f) + 6;
    ImGui::SameLine();
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    // Right-aligned with a 4 px margin, but never moved left of the cursor, so a narrow panel
    // cannot push it over the button before it.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - 4 - width));
    bool on = project.normalizeLUFS != 0;
    if (ImGui::Checkbox("Normalize##s", &on)) {
        project.normalizeLUFS = on ? 1 : 0;
        // The live engine holds its own copy of the switch, so it is updated along with the
        // project.
        liveMixEngine.normaliseToTargets = project.normalizeLUFS;
        appState.dirty = true;  // the switch is saved with the project
        if (!project.layers.empty()) RelayoutAfterEdit();
    }
}

constexpr const char* kFormatNames[4] = {"mono", "stereo", "5.1", "7.1"};

// The expanded row's body: one line per declared track group, "+ Track Group" and the chips of
// the shapes homed on this bus.
void DrawBusBody(int b, float indentX)
{
    TrackLayout& layout = activeProject.trackLayout;
    Bus& bus = layout.busses[b];
    // A zero or negative offset falls back to the style's indent. The same value goes to Unindent
    // at the end, which keeps the two balanced.
    const float indent = indentX > 0 ? indentX : ImGui::GetStyle().IndentSpacing;
    ImGui::Indent(indent);
    // Collects every finished edit of this body, so that one relayout at the end serves them all.
    bool changed = false;
    // Removal waits until the loop is over, because shifting the array inside it would make the
    // loop skip a group.
    int removeGroup = -1;
    const float h = ImGui::GetFrameHeight();
    for (int j = 0; j < bus.trackGroupCount && j < kMaxBusTrackGroups; ++j) {
        BusTrackGroup& group = bus.trackGroups[j];
        // The widgets of each group share their labels, and the pushed index keeps their ImGui ids
        // apart.
        ImGui::PushID(j);
        ImGui::SetNextItemWidth(44);
        int n = group.n;
        if (ImGui::DragInt("##n", &n, 0.1f, 1, 32, "%d", ImGuiSliderFlags_AlwaysClamp)) group.n = std::clamp(n, 1, 32);
        // Taken once, when the field becomes active, so a whole drag is a single undo step. The
        // value follows the mouse live, while the relayout waits for the release.
        if (ImGui::IsItemActivated()) PushUndo();
        if (ImGui::IsItemDeactivatedAfterEdit()) changed = true;
        ImGui::SameLine(0, 6);
        ImGui::SetNextItemWidth(84);
        PushComboStyle();
        // The clamp protects the name lookup only; the stored format changes just when an entry is
        // picked.
        if (ImGui::BeginCombo("##fmt", kFormatNames[std::clamp(group.fmt, 0, 3)])) {
            for (int f = 0; f < 4; ++f)
                if (ImGui::Selectable(kFormatNames[f], f == group.fmt)) {
                    PushUndo();
                    group.fmt = f;
                    changed = true;
                }
            ImGui::EndCombo();
        }
        PopComboStyle();
        ImGui::SameLine(0, 6);
        ImGui::SetNextItemWidth(7 * ImGui::GetFontSize());
        // Typing marks the project dirty at once, but the relayout waits until the field is left.
        if (ImGui::InputTextWithHint("##lbl", "name", group.label, sizeof group.label)) appState.dirty = true;
        if (ImGui::IsItemActivated()) PushUndo();
        if (ImGui::IsItemDeactivatedAfterEdit()) changed = true;
        ImGui::SameLine(0, 6);
        if (ImGui::Button("\xC3\x97##rmslot", ImVec2(h, h))) removeGroup = j;
        ImGui::PopID();
    }
    if (removeGroup >= 0) {
        PushUndo();
        // Closes the gap and resets the freed slot: removing index 1 from A, B, C leaves A, C and
        // an empty third slot, with a count of 2.
        for (int j = removeGroup; j + 1 < bus.trackGroupCount; ++j) bus.trackGroups[j] = bus.trackGroups[j + 1];
        bus.trackGroups[--bus.trackGroupCount] = BusTrackGroup();
        changed = true;
    }
    if (bus.trackGroupCount < kMaxBusTrackGroups && ImGui::Button("+ Track Group")) {
        PushUndo();
        // placeholder
        bus.trackGroups[bus.trackGroupCount] =
            bus.trackGroupCount > 0 ? bus.trackGroups[bus.trackGroupCount - 1] : BusTrackGroup();
        ++bus.trackGroupCount;
        changed = true;
    }
    ImGui::TextUnformatted("Homes:");
    for (int k = 0; k < 7; ++k) {
        if (k == 4) continue;  // Scatter has no home of its own
        // Homes are stored as bus ids, so the index has to be looked up. If no bus carries the id
        // it stays -1 and the shape gets no chip on this row.
        int home = -1;
        for (int i = 0; i < layout.busCount; ++i)
            if (layout.busses[i].busId == layout.shapeHome[k]) {
                home = i;
                break;
            }
        if (home != b) continue;
        ImGui::SameLine(0, 6);
        // The offset keeps the chip ids clear of the small group indices pushed above.
        ImGui::PushID(2000 + k);
        if (ImGui::SmallButton(ShapeTypeNames[k])) ImGui::OpenPopup("##homepick");
        // Pushed whether or not the popup is open, so the matching pop stands outside the
        // BeginPopup block.
        const bool fontPushed = PushPopupStyle();
        if (ImGui::BeginPopup("##homepick")) {
            for (int p = 0; p < layout.busCount; ++p) {
                // Lists the buses in display order, as the rows show them, and turns each position
                // into a bus index.
                const int other = BusAtOrderPosition(layout, p);
                ImGui::PushID(p);
                if (ImGui::MenuItem(layout.busses[other].name, nullptr, other == b) && other != b) {
                    PushUndo();
                    layout.shapeHome[k] = layout.busses[other].busId;
                    changed = true;
                }
                ImGui::PopID();
            }
            ImGui::EndPopup();
        }
        PopPopupStyle(fontPushed);
        ImGui::PopID();
    }
    // Runs after all widgets of the body, so the relayout sees the finished group list and homes.
    if (changed) {
        appState.dirty = true;
        RelayoutAfterEdit();
    }
    ImGui::Unindent(indent);
}

// A transparent face that lights up in the text colour on hover and press (arrow and menu).
void PushGhostButtonColours()
{
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, themePalette.WithAlpha(Theme::text, 0x1E));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, themePalette.WithAlpha(Theme::text, 0x37));
}

}  // namespace

// Draws a square handle of side h with two short lines across it. At h = 20 the lines lie 1.7 px
// above and below the centre and reach 4.8 px to each side. Held is tested before hovered, because
// a held grip is usually hovered as well.
void DrawBusGrip(ImDrawList* draw, ImVec2 min, float h, ImU32 busColour, bool held, bool hovered)
{
    const int fill = held ? 0xD2 : hovered ? 0xFF : 0xEB;
    draw->AddRectFilled(min, ImVec2(min.x + h, min.y + h), WithAlpha(busColour, fill), 4.0f);
    const float cx = min.x + h * 0.5f, cy = min.y + h * 0.5f;
    const ImU32 line = IM_COL32(255, 255, 255, held || hovered ? 0xFF : 0xBE);
    for (float dy : {-0.085f * h, 0.085f * h})
        draw->AddLine(ImVec2(cx - 0.24f * h, cy + dy), ImVec2(cx + 0.24f * h, cy + dy), line, 1.7f);
}

namespace {

// One bus row's first line: grip, arrow, name, summary, loudness target and the row menu, in an
// outline of the bus's colour.
void DrawBusRow(int position, int busIndex, BusRowFrame& frame, float contentWidth, float rowWidth, float frameHeight)
{
    TrackLayout& layout = activeProject.trackLayout;
    Bus& bus = layout.busses[busIndex];
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Ids follow the bus index and not the display position, so the widget state of a row is tied
    // to its bus slot.
    ImGui::PushID(busIndex);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float left = top.x, right = left + rowWidth;
    frame.rowTop[position] = top.y;
    const ImU32 busColour = LaneColor(bus.colorIdx);
    // Fixes the vertical spacing inside the row; it is popped before the outline is drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));

    const float h = frameHeight;
    ImGui::SetCursorScreenPos(ImVec2(left + 9, top.y + 6));
    // The button comes before the drawing because the grip's look depends on the held and hovered
    // state it yields.
    ImGui::InvisibleButton("##grip", ImVec2(h, h));
    const bool held = ImGui::IsItemActive();
    // Without this flag a grip would not count as hovered while another item, such as another
    // row's grip, is active.
    const bool gripHovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (held) frame.heldGrip = position;
    if (gripHovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        if (!frame.dragAtStart) ShowStyledTooltip("Reorder");
    }
    DrawBusGrip(draw, ImGui::GetItemRectMin(), h, busColour, held, gripHovered);
    ImGui::SameLine(0, 6);
    // The open state lives in the window's ImGui storage and not in the project. A key not yet
    // stored reads as false, so rows start folded.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID expandedKey = ImGui::GetID("open");
    const bool expanded = storage->GetBool(expandedKey, false);
    const float arrowX = ImGui::GetCursorPosX();
    PushGhostButtonColours();
    if (ImGui::ArrowButtonEx("##ar", expanded ? ImGuiDir_Down : ImGuiDir_Right, ImVec2(h, h)))
        storage->SetBool(expandedKey, !expanded);
    ImGui::PopStyleColor(3);
    ImGui::SameLine(0, 6);
    if (renamingBus != busIndex) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(bus.name);
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            renamingBus = busIndex;
            // The edit works on a copy, so the bus keeps its old name until the edit ends.
            CopyUtf8ToFixed(busRenameBuffer, sizeof busRenameBuffer, bus.name);
            busRenameFocus = true;
        }
    } else {
        // The focus call applies to the next widget, so it must come before the input field.
        // Clearing the flag stops it from taking the focus again in each later frame.
        if (busRenameFocus) {
            ImGui::SetKeyboardFocusHere();
            busRenameFocus = false;
            busRenameSelectAll = true;
        }
        ImGui::SetNextItemWidth(ProjectLabelWidth(contentWidth, ImGui::GetFontSize()) / 2);
        const bool enter = ImGui::InputText("##rn", busRenameBuffer, sizeof busRenameBuffer,
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackAlways,
                                            ClearAndSelectAllCallback, &busRenameSelectAll);
        // Enter and loss of focus both commit the buffer and end the rename.
        if (enter || ImGui::IsItemDeactivated()) {
            CopyUtf8ToFixed(bus.name, sizeof bus.name, busRenameBuffer);
            appState.dirty = true;
            renamingBus = -1;
        }
    }

    // Summary of the declared tracks and how the layers fit them, right-aligned before the
    // loudness field and the menu.
    const float rightEdge = ImGui::GetCursorStartPos().x + rowWidth;
    // Laid out from right to left in window coordinates. With a right edge of 400 and a frame
    // height of 20, the menu starts at 371, the loudness field at 295 and the summary ends at 285,
    // or at 361 when the loudness field is hidden.
    const float menuX = rightEdge - 9 - frameHeight;
    const bool normalize = activeProject.normalizeLUFS != 0;
    const float lufsX = menuX - 8 - 68;
    std::string summary, tooltip;
    if (bus.trackGroupCount > 0) RefreshDeliveryPreview();  // the row's counts are this frame's fit
    const BusDeliveryInfo fit = BusDeliverySummary(busIndex);
    BuildBusSummary(bus, fit, summary, tooltip);
    ImGui::SameLine(0, 10);
    const float x0 = ImGui::GetCursorPosX();
    const float R = (normalize ? lufsX : menuX) - 10;
    // Leaves at least 24 px for the text, however little room the name leaves.
    const std::string shown = CutTextToWidth(summary, std::max(24.0f, R - x0), kEllipsis);
    ImGui::SetCursorPosX(std::max(x0, R - ImGui::CalcTextSize(shown.c_str()).x));
    // The warning takes precedence over the fold colour when both apply, and neither is used on a
    // bus without declared tracks.
    const bool warn = fit.hasDeclaredTracks && fit.role3Count > 0;
    const bool folded = fit.hasDeclaredTracks && fit.compositeCount > 0;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(warn ? PaletteColor(Theme::warningText)
                            : folded ? PaletteColor(Theme::accent) : ImGui::GetStyleColorVec4(ImGuiCol_Text),
                       "%s", shown.c_str());
    // The hover and click tests refer to the last item, so nothing may be drawn between the
    // summary text and them.
    if (ImGui::IsItemHovered() && !tooltip.empty()) ShowStyledTooltip("%s", tooltip.c_str());
    // A click on a declaring bus's summary switches monitoring through the delivery.
    if (bus.trackGroupCount > 0 && ImGui::IsItemClicked(ImGuiMouseButton_Left))
        SetMonitorDelivery(!deliveryPreview.monitorDelivery, ImGui::GetTime());

    if (normalize) {
        ImGui::SameLine();
        ImGui::SetCursorPosX(lufsX);
        ImGui::SetNextItemWidth(68);
        ImGui::DragFloat("##lufs", &bus.targetLUFS, 0.5f, -60.0f, -6.0f, "%.0f LUFS", ImGuiSliderFlags_AlwaysClamp);
        // The drag changes the bus target live. The engine's copy, the dirty mark and the relayout
        // follow once, when the edit ends.
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            liveMixEngine.busTargetLufs[busIndex] = bus.targetLUFS;
            appState.dirty = true;  // the targets are saved with the project
            if (!activeProject.layers.empty()) RelayoutAfterEdit();
        }
    }

    const char* menuGlyph = "\xEF\x85\x81##ovf";  // U+F141
    ImGui::SameLine();
    // The menu keeps its column unless the items before it already reach further right.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), menuX));
    PushGhostButtonColours();
    if (ImGui::Button(menuGlyph, ImVec2(frameHeight, frameHeight))) ImGui::OpenPopup("##busovf");
    ImGui::PopStyleColor(3);
    {
        PopupScope popup;
        if (ImGui::BeginPopup("##busovf")) {
            // These entries only record the request, because changing the bus list here would
            // disturb the row loop that is still running. Duplicate is disabled when the list is
            // full, and Remove when one bus is left.
            if (ImGui::MenuItem("Duplicate", nullptr, false, layout.busCount < kMaxBusses)) frame.duplicateIndex = busIndex;
            if (ImGui::MenuItem("Remove", nullptr, false, layout.busCount > 1)) frame.removeIndex = busIndex;
            ImGui::EndPopup();
        }
    }
    // Reads the storage again, so a click on the arrow shows or hides the body in the same frame.
    // The offset lines the body up with the arrow.
    if (storage->GetBool(expandedKey, false)) DrawBusBody(busIndex, arrowX - ImGui::GetCursorPosX());
    ImGui::PopStyleVar();
    // Known only after the body is drawn, which is why the outline comes last; it encloses an
    // expanded body too.
    const float bottom = ImGui::GetCursorScreenPos().y;
    frame.rowBottom[position] = bottom;
    draw->AddRect(ImVec2(left + 3, top.y), ImVec2(right - 3, bottom), WithAlpha(busColour, 0xAA), 5.0f, 0, 1.4f);
    ImGui::SetCursorScreenPos(ImVec2(left + 3, bottom + 2));
    // With no vertical spacing the empty item adds no height, so the next row starts 2 px below
    // this outline.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    ImGui::Dummy(ImVec2(0, 0));  // the next row starts right there
    ImGui::PopStyleVar();
    ImGui::PopID();
}

// Draws the rows first, then works out the drop gap from their recorded edges, and applies list
// changes last. A drag is noted in its first frame, and the drop line appears from the next one.
void DrawTrackLayoutSection(float contentWidth, float frameHeight)
{
    TrackLayout& layout = activeProject.trackLayout;
    BusRowFrame frame;
    frame.dragAtStart = dragSourcePosition >= 0;
    // Keeps the row loop within the fixed arrays of the frame record.
    const int busCount = std::clamp(layout.busCount, 0, kMaxBusses);
    // The rows end at the content region's right edge, left of the scroll bar while the tab scrolls.
    const float rowWidth = ImGui::GetContentRegionAvail().x;
    const float left = ImGui::GetCursorScreenPos().x, right = left + rowWidth;
    for (int p = 0; p < busCount; ++p)
        DrawBusRow(p, BusAtOrderPosition(layout, p), frame, contentWidth, rowWidth, frameHeight);

    int target = -1;
    if (frame.dragAtStart && busCount > 0) {
        const float mouseY = ImGui::GetIO().MousePos.y;
        // The target is a gap number: 0 lies before the first row and busCount after the last. For
        // rows at 0-20, 22-42 and 44-64 with the mouse at 35, the middles 10 and 32 lie above it,
        // so the target is 2 and the line is drawn at 43.
        target = 0;
        for (int p = 0; p < busCount; ++p)
            if ((frame.rowTop[p] + frame.rowBottom[p]) * 0.5f < mouseY) target = p + 1;
        float y;
        if (target == 0)
            y = frame.rowTop[0] - 3;
        else if (target < busCount)
            y = (frame.rowBottom[target - 1] + frame.rowTop[target]) * 0.5f;
        else
            y = frame.rowBottom[busCount - 1] + 3;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(left + 3, y), ImVec2(right - 3, y), themePalette[Theme::accent], 2.5f);
    }
    if (layout.busCount < kMaxBusses && ImGui::Button("+ Add bus")) AddBus();

    if (frame.heldGrip >= 0) {
        dragSourcePosition = frame.heldGrip;
    } else {
        // No grip is held although a drag was running, so the mouse was released: the move happens
        // once, and the source is then cleared.
        if (frame.dragAtStart && target >= 0) MoveBusInDisplayOrder(dragSourcePosition, target);
        dragSourcePosition = -1;
    }
    // Runs after the rows and the drop, when nothing in this frame still uses the recorded
    // positions.
    if (frame.duplicateIndex >= 0) DuplicateBus(frame.duplicateIndex);
    if (frame.removeIndex >= 0) RemoveBus(frame.removeIndex);
}

// Each value array and its label array are matched by index, so entries must be added or moved in
// both.
constexpr int kSampleRates[5] = {44100, 48000, 88200, 96000, 192000};
constexpr const char* kSampleRateLabels[5] = {"44100 Hz", "48000 Hz", "88200 Hz", "96000 Hz", "192000 Hz"};
constexpr float kFrameRates[10] = {23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 48.0f, 50.0f, 59.94f, 60.0f, 120.0f};
constexpr const char* kFrameRateLabels[10] = {"23.976", "24", "25", "29.97", "30", "48", "50", "59.94", "60", "120"};
constexpr const char* kRootNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Indices into ScaleTypeNames: the list offers these types only, in this order.
constexpr int kOfferedScales[7] = {0, 1, 2, 10, 11, 12, 16};

float ProjectFps()
{
    // Zero, negative and NaN rates all fail the comparison and give 25, so callers can divide by
    // the result.
    return activeProject.fps > 0.0f ? activeProject.fps : 25.0f;
}

// A timecode field on a seconds value; returns true when a parsed edit changed it.
bool TimecodeField(const char* label, float& seconds, bool clampToOne, bool clampToZero)
{
    const double fps = ProjectFps();
    const bool drop = activeProject.dropFrame != 0;
    char buf[32];
    // Rebuilt from the stored seconds each frame. While the field is being edited, ImGui keeps its
    // own text, so half-typed input is not overwritten.
    FormatTimecode(SecondsToFrames(seconds, MakeTimecodeBase(fps, drop)), MakeTimecodeBase(fps, drop), buf, sizeof buf);
    if (!ImGui::InputText(label, buf, sizeof buf, ImGuiInputTextFlags_CallbackCharFilter, TimecodeCharFilter))
        return false;
    double parsed = 0.0;
    // Text that does not parse leaves the stored value and the dirty mark as they were.
    if (!TimecodeTextToSeconds(buf, fps, drop, &parsed)) return false;
    if (clampToOne) parsed = std::max(1.0, parsed);
    if (clampToZero) parsed = std::max(0.0, parsed);
    seconds = (float)parsed;
    appState.dirty = true;
    return true;
}

void DrawTimelineSection(float L)
{
    Project& project = activeProject;
    SectionHeading("Timeline");
    ImGui::PushItemWidth(L);

    // A rate that is not in the list is shown as 48000 Hz; the stored rate stays as it is until an
    // entry is picked.
    int rateIndex = 1;
    for (int i = 0; i < 5; ++i)
        if (kSampleRates[i] == appState.projectSampleRate) rateIndex = i;
    // A rate change under a render or an export would mix two rates in one result.
    ImGui::BeginDisabled(IsBusy());
    PushComboStyle();
    if (ImGui::BeginCombo("Sample Rate##s", kSampleRateLabels[rateIndex])) {
        for (int i = 0; i < 5; ++i) {
            // Selectable stands first in the condition so that each entry is drawn; picking the
            // current rate again changes nothing.
            if (!ImGui::Selectable(kSampleRateLabels[i], i == rateIndex) || kSampleRates[i] == appState.projectSampleRate)
                continue;
            appState.projectSampleRate = kSampleRates[i];
            sessionSampleRate.store((uint32_t)kSampleRates[i]);
            // The engine, its reverb and its limiter follow on the UI root's next frame, under the
            // engine mutex; the delivery preview was rendered at the old rate.
            ClearMixVoicesLocked();
            SetOutputSampleRate(audioDeviceManager, (uint32_t)kSampleRates[i]);
            appState.dirty = true;
            if (!project.layers.empty()) RebuildCacheAsync("Changing sample rate\xE2\x80\xA6", false);
        }
        ImGui::EndCombo();
    }
    PopComboStyle();
    ImGui::EndDisabled();

    int fpsIndex = 1;
    // The tolerance lets 29.97003 match 29.97, yet is far below the 0.024 between 23.976 and 24.
    // Without a match the box shows 24.
    for (int i = 9; i >= 0; --i)
        if (std::fabs(kFrameRates[i] - project.fps) <= 0.005f) fpsIndex = i;
    ImGui::BeginDisabled(videoPlayer.loaded);
    PushComboStyle();
    if (ImGui::BeginCombo("Framerate##s", kFrameRateLabels[fpsIndex])) {
        for (int i = 0; i < 10; ++i)
            if (ImGui::Selectable(kFrameRateLabels[i], i == fpsIndex)) ChangeProjectFrameRate(kFrameRates[i]);
        ImGui::EndCombo();
    }
    PopComboStyle();
    ImGui::EndDisabled();

    TimecodeField("Start timecode##s", project.startTC, false, false);

    const float fps = ProjectFps();
    const float nearest = std::round(fps);
    // Offers drop frame only for rates just off 30 or 60. 29.97 is 0.03 away and qualifies,
    // exactly 30 does not, and 23.976 rounds to 24 and is left out.
    if (std::isfinite(fps) && std::fabs(fps - nearest) > 0.01f && (nearest == 30.0f || nearest == 60.0f)) {
        bool drop = project.dropFrame != 0;
        if (ImGui::Checkbox("Drop frame##tcdf", &drop)) SetProjectDropFrame(drop);
    }

    TimecodeField("Timeline duration##dur", project.totalDuration, true, false);
    // Moving the video can lengthen the project but never shorten it: a 60 s video set to start at
    // 10 s needs a duration of at least 70 s.
    if (videoPlayer.loaded && TimecodeField("Video start##vst", videoPlayer.startTime, false, true))
        project.totalDuration = std::max(project.totalDuration, videoPlayer.startTime + videoPlayer.durationSec);
    ImGui::PopItemWidth();
    ImGui::Dummy(ImVec2(0, 4));
}

void DrawDescription()
{
    static char descriptionBuffer[256];
    const ImGuiID id = ImGui::GetID("##projdesc");
    // While the field is inactive the buffer follows the stored text, so a change made elsewhere
    // shows up. While it is active, the typed text is kept. The id must come from the same label
    // and id scope as the input below.
    if (ImGui::GetActiveID() != id) CopyUtf8ToFixed(descriptionBuffer, sizeof descriptionBuffer, appState.projectDescription);
    // A negative width counts from the right edge, here leaving room for a scroll bar and 4 px.
    ImGui::SetNextItemWidth(-(ImGui::GetStyle().ScrollbarSize + 4));
    if (ImGui::InputTextWithHint("##projdesc", "Project description\xE2\x80\xA6", descriptionBuffer, sizeof descriptionBuffer)) {
        appState.projectDescription = descriptionBuffer;
        appState.dirty = true;
    }
}

void DrawMusicalScaleSection(float L)
{
    Project& project = activeProject;
    SectionHeading("Musical Scale");
    ImGui::PushItemWidth(L);
    PushComboStyle();
    const int type = std::clamp(project.scaleType, 0, kScaleTypeCount - 1);
    if (ImGui::BeginCombo("Scale##ms", ScaleTypeNames[type])) {
        for (int k = 0; k < 7; ++k) {
            const int value = kOfferedScales[k];
            if (value == 11) ImGui::Separator();
            const bool selected = value == project.scaleType;
            if (ImGui::Selectable(ScaleTypeNames[value], selected)) {
                project.scaleType = value;
                appState.dirty = true;
                RebuildForScaleChange("Applying musical scale\xE2\x80\xA6");
            }
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    // With scale type 0 the root picker is hidden, and the stored root is kept.
    if (project.scaleType != 0) {
        const int root = std::clamp(project.scaleRoot, 0, 11);
        if (ImGui::BeginCombo("Root note##ms", kRootNames[root])) {
            // Picking the root that is already set starts no rebuild.
            for (int i = 0; i < 12; ++i)
                if (ImGui::Selectable(kRootNames[i], i == root) && i != project.scaleRoot) {
                    project.scaleRoot = i;
                    appState.dirty = true;
                    RebuildForScaleChange("Applying musical scale\xE2\x80\xA6");
                }
            ImGui::EndCombo();
        }
    }
    PopComboStyle();
    ImGui::PopItemWidth();
}

}  // namespace

void ChangeProjectFrameRate(float newFps)
{
    Project& project = activeProject;
    const bool drop = project.dropFrame != 0;
    // Converts the start before the new rate is stored, because ProjectFps still has to return the
    // old one here.
    project.startTC = (float)ConvertTimecodeSeconds(project.startTC, MakeTimecodeBase(ProjectFps(), drop),
                                                    MakeTimecodeBase(newFps, drop));
    project.fps = newFps;
    appState.dirty = true;
}

void SetProjectDropFrame(bool dropFrame)
{
    Project& project = activeProject;
    const double fps = ProjectFps();
    // The old flag is read here as the source base, so it must be overwritten only after the
    // conversion.
    project.startTC = (float)ConvertTimecodeSeconds(project.startTC, MakeTimecodeBase(fps, project.dropFrame != 0),
                                                    MakeTimecodeBase(fps, dropFrame));
    project.dropFrame = dropFrame ? 1 : 0;
    appState.dirty = true;
}

// On failure the result is left untouched. In a pulldown base each frame lasts 1001/1000 of its
// nominal time: at a base rate of 30, 900 frames give 30.03 s instead of 30 s.
bool TimecodeTextToSeconds(const char* text, double fps, bool dropFrame, double* seconds)
{
    const TimecodeBase base = MakeTimecodeBase(fps, dropFrame);
    int64_t frames = 0;
    if (!ParseTimecode(text, base, &frames)) return false;
    *seconds = base.pulldown ? (double)frames * 1001.0 / (base.fps * 1000.0) : (double)frames / base.fps;
    return true;
}

void RebuildForScaleChange(const char* label)
{
    // Without layers there is nothing to rebuild, so no deferred request is left behind either.
    if (activeProject.layers.empty()) return;
    // The runner drops a rebuild while anything runs; the UI root then runs the deferred one.
    if (IsBusy())
        appState.deferredRebuild.store(1);
    else
        RebuildCacheAsync(label, false);
}

// Fills a one-line summary and a tooltip with one line per group. Two stereo tracks labelled Dlg
// and one unlabelled 5.1 give "2 x stereo, 1 x 5.1", while the tooltip adds the label after the
// first. A bus without groups yields "Auto" and an empty tooltip, which the row then does not
// show.
void BuildBusSummary(const Bus& bus, const BusDeliveryInfo& fit, std::string& summary, std::string& tooltip)
{
    constexpr size_t kSummaryLimit = 159, kTooltipLimit = 287;
    summary.clear();
    tooltip.clear();
    if (bus.trackGroupCount <= 0) {
        summary = "Auto";
        return;
    }
    char piece[96];
    for (int j = 0; j < bus.trackGroupCount && j < kMaxBusTrackGroups; ++j) {
        // Tested before a piece is added, so a text can still run past its limit here; the
        // truncation at the end cuts it back.
        if (summary.size() >= kSummaryLimit || tooltip.size() >= kTooltipLimit) break;
        const BusTrackGroup& g = bus.trackGroups[j];
        const char* fmt = kFormatNames[std::clamp(g.fmt, 0, 3)];
        std::snprintf(piece, sizeof piece, "%s%d x %s", j ? ", " : "", g.n, fmt);
        summary += piece;
        std::snprintf(piece, sizeof piece, "%s%d x %s%s%s", j ? "\n" : "", g.n, fmt, g.label[0] ? ",  " : "", g.label);
        tooltip += piece;
    }
    if (fit.hasDeclaredTracks && summary.size() < kSummaryLimit) {
        const char* arrow = "\xE2\x86\x92";  // U+2192
        // With 5 used lanes, 1 fold and 2 lanes out, the piece reads "5 used", an arrow, then "1
        // fold, 2 OUT". Without any lanes out the last part goes, and without folds either only "5
        // used" is left.
        const int folds = fit.compositeCount;
        if (fit.role3Count > 0)
            std::snprintf(piece, sizeof piece, ",  %d used %s %d fold%s, %d OUT", fit.usedLanes, arrow, folds,
                          folds == 1 ? "" : "s", fit.role3Count);
        else if (folds > 0)
            std::snprintf(piece, sizeof piece, ",  %d used %s %d fold%s", fit.usedLanes, arrow, folds, folds == 1 ? "" : "s");
        else
            std::snprintf(piece, sizeof piece, ",  %d used", fit.usedLanes);
        summary += piece;
    }
    TruncateUtf8(summary, kSummaryLimit);
    TruncateUtf8(tooltip, kTooltipLimit);
}

float ProjectLabelWidth(float contentWidth, float fontSize)
{
    // Used as the width of the fields, leaving at least 140 px beside them. A width of 300 with
    // font size 14 gives 120, since 8 x 14 = 112 is below the minimum; a width of 250 with font
    // size 18 gives 110 instead of 144.
    return std::min(contentWidth - 140.0f, std::max(8.0f * fontSize, 120.0f));
}

void DrawSectionDivider(float contentWidth)
{
    ImGui::Dummy(ImVec2(0, 6));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // A line on the draw list takes no layout space, so the two spacers alone set the height of
    // the divider.
    ImGui::GetWindowDrawList()->AddLine(p, ImVec2(p.x + contentWidth, p.y), themePalette.WithAlpha(Theme::border, 0x50));
    ImGui::Dummy(ImVec2(0, 6));
}

void DrawProjectSettings(float contentWidth, float fontSize)
{
    const float L = ProjectLabelWidth(contentWidth, fontSize);
    const float frameHeight = ImGui::GetFrameHeight();
    // Read once so that BeginDisabled covers the whole track layout part. The sections below stay
    // usable during a render or export: the sample rate has its own lock, and scale changes defer
    // their rebuild.
    const bool locked = IsBusy();
    ImGui::BeginDisabled(locked);
    SectionHeading("Track Layout");
    ImGui::Dummy(ImVec2(0, 4));
    DrawSavedLayoutsButton();
    DrawNormalizeSwitch(frameHeight);
    ImGui::Dummy(ImVec2(0, 6));
    DrawTrackLayoutSection(contentWidth, frameHeight);
    ImGui::EndDisabled();
    DrawSectionDivider(contentWidth);
    DrawTimelineSection(L);
    DrawDescription();
    DrawSectionDivider(contentWidth);
    DrawMusicalScaleSection(L);
}

void DrawProjectTab(ImDrawList* drawList, const UILayout& layout)
{
    // This outer child does not scroll. Only the inner one does, so the heading stays in place
    // above the moving settings.
    ImGui::BeginChild("##project_tab", ImVec2(layout.sidePanelWidth, layout.panelHeight), 0,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    drawList->AddRectFilled(origin, ImVec2(origin.x + layout.sidePanelWidth, origin.y + layout.panelHeight),
                            themePalette[Theme::panelBg]);
    const bool fontPushed = PushFontIfLoaded(PopupFont());
    ImGui::SetCursorPos(ImVec2(16, 10));
    ImGui::TextColored(PaletteColor(Theme::textMuted), "PROJECT");
    ImGui::SetCursorPos(ImVec2(16, 30));
    // The inset leaves 16 px on both sides, 30 px above for the heading and 8 px below.
    ImGui::BeginChild("##projectscroll", ImVec2(layout.sidePanelWidth - 32, layout.panelHeight - 38));
    DrawProjectSettings(layout.sidePanelWidth - 32, layout.fontSize);
    ImGui::EndChild();
    // Popped only if the push took place, since the font may not be loaded.
    if (fontPushed) ImGui::PopFont();
    ImGui::EndChild();
}
