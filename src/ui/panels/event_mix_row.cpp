/*
 * Lays out the foot of the event panel: gain, then pitch variation or a clip's sync offset, the
 * pan toggle and the bus button, with a scene crossfade row above when the event has one.
 * DrawEventMixRow runs per frame and hands each control the event to edit. Gain and offset go
 * through functions that also patch the voices now playing, so those edits reach running playback,
 * while a bus choice triggers a relayout. Undo is always handled before the event is written.
 * Hover flags and the offset field's typing and drag state live between frames in file-level
 * variables.
 */
#include "ui/panels/event_mix_row.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "imgui_internal.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "library/ucs_categories.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "ui/panels/curve_boxes.h"
#include "ui/panels/pan_pad.h"
#include "ui/panels/selection_edits.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"
#include "ui/timeline/timeline_colors.h"

namespace {

constexpr const char* kSceneGlyph = "\xEE\x84\xB1";  // U+E131

// Hover of the drags in the previous frame.
bool gainHovered = false, pitchHovered = false;

// The offset field's typing mode and drag.
struct OffsetField {
    // Id of the field being typed into, 0 when none is.
    ImGuiID typing = 0;
    // Frame of the double click, used to ignore the focus changes right after it.
    int startFrame = 0;
    bool takeFocus = false;
    char buffer[32] = {};
    // Part of a frame left over from the drag so far, so that slow movement adds up.
    float accumulator = 0.0f;
} offsetField;

// Pushes one style variable and three colours; PopRowFrameStyle must pop the same counts.
void PushRowFrameStyle()
{
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, PaletteColor(Theme::frameBgHovered));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, PaletteColor(Theme::frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, PaletteColor(Theme::frameBgActive));
}
void PopRowFrameStyle()
{
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
}

// The text colour has to be pushed before the drag exists, so it follows the hover of the previous
// frame. The lowest setting, -24 dB, is a gain of about 0.063 and not silence.
bool GainDrag(Event& e, int32_t index, float width)
{
    ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(gainHovered ? Theme::text : Theme::textMuted));
    ImGui::SetNextItemWidth(width);
    float db = GainToShownDb(e.gain);
    const bool changed = ImGui::DragFloat("##evgain", &db, 0.1f, -24.0f, 0.0f, "%.1f dB", ImGuiSliderFlags_AlwaysClamp);
    gainHovered = ImGui::IsItemHovered();
    ImGui::PopStyleColor();
    // Comes before the write, while the event still holds its old gain.
    PushUndoAtFieldEdit(changed);
    if (changed) SetEventGainLive(index, DbToGain(db));
    return changed;
}

// The event stores 0 to 1 for a spread of 0 to 24 semitones: 0.25 shows as 6, and dragging to 12
// stores 0.5.
void PitchDrag(Event& e, float width)
{
    ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(pitchHovered ? Theme::text : Theme::textMuted));
    ImGui::SetNextItemWidth(width);
    float semis = e.pitchVariation * 24.0f;
    const bool changed = ImGui::DragFloat("##evpitch", &semis, 0.5f, 0.0f, 24.0f, "\xC2\xB1%.0f semi", ImGuiSliderFlags_AlwaysClamp);
    PushUndoAtFieldEdit(changed);
    if (changed) {
        // std::clamp passes a NaN through, so it is turned into 0 first.
        e.pitchVariation = std::isnan(semis) ? 0.0f : std::clamp(semis / 24.0f, 0.0f, 1.0f);
        e.locked = 0;
        appState.dirty = true;
    }
    pitchHovered = ImGui::IsItemHovered();
    ImGui::PopStyleColor();
}

