/*
 * Draws a square placement pad and turns mouse gestures on it into callback calls, so one pad can
 * serve a single event or a whole selection. Markers, square and height bar are invisible ImGui
 * buttons paired with draw-list shapes; the position passed in is only displayed, and a new one
 * leaves through the callbacks. Pad coordinates run from -1 to 1 with y upwards while screen y
 * runs downwards, so y changes sign in both directions. The placement button works differently: it
 * flips the event in the project itself and then refreshes the engine's voices.
 */
#include "ui/panels/pan_pad.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "session/voice_management.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "ui/panels/style_scopes.h"
#include "ui/panels/tab_callbacks.h"

namespace {

constexpr const char* kPlacementGlyph = "\xEF\x86\x92";  // U+F192

// Every comparison with NaN is false, so std::clamp would hand it back unchanged; it has to be
// caught first.
float Clamp1(float v) { return std::isnan(v) ? -1.0f : std::clamp(v, -1.0f, 1.0f); }

// Rounds half away from zero to a whole pixel.
float RoundPx(float v) { return std::round(v); }

// Only the sign of ys matters here: it picks the row above or below the square. With pad 11, k is
// 12.65, which gives w = 5, a = 2, b = 6, cc = 3, d = 2 and a marker m = 8 pixels tall.
void DrawMarker(ImDrawList* draw, const char* padId, const char* name, float xs, float ys, ImVec2 c, float s, float pad,
                ImU32 active, const PanPadCallbacks& cb)
{
    const float k = 1.15f * pad;
    const float w = RoundPx(0.4f * k), a = RoundPx(0.18f * k), b = RoundPx(0.44f * k), cc = RoundPx(0.26f * k);
    const float d = std::max(RoundPx(0.16f * k), 2.0f);
    const float m = d + b;
    // The reach is cut by 0.45 k, a little more than the half width w, so corner markers do not
    // stick out past the square's sides.
    const float X = RoundPx(xs * (s - 0.45f * k) + c.x);
    // The marker's middle lies half a pad plus one pixel outside the edge, 6.5 pixels for pad 11.
    const float line = ys > 0 ? c.y - s - (pad * 0.5f + 1.0f) : c.y + s + (pad * 0.5f + 1.0f);
    const float Y = RoundPx(line - m * 0.5f);

    char itemId[64];
    std::snprintf(itemId, sizeof itemId, "%s_%s", padId, name);
    ImGui::SetCursorScreenPos(ImVec2(X - w - 2.0f, Y - 2.0f));
    ImGui::InvisibleButton(itemId, ImVec2(2 * w + 4.0f, m + 4.0f));
    const ImU32 col = ImGui::IsItemHovered() ? active : themePalette.WithAlpha(Theme::textDisabled, 195);
    // The two shapes mirror each other: the trapezoid's wide end faces the square in both rows.
    if (ys > 0) {
        draw->AddRectFilled(ImVec2(X - cc, Y), ImVec2(X + cc, Y + d), col);
        draw->AddQuadFilled(ImVec2(X - a, Y + d), ImVec2(X + a, Y + d), ImVec2(X + w, Y + m), ImVec2(X - w, Y + m), col);
    } else {
        draw->AddQuadFilled(ImVec2(X - w, Y), ImVec2(X + w, Y), ImVec2(X + a, Y + b), ImVec2(X - a, Y + b), col);
        draw->AddRectFilled(ImVec2(X - cc, Y + b), ImVec2(X + cc, Y + m), col);
    }
    // Fires once, on the press. The snapshot comes first so that it holds the position from before
    // the move.
    if (ImGui::IsItemActivated()) {
        PushUndo();
        if (cb.move) cb.move(xs, ys);
    }
}

struct Speaker {
    const char* name;
    float x, y;
};
constexpr Speaker kSpeakers[5] = {{"L", -1, 1}, {"C", 0, 1}, {"R", 1, 1}, {"Ls", -1, -1}, {"Rs", 1, -1}};

}  // namespace

PanPadSize PanPadSizeFor(float radius)
{
    PanPadSize size;
    const float pad = 0.11f * radius;
    size.pad = std::isnan(pad) ? 11.0f : std::clamp(pad, 11.0f, 16.0f);
    // A small pad gives up its margin: radius 30 would leave 19, so the square takes the full 30,
    // while radius 120 gives pad 13.2 and half 106.8.
    size.half = radius - size.pad > 20.0f ? radius - size.pad : radius;
    return size;
}

ImVec2 PanPadPointFromMouse(ImVec2 mouse, ImVec2 centre, float half)
{
    // The y subtraction is reversed to point upwards: with centre y 200 and half 100, a mouse at y
    // 150 gives 0.5.
    return ImVec2(Clamp1((mouse.x - centre.x) / half), Clamp1((centre.y - mouse.y) / half));
}

