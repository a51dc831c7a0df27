#include "ui/panels/power_button.h"

#include "app/theme.h"

bool PowerButtonBehavior(const char* id, ImVec2 pos, float size, bool* hovered, bool* held)
{
    ImGui::SetCursorScreenPos(pos);
    bool clicked = ImGui::InvisibleButton(id, ImVec2(size, size));
    if (hovered) *hovered = ImGui::IsItemHovered();
    if (held) *held = ImGui::IsItemActive();
    return clicked;
}

void DrawPowerButton(ImDrawList* draw, ImVec2 pos, bool on, bool hovered, bool held, float size)
{
    const ThemePalette& pal = themePalette;
    ImU32 bg = held ? pal[Theme::frameBgActive] : hovered ? pal[Theme::frameBgHovered] : pal[Theme::frameBg];
    draw->AddRectFilled(pos, ImVec2(pos.x + size, pos.y + size), bg, 3.0f);
    ImU32 face = on ? pal[Theme::accent] : pal.WithAlpha(Theme::textDisabled, 0xB4);
    const char* glyph = "\xEF\x80\x91";  // U+F011
    ImVec2 ts = ImGui::CalcTextSize(glyph);
    draw->AddText(ImVec2(pos.x + (size - ts.x) * 0.5f, pos.y + (size - ts.y) * 0.5f), face, glyph);
}
