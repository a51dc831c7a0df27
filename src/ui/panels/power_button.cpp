/*
 * Splits a power switch into a hit area and a face. The face reads no mouse input, so the caller
 * makes the button first and passes its hovered and active results, with the same position and
 * side, to the drawing call.
 */
#include "ui/panels/power_button.h"

#include "ui/shell/theme.h"
#include "ui/panels/icon_glyph.h"

namespace {

constexpr int kBackdropEntry = 5;  // the well background
constexpr const char* kPowerGlyph = "\xEF\x80\x91";  // U+F011

}  // namespace

bool SquareButtonAt(const char* id, ImVec2 pos, bool* hovered, bool* active, float side)
{
    ImGui::SetCursorScreenPos(pos);
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(side, side));
    // These queries refer to the last item, so they must directly follow the button. Either
    // pointer may be null.
    if (hovered) *hovered = ImGui::IsItemHovered();
    if (active) *active = ImGui::IsItemActive();
    return clicked;
}

void DrawPowerToggle(ImDrawList* draw, ImVec2 pos, bool on, bool hovered, bool active, float side, bool withBackdrop)
{
    const ThemePalette& pal = themePalette;
    const ImVec2 max(pos.x + side, pos.y + side);
    const float rounding = ImGui::GetStyle().FrameRounding;
    if (withBackdrop) {
        draw->AddRectFilled(pos, max, pal.WithAlpha(kBackdropEntry, 235), rounding);
        draw->AddRect(pos, max, pal.WithAlpha(Theme::textDisabled, 90), rounding, 0, 1.0f);
    }
    // Held wins over hovered and gets the stronger shade.
    if (active || hovered) draw->AddRectFilled(pos, max, pal.WithAlpha(Theme::textDisabled, active ? 153 : 102), rounding);
    ImU32 glyph;
    if (!on) glyph = pal.WithAlpha(Theme::textDisabled, withBackdrop ? 200 : 96);
    else if (withBackdrop) glyph = pal[Theme::text];
    else glyph = ImGui::GetColorU32(ImVec4(0.70f, 0.75f, 0.85f, 1.0f));  // scaled by the global alpha
    // The glyph scales with the square: side 18 uses the current font size, side 27 one and a half
    // times that.
    DrawCenteredGlyph(draw, pos, ImVec2(side, side), kPowerGlyph, glyph, side / 18.0f * ImGui::GetFontSize());
}