bool DrawPanPad(ImU32 color, ImVec2 centre, float radius, const char* id, bool manual, float x, float y, float z,
                const PanPadCallbacks& cb)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ThemePalette& pal = themePalette;
    const PanPadSize size = PanPadSizeFor(radius);
    const float s = size.half;
    ImVec2 c = centre;
    // The bar ends 18 pixels right of the square (8 gap, 10 wide), so moving the square left by
    // half of that keeps the pair centred.
    if (cb.height) c.x -= 9.0f;
    const ImVec2 lo(c.x - s, c.y - s), hi(c.x + s, c.y + s);

    draw->AddRectFilled(lo, hi, pal.WithAlpha(Theme::wellBg, 175), 3.0f);
    draw->PathRect(ImVec2(lo.x + 0.5f, lo.y + 0.5f), ImVec2(hi.x - 0.5f, hi.y - 0.5f), 3.0f);
    draw->PathStroke(pal.WithAlpha(Theme::divider, 210), ImDrawFlags_Closed, 1.2f);
    draw->AddLine(ImVec2(c.x - s + 1, c.y), ImVec2(c.x + s - 1, c.y), pal[Theme::divider], 1.3f);
    draw->AddLine(ImVec2(c.x, c.y - s + 1), ImVec2(c.x, c.y + s - 1), pal[Theme::divider], 1.3f);

    for (const Speaker& spk : kSpeakers) DrawMarker(draw, id, spk.name, spk.x, spk.y, c, s, size.pad, color, cb);

    // The pad square.
    ImGui::SetCursorScreenPos(lo);
    // The item also answers to the right button, so being active does not prove a left drag; the
    // checks below ask for the left button as well.
    ImGui::InvisibleButton(id, ImVec2(2 * s, 2 * s), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) PushUndo();
    // The item stays active while the button is held, even outside the square, so the drag goes on
    // along the edge with clamped values and calls move each frame.
    if (ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        const ImVec2 p = PanPadPointFromMouse(ImGui::GetMousePos(), c, s);
        if (cb.move) cb.move(p.x, p.y);
    }
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && cb.automatic) cb.automatic();

    // Height bar.
    float zShown = 0.0f;
    // An automatic event shows no height, whatever z holds.
    if (manual) zShown = std::isnan(z) ? 0.0f : std::clamp(z, 0.0f, 1.0f);
    if (cb.height) {
        const float bx0 = c.x + s + 8.0f, bx1 = c.x + s + 18.0f;
        draw->AddRectFilled(ImVec2(bx0, lo.y), ImVec2(bx1, hi.y), pal.WithAlpha(Theme::wellBg, manual ? 200 : 130), 3.0f);
        if (zShown > 0.001f) {
            // With s = 100 and height 0.25 the level lies 50 pixels above the bottom; the drag
            // below applies the inverse of this formula.
            const float level = hi.y - 2 * s * zShown;
            draw->AddRectFilled(ImVec2(bx0, level), ImVec2(bx1, hi.y), pal.WithAlpha(Theme::heightFill, 210), 3.0f);
            draw->AddLine(ImVec2(bx0, level), ImVec2(bx1, level), color, 2.0f);
        }
        char hid[64];
        std::snprintf(hid, sizeof hid, "%s_hgt", id);
        // The hit area is 2 pixels wider than the bar on both sides, which makes the narrow bar
        // easier to grab.
        ImGui::SetCursorScreenPos(ImVec2(bx0 - 2.0f, lo.y));
        ImGui::InvisibleButton(hid, ImVec2(14.0f, 2 * s), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
        if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) PushUndo();
        if (ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            const float nz = (hi.y - ImGui::GetMousePos().y) / (2 * s);
            cb.height(std::isnan(nz) ? 0.0f : std::clamp(nz, 0.0f, 1.0f));
        }
        if (ImGui::IsItemHovered()) {
            ShowStyledTooltip("Height: %.0f%%", zShown * 100.0f);
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
                PushUndo();
                cb.height(0.0f);
            }
        }
    }

    // Position dot.
    const float q = std::max(0.1f * s, 4.5f);
    // Automatic placement ignores x and y and shows the dot at front centre.
    const float X = manual ? Clamp1(x) : 0.0f, Y = manual ? Clamp1(y) : 1.0f;
    ImVec2 dot(c.x + X * s, c.y - Y * s);
    const float inset = q + 3.5f;
    // Keeps the ring inside the square: with s = 100, q is 10 and the inset 13.5, so x = 1 is
    // drawn 86.5 pixels from the centre. The inner max keeps the upper bound from falling below
    // the lower one in a tiny square, which std::clamp does not allow.
    dot.x = std::clamp(dot.x, lo.x + inset, std::max(lo.x + inset, hi.x - inset));
    dot.y = std::clamp(dot.y, lo.y + inset, std::max(lo.y + inset, hi.y - inset));
    const ImU32 fill = manual ? color : pal.WithAlpha(Theme::textMuted, 150);
    const ImU32 ring = manual ? ((color & ~IM_COL32_A_MASK) | (110u << IM_COL32_A_SHIFT)) : pal.WithAlpha(Theme::textMuted, 90);
    // The filled dot grows from 60% of q at height 0 to all of q at height 1, while the ring keeps
    // its size.
    const float r = (0.6f + 0.4f * zShown) * q;
    if ((fill & IM_COL32_A_MASK) != 0 && r >= 0.5f) draw->AddCircleFilled(dot, r, fill);
    draw->AddCircle(dot, q + 1.5f, ring, 0, 1.2f);
    return hovered;
}