// Works in two modes under one id: a painted timecode that can be dragged sideways, and after a
// double click a text input. Both end in ApplyClipOffset with a value held between 0 and the
// event's duration.
void OffsetTimecodeField(Event& e, int32_t index, float width, float h)
{
    const TimecodeBase base = OffsetTimecodeBase();
    // Real frames per second: a base of 30 with pulldown runs at 30 * 1000 / 1001, about 29.97.
    const double rate = base.pulldown ? base.fps * 1000.0 / 1001.0 : double(base.fps);
    const ImGuiID id = ImGui::GetID("##evoffTC");
    if (offsetField.typing == id) {
        if (offsetField.takeFocus) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(width);
        const bool enter = ImGui::InputText("##evoffTC", offsetField.buffer, sizeof offsetField.buffer,
                                            ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_AutoSelectAll |
                                                ImGuiInputTextFlags_EnterReturnsTrue,
                                            TimecodeCharFilter);
        offsetField.takeFocus = false;
        // Tested before the deactivation below, because Escape also deactivates the input and
        // would otherwise commit.
        if (ImGui::IsKeyPressed(ImGuiKey_Escape)) {
            // Losing focus commits as well, but not in the first frames while the input takes
            // over: after a double click in frame 100 it counts from frame 103.
            offsetField.typing = 0;
        } else if (enter || (ImGui::IsItemDeactivated() && ImGui::GetFrameCount() - offsetField.startFrame > 2)) {
            const double seconds = ParseOffsetTimecode(base, offsetField.buffer);
            const float offset = std::clamp(float(seconds), 0.0f, e.duration);
            // Uses the same 0.0001 s threshold as ApplyClipOffset, so text that changes nothing
            // makes no undo step. Unreadable text gives -1 and is dropped here and on the next
            // line.
            PushUndoAtFieldEdit(seconds >= 0 && std::fabs(offset - e.syncOffset) > 0.0001f);
            if (seconds >= 0) ApplyClipOffset(index, offset);
            offsetField.typing = 0;
        }
        return;
    }
    const std::string text = FormatOffsetTimecode(base, e.syncOffset);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + h), ImGui::GetColorU32(ImGuiCol_FrameBg), ImGui::GetStyle().FrameRounding);
    const float textH = ImGui::GetTextLineHeight();
    draw->AddText(ImVec2(pos.x + ImGui::GetStyle().FramePadding.x, pos.y + (h - textH) * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
                  text.c_str());
    ImGui::InvisibleButton("##evoffTC", ImVec2(width, h));
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    if (ImGui::IsItemActive()) {
        const int n = OffsetDragFrames(offsetField.accumulator, ImGui::GetIO().MouseDelta.x);
        PushUndoAtFieldEdit(n != 0);
        // At 25 fps, 10 px to the left gives 5 frames, which adds 0.2 s to the offset.
        if (n != 0) ApplyClipOffset(index, std::clamp(e.syncOffset + float(n / rate), 0.0f, e.duration));
    } else {
        // Cleared between drags so that a leftover fraction does not leak into the next one.
        offsetField.accumulator = 0.0f;
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        // The text input shares this item's id: let go of the press that made the double click, so
        // that the input starts afresh next frame with its whole text selected (else it would take
        // over this still active id as if already typing, and keys would add to the old text).
        ImGui::ClearActiveID();
        offsetField.typing = id;
        offsetField.startFrame = ImGui::GetFrameCount();
        offsetField.takeFocus = true;
        std::snprintf(offsetField.buffer, sizeof offsetField.buffer, "%s", text.c_str());
    }
}

void BusPopup(Event& e, int32_t index, int32_t home, int32_t current)
{
    PopupScope popup;
    if (!ImGui::BeginPopup("##buspick")) return;
    const TrackLayout& layout = activeProject.trackLayout;
    char autoText[48];
    std::snprintf(autoText, sizeof autoText, "Auto (%s)", layout.busses[home].name);
    // -2 means nothing was picked, -1 returns the event to its automatic bus, and other values are
    // a bus id, which is not the same as an index into busses.
    int32_t chosen = -2;
    for (int32_t k = 0; k < layout.busCount; k++) {
        const int32_t b = BusAtOrderPosition(layout, k);
        if (b < 0 || b >= layout.busCount) continue;
        ImGui::PushID(k);
        const bool isCurrent = b == current;
        // The "Auto" hint marks a current bus that comes from no override; picking that entry
        // still sets it as a fixed override.
        if (ImGui::MenuItem(layout.busses[b].name, isCurrent && e.groupOverride < 0 ? "Auto" : nullptr, isCurrent))
            chosen = layout.busses[b].busId;
        ImGui::PopID();
    }
    if (e.groupOverride >= 0) {
        ImGui::Separator();
        if (ImGui::MenuItem(autoText)) chosen = -1;
    }
    ImGui::EndPopup();
    // Applied after the popup has ended, so the relayout does not run while the loop above is
    // reading the layout.
    if (chosen != -2) SetEventBusOverride(index, chosen);
}

