/*
 * Draws the transport bar and turns its clicks, drags and typed timecodes into changes of the
 * playhead, the mix engine and the video. DrawTransportRow paints the background, then the
 * toolbar, the centre group, the monitor controls and the build controls, the monitor being placed
 * from the left edge of the lock. The small public functions hold the arithmetic for timecode,
 * gain and meters and take their inputs as arguments, while the drawing code keeps the editing and
 * drag state between frames. Engine values are read and written through its atomics.
 */
#include "ui/panels/transport_row.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/shell/fonts.h"
#include "ui/shell/icons.h"
#include "session/prefs.h"
#include "ui/shell/theme.h"
#include "base/timecode.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "export/delivery_preview.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "ui/panels/build_controls.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"
#include "ui/panels/toolbar.h"

// Smoothed values that carry over from frame to frame: DrawMonitorControls advances them, and
// DrawGainControlFace only reads them.
TransportMeters transportMeters;

namespace {

// Timecode entry state: the display is replaced by a text field while editing.
bool timecodeEditing = false;
// Focus can be given only when the field is drawn, which is the frame after the click; this flag
// carries the wish across.
bool timecodeFocusPending = false;
// Set together with the focus and handed to TimecodeInputCallback through its user data pointer.
bool timecodeSelectAllPending = false;
char timecodeEditBuffer[32] = {};
// Where the monitor gain drag stands in dB, before the unity snap (set when the drag starts).
float monitorDragDb = 0.0f;

struct BarColors {
    bool dark = false;
    ImU32 text = 0, secondary = 0, dim = 0;
};

BarColors ReadBarColors()
{
    BarColors c;
    const ImU32 bg = themePalette[6];
    // The green channel alone stands for the brightness: below 128 the bar counts as dark and gets
    // fixed greys in place of the theme's text colours.
    c.dark = ((bg >> IM_COL32_G_SHIFT) & 0xFF) < 128;
    c.text = c.dark ? IM_COL32(210, 210, 210, 255) : themePalette[Theme::text];
    c.secondary = c.dark ? IM_COL32(145, 145, 155, 255) : themePalette[Theme::textMuted];
    c.dim = c.dark ? IM_COL32(95, 95, 105, 255) : themePalette[Theme::textDisabled];
    return c;
}

ImFont* FontOr(ImFont* font) { return font ? font : ImGui::GetFont(); }

// An invisible hit area at (x, y) inside the bar with a glyph centred on it and a tooltip that
// names it (a bare glyph says little to a new user); true on a click.
bool GlyphButton(const char* id, ImVec2 pos, ImVec2 size, const char* glyph, ImFont* font, ImU32 hovered, ImU32 normal,
                 const char* tooltip)
{
    ImGui::SetCursorPos(pos);
    ImGui::InvisibleButton(id, size);
    const bool isHovered = ImGui::IsItemHovered();
    if (isHovered) ShowStyledTooltip("%s", tooltip);
    // Reacts to the press, not to the release that the InvisibleButton's own result would report.
    const bool clicked = isHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const ImVec2 min = ImGui::GetItemRectMin();
    ImFont* f = FontOr(font);
    const float fs = font ? font->LegacySize : ImGui::GetFontSize();
    const ImVec2 ts = f->CalcTextSizeA(fs, FLT_MAX, 0.0f, glyph);
    // Rounded down to whole pixels so that the glyph is not smeared between two.
    ImGui::GetWindowDrawList()->AddText(f, fs, ImVec2(std::floor(min.x + (size.x - ts.x) / 2), std::floor(min.y + (size.y - ts.y) / 2)),
                                        isHovered ? hovered : normal, glyph);
    return clicked;
}

// The same floor of 1 fps as in TypedTimecodeToSeconds, so that the shown timecode reads back to
// the same place.
TimecodeBase ProjectTimecodeBase(const Project& p) { return MakeTimecodeBase(std::max(p.fps, 1.0f), p.dropFrame != 0); }

void DrawTimecode(const BarColors& colors, ImVec2 pos, float barHeight, const char* text, float tcWidth)
{
    AppState& s = appState;
    ImFont* large = FontOr(s.fonts.fontHeading);
    const float fs = s.fonts.fontHeading ? large->LegacySize : ImGui::GetFontSize();
    const float textHeight = fs;
    const float y = std::floor((barHeight - textHeight) / 2);
    if (!timecodeEditing) {
        const ImVec2 wp = ImGui::GetWindowPos();
        ImGui::GetWindowDrawList()->AddText(large, fs, ImVec2(wp.x + pos.x, wp.y + y), colors.text, text);
        ImGui::SetCursorPos(ImVec2(pos.x, y));
        ImGui::InvisibleButton("##tcLocate", ImVec2(std::max(tcWidth, 1.0f), textHeight));
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
            ShowStyledTooltip("Click to type a timecode");
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
                timecodeEditing = true;
                timecodeFocusPending = true;
                // Copied once, when the editing starts, so a running playhead does not overwrite
                // what is being typed.
                std::snprintf(timecodeEditBuffer, sizeof timecodeEditBuffer, "%s", text);
            }
        }
        return;
    }
    if (timecodeFocusPending) {
        // Applies to the next item submitted, so it must stay ahead of the InputText.
        ImGui::SetKeyboardFocusHere();
        timecodeFocusPending = false;
        timecodeSelectAllPending = true;
    }
    const FontScope font(s.fonts.fontHeading);
    const float padX = ImGui::GetStyle().FramePadding.x;
    // Moved left by the frame's padding and widened by twice as much below, so the digits stay
    // where the plain display had them.
    ImGui::SetCursorPos(ImVec2(pos.x - padX, std::floor((barHeight - ImGui::GetFrameHeight()) / 2)));
    ImGui::SetNextItemWidth(tcWidth + 2 * padX);
    const bool enter = ImGui::InputText("##tcEdit", timecodeEditBuffer, sizeof timecodeEditBuffer,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll |
                                            ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_CallbackCharFilter,
                                        TimecodeInputCallback, &timecodeSelectAllPending);
    if (!enter) {
        // The field was left without Enter, by Escape or a click elsewhere: editing ends and the
        // playhead stays.
        if (ImGui::IsItemDeactivated()) timecodeEditing = false;
        return;
    }
    // Enter closes the field even when the text cannot be parsed; the playhead then does not move.
    timecodeEditing = false;
    float seconds = 0.0f;
    const Project& p = activeProject;
    if (TypedTimecodeToSeconds(timecodeEditBuffer, p.fps, p.dropFrame != 0, p.startTC, p.totalDuration, &seconds))
        LocatePlayhead(s, liveMixEngine, videoPlayer, seconds);
}