bool PannerToggleButton(ImDrawList* draw, ImU32 dotColor, ImVec2 pos, bool manual, float x, float y)
{
    const float h = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(pos);
    bool clicked = false;
    {
        IconButtonScope scope;
        const bool open = appState.pannerOpen;
        if (open) {
            ImGui::PushStyleColor(ImGuiCol_Button, PaletteColor(Theme::accent, 130));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, PaletteColor(Theme::accent, 175));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, PaletteColor(Theme::accent, 175));
        }
        clicked = ImGui::Button("##spacemode", ImVec2(h, h));
        if (open) ImGui::PopStyleColor(3);
    }
    const ImVec2 c(pos.x + h * 0.5f, pos.y + h * 0.5f);
    const float r = h * 0.5f - 4.0f;
    const ImU32 cross = themePalette.WithAlpha(Theme::textMuted, appState.pannerOpen ? 110 : 75);
    draw->AddLine(ImVec2(c.x - r, c.y), ImVec2(c.x + r, c.y), cross, 1.0f);
    draw->AddLine(ImVec2(c.x, c.y - r), ImVec2(c.x, c.y + r), cross, 1.0f);
    const float cx = manual ? Clamp1(x) : 0.0f, cy = manual ? Clamp1(y) : 1.0f;
    draw->AddCircleFilled(ImVec2(c.x + cx * r, c.y - cy * r), 2.6f, dotColor);
    return clicked;
}

const char* PannerToggleTooltip() { return appState.pannerOpen ? "Close Panner (P)" : "Open Panner (P)"; }

void TogglePlacement(Event& e)
{
    if (e.panManual) {
        // Remembers that panX and panY hold a hand-set position, so the next switch to manual
        // leaves them alone instead of resetting them to front centre.
        e.panWasManual = 1;
        e.panManual = 0;
        return;
    }
    if (!e.panWasManual) {
        e.panX = 0.0f;
        e.panY = 1.0f;
    }
    e.panManual = 1;
}

void DrawPlacementButton(Event& e, int32_t eventIndex, float side)
{
    IconButtonScope scope;
    // Read once before the click can flip the mode, so that the colour pops below match the
    // pushes.
    const bool automatic = !e.panManual;
    if (automatic) {
        ImGui::PushStyleColor(ImGuiCol_Button, PaletteColor(Theme::accent, 130));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, PaletteColor(Theme::accent, 175));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, PaletteColor(Theme::accent, 175));
    }
    char label[32];
    std::snprintf(label, sizeof label, "%s##spaceauto", kPlacementGlyph);
    if (ImGui::Button(label, ImVec2(side, side))) {
        PushUndo();
        // The index is used unchecked, so the caller must pass a valid one. The toggle has to come
        // before the voice update, which reads the events.
        Event& ev = activeProject.events[size_t(eventIndex)];
        TogglePlacement(ev);
        auto& events = activeProject.events;
        SetEventVoicePositions(liveMixEngine, eventIndex, events.data(), int32_t(events.size()));
        appState.dirty = true;
    }
    if (automatic) ImGui::PopStyleColor(3);
    if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", automatic ? "Auto placement" : "Manual placement");
}

PanPadCallbacks SelectedEventPadCallbacks()
{
    return PanPadCallbacks{PadMoveSelectedEvent, PadAutomaticSelectedEvent, PadHeightSelectedEvent};
}

PanPadCallbacks SelectionPadCallbacks()
{
    return PanPadCallbacks{PadMoveSelection, PadAutomaticSelection, PadHeightSelection};
}