// Indexes scenes by e.sceneLink without a check, so the caller must have tested HasSceneRow first.
void SceneCrossfadeRow(Event& e, const InspectorMetrics& m, float W, float y)
{
    const Scene& scene = activeProject.scenes[size_t(e.sceneLink)];
    const float dragWidth = std::max(3.2f * ImGui::GetFontSize(), 40.0f);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    char text[96];
    std::snprintf(text, sizeof text, "%s  %s", kSceneGlyph, scene.name);
    const std::string shown = CutSceneLabel(text, W - dragWidth - spacing,
                                            [](const std::string& t) { return ImGui::CalcTextSize(t.c_str()).x; });
    // Plain text has no frame, so it is moved down by the frame padding to line up with the drag
    // beside it.
    ImGui::SetCursorPos(ImVec2(m.p, y + ImGui::GetStyle().FramePadding.y));
    ImGui::TextColored(PaletteColor(Theme::textMuted), "%s", shown.c_str());
    ImGui::SetCursorPos(ImVec2(m.p + W - dragWidth, y));
    ImGui::SetNextItemWidth(dragWidth);
    ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(Theme::textMuted));
    int frames = e.sceneCrossfade;
    const bool changed = ImGui::DragInt("##scenexf", &frames, 0.2f, 0, 120, "%df");
    PushUndoAtFieldEdit(changed);
    if (changed) {
        // DragInt limits dragging, but a value typed after Ctrl+click can lie outside the range,
        // hence the clamp.
        e.sceneCrossfade = std::clamp(frames, 0, 120);
        appState.dirty = true;
    }
    ImGui::PopStyleColor();
}

// UTF-8 bytes after a character's first have the form 10xxxxxx; text must not be cut in front of
// one.
bool ContinuationByte(const std::string& s, size_t pos)
{
    return pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80;
}

}  // namespace

// A gain of 0.5 gives about -6.0 dB. Zero, which has no logarithm, gives -24 like anything up to
// 0.001, and so does NaN, since the comparison fails.
float GainToShownDb(float gain) { return gain > 0.001f ? 20.0f * std::log10(gain) : -24.0f; }

// Inverse of GainToShownDb within the drag's range: -6 dB gives about 0.5, and anything above 0 dB
// is held at 1.
float DbToGain(float db)
{
    if (std::isnan(db)) db = -24.0f;
    return std::clamp(std::pow(10.0f, db / 20.0f), 0.0f, 1.0f);
}

void SetEventGainLive(int32_t eventIndex, float gain)
{
    auto& events = activeProject.events;
    if (eventIndex < 0 || eventIndex >= int32_t(events.size())) return;
    events[size_t(eventIndex)].gain = gain;
    // Playing voices hold their own copy of the gain, so changing the event alone would not reach
    // them.
    ForEachLiveVoice([&](MixVoice& v) {
        if (v.eventIndex == eventIndex) v.eventGain = gain;
    });
    appState.dirty = true;
}