void DrawCentreGroup(const BarColors& colors, float W, float F, float barHeight)
{
    AppState& s = appState;
    const Project& p = activeProject;
    const TimecodeBase base = ProjectTimecodeBase(p);
    char tc[32];
    // The project's start timecode is added for display only, and a negative sum shows as zero.
    // TypedTimecodeToSeconds takes it off again.
    FormatTimecode(SecondsToFrames(std::max(double(s.playhead) + p.startTC, 0.0), base), base, tc, sizeof tc);
    ImFont* large = FontOr(s.fonts.fontHeading);
    const float largeSize = s.fonts.fontHeading ? large->LegacySize : ImGui::GetFontSize();
    const float tcWidth = large->CalcTextSizeA(largeSize, FLT_MAX, 0.0f, tc).x;

    // These sizes and gaps repeat those in TransportCentreGroupWidth. Change both together, or the
    // group no longer sits in the middle.
    const float play = std::max(1.6f * F, 26.0f), stop = std::max(1.25f * F, 20.0f), step = std::max(1.35f * F, 22.0f);
    const float gap = std::max(0.4f * F, 6.0f), tcGap = std::max(0.5f * F, 8.0f);
    float x = std::floor(W / 2 - TransportCentreGroupWidth(F, tcWidth) / 2);
    auto mid = [&](float size) { return std::floor((barHeight - size) / 2); };

    if (GlyphButton("##play", ImVec2(x, mid(play)), ImVec2(play, play), s.playing ? ICON_PAUSE_CIRCLE : ICON_PLAY_CIRCLE,
                    s.fonts.fontHeading, colors.secondary, colors.text, s.playing ? "Pause (Space)" : "Play (Space)"))
        TogglePlayback();
    x += play + gap;
    if (GlyphButton("##stop", ImVec2(x, mid(stop)), ImVec2(stop, stop), ICON_STOP_CIRCLE, s.fonts.fontHeading,
                    colors.secondary, colors.dim, "Stop"))
        StopPlayback(s, liveMixEngine, videoPlayer);
    x += stop + gap;
    if (GlyphButton("##fback", ImVec2(x, mid(step)), ImVec2(step, step), ICON_STEP_BACK, s.fonts.fontSmall, colors.text,
                    colors.secondary, "Back one frame (,)"))
        StepPlayheadFrame(s, p, liveMixEngine, videoPlayer, -1);
    x += step + tcGap;
    // The text was formatted before the buttons ran, so the effect of a stop or a step shows in
    // the next frame.
    DrawTimecode(colors, ImVec2(x, 0), barHeight, tc, tcWidth);
    x += tcWidth + tcGap;
    if (GlyphButton("##ffwd", ImVec2(x, mid(step)), ImVec2(step, step), ICON_STEP_FORWARD, s.fonts.fontSmall, colors.text,
                    colors.secondary, "Forward one frame (.)"))
        StepPlayheadFrame(s, p, liveMixEngine, videoPlayer, +1);
}