// Moves the clip's content under a fixed event start: going from 0.5 s to 0.8 s makes d 0.3, and a
// layer starting at 2.0 s moves to 1.7 s. Layers and playing voices shift by the same d and so
// stay aligned.
void ApplyClipOffset(int32_t eventIndex, float newOffset)
{
    Project& project = activeProject;
    if (eventIndex < 0 || eventIndex >= int32_t(project.events.size())) return;
    Event& e = project.events[size_t(eventIndex)];
    const float d = newOffset - e.syncOffset;
    // Written as a negated comparison so that a NaN difference also returns here.
    if (!(std::fabs(d) > 0.0001f)) return;
    e.syncOffset = newOffset;
    {
        // Held for the layer shift and its counter, and released before the voices are visited.
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        for (Layer& l : project.layers)
            if (l.eventIdx == eventIndex) l.startTime -= d;
        project.layerTimeEdits.fetch_add(1);
    }
    ForEachLiveVoice([&](MixVoice& v) {
        if (v.eventIndex != eventIndex) return;
        v.startTime -= d;
        v.rawStartTime -= d;
    });
    appState.dirty = true;
}

TimecodeBase OffsetTimecodeBase()
{
    // A project without a positive frame rate is treated as 25 fps.
    const float fps = activeProject.fps > 0 ? activeProject.fps : 25.0f;
    return MakeTimecodeBase(fps, activeProject.dropFrame != 0);
}

std::string FormatOffsetTimecode(TimecodeBase base, float seconds)
{
    char text[32];
    FormatTimecode(SecondsToFrames(std::max(double(seconds), 0.0), base), base, text, sizeof text);
    return text;
}

// Returns seconds, or -1 for null or unreadable text, so callers must test the sign. With pulldown
// on a base of 30, 30 frames are 30 * 1001 / 30000 = 1.001 s.
double ParseOffsetTimecode(TimecodeBase base, const char* text)
{
    int64_t frames = 0;
    if (!text || !ParseTimecode(text, base, &frames)) return -1.0;
    return base.pulldown ? double(frames) * 1001.0 / (double(base.fps) * 1000.0) : double(frames) / double(base.fps);
}

// Two pixels make one frame, and moving left counts up. 3 px to the right gives -1.5: the cast
// truncates towards zero, so -1 is returned and -0.5 waits for the next call.
int OffsetDragFrames(float& accumulator, float mouseDeltaX)
{
    accumulator -= 0.5f * mouseDeltaX;
    const int n = int(accumulator);
    accumulator -= float(n);
    return n;
}

// Takes a bus id, or -1 for the automatic bus. An index out of range returns before the undo step
// is made.
void SetEventBusOverride(int32_t eventIndex, int32_t busId)
{
    auto& events = activeProject.events;
    if (eventIndex < 0 || eventIndex >= int32_t(events.size())) return;
    PushUndo();
    events[size_t(eventIndex)].groupOverride = busId;
    events[size_t(eventIndex)].locked = 0;
    RelayoutAfterEdit();
}

// Drops whole characters from the end until the text fits, but keeps at least 8 bytes, so a very
// narrow row can still get a label wider than maxWidth.
std::string CutSceneLabel(std::string text, float maxWidth, const std::function<float(const std::string&)>& measure)
{
    while (text.size() > 8 && measure(text) > maxWidth) {
        // Steps back from the last byte to the start of its character: in 12 bytes ending with a
        // two-byte letter, cut goes from 11 to 10 and both bytes go.
        size_t cut = text.size() - 1;
        while (cut > 0 && ContinuationByte(text, cut)) cut--;
        if (cut < 8) break;
        text.resize(cut);
    }
    return text;
}

namespace {

// The bus button: coloured by the bus, labelled with its abbreviation; true when clicked.
bool BusButton(const char* id, float h, int32_t colorIdx, const char* label, float colorScale, int textAlpha)
{
    const ImU32 lane = LaneColor(colorIdx);
    auto withAlpha = [&](float a) {
        ImVec4 c = ImGui::ColorConvertU32ToFloat4(lane);
        c.w = a;
        return c;
    };
    const float pad = ImGui::GetStyle().FramePadding.y;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad, pad));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, withAlpha(0.55f * colorScale));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, withAlpha(0.75f * colorScale));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, withAlpha(0.45f * colorScale));
    const bool clicked = ImGui::Button(id, ImVec2(h, h));
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImU32 text = themePalette.WithAlpha(Theme::text, textAlpha);
    // The label is painted over the finished button, centred in its square, and skipped when empty
    // or fully transparent.
    if (label[0] && (text & IM_COL32_A_MASK)) {
        ImFont* font = PopupFont() ? PopupFont() : ImGui::GetFont();
        const float size = ImGui::GetFontSize() * 0.9f;
        const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, label);
        ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(lo.x + (h - ts.x) * 0.5f, lo.y + (h - ts.y) * 0.5f), text, label);
    }
    return clicked;
}

}  // namespace