float MeterFill(float level)
{
    // The bar spans -48 to 0 dB. 0.004 is about -48 dB, and stopping there also keeps zero away
    // from the logarithm. A level of 0.5 is -6 dB and fills 42 / 48, about 0.875.
    if (level <= 0.004f) return 0.0f;
    return std::clamp((20.0f * std::log10(level) + 48.0f) / 48.0f, 0.0f, 1.0f);
}

ImU32 MeterColor(float level, float reduction)
{
    // Limiter reduction is judged before the level: a level of 0.95 with a reduction of 0.1 takes
    // entry 61, although the level alone would take 62.
    if (reduction > 0.15f) return themePalette[62];
    if (reduction > 0.03f) return themePalette[61];
    if (level > 0.9f) return themePalette[62];
    if (level > 0.7f) return themePalette[61];
    return themePalette[60];
}

void DrawGainControlFace(ImDrawList* dl, ImVec2 min, ImVec2 size, const BarColors& colors, float db, bool boosted,
                         bool hot)
{
    const TransportMeters& m = transportMeters;
    // Two bars, left above right, with 2 px between them.
    const float barH = (size.y - 2) / 2;
    const ImU32 bg = colors.dark ? IM_COL32(20, 20, 23, 255) : themePalette[24];
    const float levels[2] = {m.meterLeft, m.meterRight};
    for (int i = 0; i < 2; i++) {
        const float top = min.y + i * (barH + 2);
        dl->AddRectFilled(ImVec2(min.x, top), ImVec2(min.x + size.x, top + barH), bg);
        const float fill = size.x * MeterFill(levels[i]);
        // Less than half a pixel is not worth drawing.
        if (fill >= 0.5f)
            dl->AddRectFilled(ImVec2(min.x, top), ImVec2(min.x + fill, top + barH),
                              MeterColor(levels[i], m.smoothedLimiterReduction));
    }
    // 0 dB lies at (0 + 30) / 50 = 0.6 of the width. This factor and the scale of the next line
    // belong together.
    const float unityX = std::floor(min.x + 0.6f * size.x);
    const float thumbX = min.x + (db + 30.0f) / 50.0f * size.x;
    // Drawn only for a boost, where the thumb lies right of the unity mark.
    if (boosted) dl->AddRectFilled(ImVec2(unityX, min.y), ImVec2(thumbX, min.y + size.y), themePalette.WithAlpha(Theme::accent, 60));
    dl->AddRectFilled(ImVec2(unityX, min.y - 1), ImVec2(unityX + 1, min.y + size.y + 1), WithAlpha(colors.text, 150));

    // The thumb is 9 px wide and centred on its value, so at either end of the range about half of
    // it stands out over the control.
    const ImVec2 t0(std::floor(thumbX - 4.5f), min.y), t1(std::floor(thumbX - 4.5f) + 9, min.y + size.y);
    // The shadow goes in first, one pixel down and right, because a draw list paints in order and
    // the body has to cover it.
    dl->AddRectFilled(ImVec2(t0.x + 1, t0.y + 1), ImVec2(t1.x + 1, t1.y + 1), IM_COL32(0, 0, 0, 70), 2.0f);
    const ImU32 body = colors.dark ? (hot ? IM_COL32(238, 240, 244, 255) : IM_COL32(132, 135, 142, 255))
                                   : (hot ? IM_COL32(58, 60, 68, 255) : IM_COL32(120, 122, 130, 255));
    dl->AddRectFilled(t0, t1, body, 2.0f);
    dl->AddRect(t0, t1, colors.dark ? IM_COL32(10, 10, 14, 200) : IM_COL32(28, 28, 34, 200), 2.0f);
    const ImU32 grip = colors.dark ? IM_COL32(64, 66, 72, 210) : IM_COL32(200, 202, 210, 220);
    const float cx = (t0.x + t1.x) / 2;
    for (float dx : {-1.5f, 1.5f}) dl->AddLine(ImVec2(cx + dx, t0.y + 3), ImVec2(cx + dx, t1.y - 3), grip);
    if (hot) dl->AddRect(t0, t1, themePalette.WithAlpha(Theme::accent, 180), 2.0f);
}