bool DrawBusButton(const char* id, float h, int32_t colorIdx, const char* label, float colorScale, int textAlpha)
{
    return BusButton(id, h, colorIdx, label, colorScale, textAlpha);
}

void DrawEventMixRow(Event& e, int32_t index, const InspectorMetrics& m)
{
    const float h = m.b;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Width left of the tool column, kept at two button heights or more so a narrow panel does not
    // produce negative sizes.
    const float W = std::max(m.w - m.b - m.s, 2 * h);
    const float rowY = m.panelHeight - m.p - m.b;
    const bool muted = e.muted != 0;

    if (!appState.pannerOpen && HasSceneRow(e)) SceneCrossfadeRow(e, m, W, rowY - h - m.s);

    // Bus button at the foot of the tool column.
    const TrackLayout& layout = activeProject.trackLayout;
    // Without busses this is 0, which keeps the upper bound of the clamps below from falling under
    // the lower one.
    const int32_t last = std::max(layout.busCount - 1, 0);
    const int32_t home = std::clamp(HomeBusForShape(layout, e.shape), 0, last);
    const int32_t current = std::clamp(BusIndexForEvent(layout, e), 0, last);
    // Room for three characters and the terminator.
    char label[4];
    NormalizeCatIdToken(layout.busses[current].name, label, sizeof label);
    ImGui::SetCursorPos(ImVec2(m.p + m.w - h, rowY));
    if (DrawBusButton("##busmenu", h, layout.busses[current].colorIdx, label, muted ? 0.35f : 1.0f, muted ? 90 : 255))
        ImGui::OpenPopup("##buspick");
    // Called each frame, open or not, at the same ID level as the OpenPopup above so that the ids
    // match.
    BusPopup(e, index, home, current);

    PushRowFrameStyle();
    const float panX = m.p + W - h;
    const float dragArea = W - h - spacing;
    ImGui::SetCursorPos(ImVec2(m.p, rowY));
    if (e.shape == ShapeType_Clip) {
        const float offsetW = ImGui::CalcTextSize("Offset").x;
        // Gain takes 40 % of what the label and gaps leave: with dragArea 268, spacing 8 and a 40
        // px label, (268 - 16 - 40) * 0.4 = 84.8.
        GainDrag(e, index, (dragArea - 2 * spacing - offsetW) * 0.4f);
        ImGui::SameLine(0, spacing);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(PaletteColor(Theme::textDisabled, 120), "%s", "Offset");
        ImGui::SameLine(0, spacing);
        const float left = ImGui::GetCursorPosX();
        // Takes the rest up to the pan button, measured from the real cursor position and never
        // narrower than the row's height.
        OffsetTimecodeField(e, index, std::max(panX - spacing - left, h), h);
    } else {
        const float half = (dragArea - spacing) * 0.5f;
        GainDrag(e, index, half);
        if (e.shape != ShapeType_Bed) {
            ImGui::SameLine(0, spacing);
            PitchDrag(e, half);
        } else {
            // PitchDrag does not run for this shape, so its hover flag is cleared here and would
            // otherwise keep an old value.
            pitchHovered = false;
        }
    }
    PopRowFrameStyle();

    const ImVec2 origin = ImGui::GetWindowPos();
    if (PannerToggleButton(ImGui::GetWindowDrawList(), kPanPadColor, ImVec2(origin.x + panX, origin.y + rowY), e.panManual != 0,
                           e.panX, e.panY))
        appState.pannerOpen = !appState.pannerOpen;
    // Refers to the item submitted last, so it has to stay right behind the toggle.
    if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", PannerToggleTooltip());
}