void DrawMonitorControls(const BarColors& colors, float F, float barHeight, float lockLeft)
{
    MixEngine& e = liveMixEngine;
    // Once per frame, since it uses the whole frame time; a second call would make the meters move
    // too fast.
    AdvanceTransportMeters(transportMeters, e, ImGui::GetIO().DeltaTime);
    float db = MonitorGainDisplayDb(e.monitorGain.load());
    // About 0.008 dB above unity. The smallest boost a drag can set is 0.7 dB, a gain of about
    // 1.084, so the margin only absorbs rounding.
    const bool boosted = e.monitorGain.load() > 1.0009f;
    const bool muted = e.monitorMute.load() != 0;

    const ImVec2 size(std::max(5.0f * F, 60.0f), std::max(1.1f * F, 16.0f));
    // Placed from the right: with F = 13 the control is 65 px wide and keeps 40 px from the lock,
    // so a lock at 900 puts its left edge at 795.
    const float right = lockLeft - std::max(3.0f * F, 40.0f);
    const ImVec2 pos(std::floor(right - size.x), std::floor((barHeight - size.y) / 2));

    // Mute glyph, 4 px left of the gain control.
    const char* glyph = muted ? ICON_VOLUME_MUTE : ICON_VOLUME;
    const float gw = ImGui::CalcTextSize(glyph).x, gh = ImGui::GetFontSize();
    // Muting wins over boosting when both hold.
    const ImU32 glyphColor = muted     ? themePalette.WithAlpha(37, 235)
                             : boosted ? themePalette.WithAlpha(Theme::accent, 255)
                                       : WithAlpha(colors.text, 180);
    // The hit area reaches 2 px beyond the glyph on each side.
    ImGui::SetCursorPos(ImVec2(pos.x - 4 - gw - 2, std::floor((barHeight - gh) / 2) - 2));
    if (ImGui::InvisibleButton("##monMute", ImVec2(gw + 4, gh + 4))) e.monitorMute = muted ? 0 : 1;
    const bool muteHovered = ImGui::IsItemHovered();
    const ImVec2 wp = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddText(ImVec2(wp.x + pos.x - 4 - gw, wp.y + std::floor((barHeight - gh) / 2)), glyphColor, glyph);

    ImGui::SetCursorPos(pos);
    ImGui::InvisibleButton("##monitorTr", size);
    // The item queries from here to the end of the function mean "##monitorTr", so another item
    // submitted in between would take its place.
    const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
    // Starts from the value on display, so a gain of zero is dragged up from -30 dB.
    if (ImGui::IsItemActivated()) monitorDragDb = db;
    // Has to be tested before the drag: the second press also makes the item active, and the drag
    // branch would hide the reset. Putting monitorDragDb to 0 as well lets a drag with the button
    // still held go on from unity.
    if ((hovered || active) && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        db = 0.0f;
        monitorDragDb = 0.0f;
        e.monitorGain = 1.0f;
        SavePrefs();
    } else if (active) {
        // The drag keeps its own unsnapped position: the unity detent is 1.4 dB of travel that
        // a slow drag passes through, not a value each frame's small move snaps back to.
        monitorDragDb = DragMonitorDb(monitorDragDb, ImGui::GetIO().MouseDelta.x, size.x);
        e.monitorGain = MonitorGainForDb(monitorDragDb);
        // Read back from the stored gain, so that the face and the tooltip show the snapped value
        // and not the raw drag position.
        db = MonitorGainDisplayDb(e.monitorGain.load());
    }
    // Preferences are written when the mouse lets go, not in each frame of the drag.
    if (ImGui::IsItemDeactivated()) SavePrefs();
    if (hovered || muteHovered) {
        if (e.monitorMute.load()) ShowStyledTooltip("Monitor muted");
        else ShowStyledTooltip("Monitor: %+.1f dB", db);
    }
    DrawGainControlFace(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), size, colors, db, boosted, hovered || active);
}

}  // namespace

float TransportCentreGroupWidth(float F, float tcWidth)
{
    // With F = 13 the lower limits apply: 26 + 6 + 20 + 6 + 22 + 8, the timecode, then 8 + 22,
    // which makes 118 plus tcWidth. For a timecode of 100 px in a bar of 1000 the group starts at
    // 391.
    const float play = std::max(1.6f * F, 26.0f), stop = std::max(1.25f * F, 20.0f), step = std::max(1.35f * F, 22.0f);
    const float gap = std::max(0.4f * F, 6.0f), tcGap = std::max(0.5f * F, 8.0f);
    return play + gap + stop + gap + step + tcGap + tcWidth + tcGap + step;
}

void ExpandTypedTimecode(const char* typed, char* out, size_t outSize)
{
    const size_t n = std::strlen(typed);
    bool digits = n > 0;
    for (size_t i = 0; i < n; i++)
        if (typed[i] < '0' || typed[i] > '9') digits = false;
    // Text with separators, and empty text, passes unchanged for the parser to judge.
    if (!digits) {
        std::snprintf(out, outSize, "%s", typed);
        return;
    }
    // Digits fill the field from the right over zeros: "1234" becomes 00:00:12:34. Of more than
    // eight only the last eight count, so "123456789" gives 23:45:67:89, whose ranges are not
    // checked here. The ninth byte stays the terminator.
    char d[9] = "00000000";
    const size_t keep = std::min<size_t>(n, 8);
    std::memcpy(d + 8 - keep, typed + n - keep, keep);
    std::snprintf(out, outSize, "%.2s:%.2s:%.2s:%.2s", d, d + 2, d + 4, d + 6);
}

bool TypedTimecodeToSeconds(const char* typed, float fps, bool dropFrame, float startTC, float totalDuration,
                            float* seconds)
{
    // Longer than the 32 bytes of the edit buffer, so what is typed there is not cut.
    char text[48];
    ExpandTypedTimecode(typed, text, sizeof text);
    const TimecodeBase base = MakeTimecodeBase(std::max(fps, 1.0f), dropFrame);
    int64_t frames = 0;
    // On a failure *seconds is left as it was; callers use it only after true.
    if (!ParseTimecode(text, base, &frames)) return false;
    // Back from timecode to project time: with a start of 3600 s, 01:00:10:00 at 25 fps lands at
    // 10 s. A time before the start becomes 0, and one past the end becomes the project's length.
    const float t = float(FramesToSeconds(frames, base) - startTC);
    *seconds = (std::isnan(t) || t < 0.0f) ? 0.0f : std::min(t, std::max(0.0f, totalDuration));
    return true;
}

void LocatePlayhead(AppState& s, MixEngine& engine, VideoPlayer& video, float seconds)
{
    s.playhead = seconds;
    // The engine is told whether it plays or not, unlike in StepPlayheadFrame, and the video
    // follows only when one is loaded.
    SetPlayPosition(engine, s.playhead);
    if (video.loaded) SeekVideo(video, s.playhead);
}

void StepPlayheadFrame(AppState& s, const Project& p, MixEngine& engine, VideoPlayer& video, int direction)
{
    float t = s.playhead;
    AdvancePlayhead(&t, p.fps, p.totalDuration, direction);
    s.playhead = t;
    // While stopped only s.playhead moves here. During playback the engine and the video have to
    // follow it.
    if (!s.playing) return;
    SetPlayPosition(engine, s.playhead);
    if (video.loaded) SeekVideo(video, s.playhead);
}

float MonitorGainDisplayDb(float gain)
{
    // The logarithm is taken only of a gain clearly above zero. Quieter values end at the scale's
    // lower end anyway: 0.01 is -40 dB and shows as -30.
    float db = gain > 0.0001f ? 20.0f * std::log10(gain) : -30.0f;
    if (std::isnan(db)) db = -30.0f;
    return std::clamp(db, -30.0f, 20.0f);
}

float MonitorGainForDb(float db)
{
    // The unity detent, 0.7 dB to each side. At the bottom the last 0.05 dB means silence, a gain
    // of 0 and not the 0.03 that -30 dB would give. In between, -6 dB gives about 0.5.
    if (std::fabs(db) < 0.7f) return 1.0f;
    if (db <= -29.95f) return 0.0f;
    return std::pow(10.0f, db / 20.0f);
}

float DragMonitorDb(float db, float dx, float width)
{
    // The full width covers 50 dB, so on 65 px a move of 13 px is 10 dB. A control without width
    // would divide by zero and leaves the value alone.
    if (width <= 0.0f) return db;
    return std::clamp(db + dx * 50.0f / width, -30.0f, 20.0f);
}

float SmoothMeterLevel(float level, float input, float dt)
{
    // The share of the remaining distance covered in dt, which makes the movement independent of
    // the frame rate. For dt = 0.015 a rising level covers about 63 %, a falling one about 8 %; dt
    // = 0 changes nothing.
    const float attack = 1.0f - std::exp(-dt / 0.015f);
    const float release = 1.0f - std::exp(-dt / 0.18f);
    return level + (input - level) * (input > level ? attack : release);
}

void AdvanceTransportMeters(TransportMeters& m, const MixEngine& e, float dt)
{
    // When playback stops the inputs become 0, so the meters fall with the release time instead of
    // jumping.
    const bool playing = e.playing.load() != 0;
    m.meterLeft = SmoothMeterLevel(m.meterLeft, playing ? e.masterPeak[0].load() : 0.0f, dt);
    m.meterRight = SmoothMeterLevel(m.meterRight, playing ? e.masterPeak[1].load() : 0.0f, dt);
    m.smoothedLimiterReduction =
        SmoothMeterLevel(m.smoothedLimiterReduction, playing ? e.limiterReduction.load() : 0.0f, dt);
}

void DrawTransportRow(const UILayout& layout)
{
    AppState& s = appState;
    const float W = layout.windowWidth, h = layout.transportHeight, F = layout.fontSize;
    ImGui::BeginChild("##transport", ImVec2(std::max(W, 1.0f), std::max(h, 1.0f)), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    PushUiFont(s.fonts.fontSmall);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    // Painted before the controls, since later entries of the draw list lie on top.
    dl->AddRectFilled(o, ImVec2(o.x + W, o.y + h), themePalette[6]);
    dl->AddLine(o, ImVec2(o.x + W, o.y), themePalette[Theme::border]);
    dl->AddLine(ImVec2(o.x, o.y + h - 1), ImVec2(o.x + W, o.y + h - 1), themePalette[Theme::border]);

    const BarColors colors = ReadBarColors();
    DrawToolbar(layout, colors.text);
    DrawCentreGroup(colors, W, F, h);
    RefreshDeliveryPreview();
    // Needed before the monitor controls are drawn, which take their right edge from lockX; the
    // build controls then use the same geometry.
    const BuildControlsGeometry build = BuildControlsPlace(layout);
    DrawMonitorControls(colors, F, h, build.lockX);
    DrawBuildControls(layout, build);

    // Undoes the pushes in reverse, still inside the child that they were made in.
    ImGui::PopFont();
    ImGui::PopStyleVar();
    ImGui::EndChild();
}
