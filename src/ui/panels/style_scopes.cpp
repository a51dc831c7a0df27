/*
 * Implements the push and pop pairs behind the style scopes, turning packed palette entries into
 * ImGui float colours and choosing fonts from the application state. The pops carry fixed counts,
 * so adding or removing a colour or variable in a push means changing the count in its pop as
 * well. Where a font is involved, the push reports whether it went onto the font stack, and that
 * answer has to reach the matching pop.
 */
#include "ui/panels/style_scopes.h"

#include <algorithm>
#include <cstdarg>

#include "ui/shell/theme.h"
#include "model/app_state.h"

namespace {

void PushColor(ImGuiCol slot, int entry) { ImGui::PushStyleColor(slot, PaletteColor(entry)); }

const ImVec4 kTransparent(0, 0, 0, 0);

}  // namespace

// The bytes are taken out with ImGui's own shift constants, so the result follows whichever
// channel order ImGui is built with. A byte of 51 becomes 0.2.
ImVec4 PaletteColor(int entry)
{
    const ImU32 c = themePalette[entry];
    constexpr float k = 1.0f / 255.0f;
    return ImVec4(float((c >> IM_COL32_R_SHIFT) & 0xFF) * k, float((c >> IM_COL32_G_SHIFT) & 0xFF) * k,
                  float((c >> IM_COL32_B_SHIFT) & 0xFF) * k, float((c >> IM_COL32_A_SHIFT) & 0xFF) * k);
}

ImVec4 PaletteColor(int entry, int alpha)
{
    ImVec4 c = PaletteColor(entry);
    // The mask wraps instead of limiting: 256 becomes 0, fully transparent, not opaque.
    c.w = float(alpha & 0xFF) * (1.0f / 255.0f);
    return c;
}

// The preset is clamped because it indexes the font tables. When both fonts of the chosen set are
// missing, the search goes on to fontSmall and then fontDefault; a missing bold font does not fall
// back to the regular set.
ImFont* PopupFont()
{
    const UiFonts& f = appState.fonts;
    const int preset = std::clamp(f.fontSizePreset, 0, kFontPresetCount - 1);
    ImFont* const* set = f.boldFonts ? f.boldFontSet[preset] : f.regularFontSet[preset];
    if (set[0]) return set[0];
    if (set[1]) return set[1];
    return f.fontSmall ? f.fontSmall : f.fontDefault;
}

ImFont* EmphasisFont() { return appState.fonts.fontEmphasis; }

// Call PopFont just when this returned true; an unmatched pop would take off a font that somebody
// else pushed.
bool PushFontIfLoaded(ImFont* font)
{
    if (!font) return false;
    ImGui::PushFont(font, font->LegacySize);
    return true;
}

// The pressed colour is not set here, so it stays whatever the surrounding style has.
void PushAccentButtonStyle()
{
    PushColor(ImGuiCol_Button, Theme::accent);
    PushColor(ImGuiCol_ButtonHovered, Theme::accentHovered);
    PushColor(ImGuiCol_Text, Theme::accentText);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
}

void PopAccentButtonStyle()
{
    ImGui::PopStyleVar(1);
    ImGui::PopStyleColor(3);
}

void PushComboStyle()
{
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 4));
    PushColor(ImGuiCol_PopupBg, Theme::popupBg);
    PushColor(ImGuiCol_Button, Theme::frameBg);
    PushColor(ImGuiCol_ButtonHovered, Theme::frameBgHovered);
}

// ImGui keeps colours and style variables on separate stacks, so the order of these two calls does
// not matter, but the counts do.
void PopComboStyle()
{
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

// Menu items and selectables take their hover background from the Header colours, not the Button
// ones.
void PushDangerItemStyle()
{
    PushColor(ImGuiCol_Text, Theme::dangerText);
    PushColor(ImGuiCol_HeaderHovered, Theme::dangerHoverBg);
}

void PopDangerItemStyle() { ImGui::PopStyleColor(2); }

// ImGui outlines a hovered drop target in this colour; making it transparent hides the outline
// while drops still work.
void PushNoDropTargetColor() { ImGui::PushStyleColor(ImGuiCol_DragDropTarget, kTransparent); }

void PopNoDropTargetColor() { ImGui::PopStyleColor(1); }

void PushIconButtonStyle()
{
    // Square padding whatever base style is in force.
    const float p = ImGui::GetStyle().FramePadding.y;
    // The padding is read before this push, from the style around it: inside the popup scope's (8,
    // 6) it becomes (6, 6).
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(p, p));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    PushColor(ImGuiCol_Button, Theme::frameBgHovered);
    PushColor(ImGuiCol_ButtonHovered, Theme::frameBgActive);
    PushColor(ImGuiCol_ButtonActive, Theme::frameBgActive);
    PushColor(ImGuiCol_Text, Theme::text);
}

void PopIconButtonStyle()
{
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
}

// With all three backgrounds transparent just the text shows, so a caller that wants hover
// feedback supplies it, as DrawSourceCard does with the hand cursor.
void PushFlatButtonStyle()
{
    ImGui::PushStyleColor(ImGuiCol_Button, kTransparent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kTransparent);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kTransparent);
    PushColor(ImGuiCol_Text, Theme::textMuted);
}

void PopFlatButtonStyle() { ImGui::PopStyleColor(4); }

void PushSecondaryButtonStyle()
{
    PushColor(ImGuiCol_Button, Theme::frameBg);
    PushColor(ImGuiCol_ButtonHovered, Theme::frameBgHovered);
    PushColor(ImGuiCol_ButtonActive, Theme::frameBgActive);
}

void PopSecondaryButtonStyle() { ImGui::PopStyleColor(3); }

void PushPrimaryButtonStyle()
{
    PushColor(ImGuiCol_Button, Theme::primaryButton);
    PushColor(ImGuiCol_ButtonHovered, Theme::primaryButtonHovered);
    PushColor(ImGuiCol_ButtonActive, Theme::frameBg);
    PushColor(ImGuiCol_Text, Theme::primaryButtonText);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
}

void PopPrimaryButtonStyle()
{
    ImGui::PopStyleVar(1);
    ImGui::PopStyleColor(4);
}

// ImGui reads window padding and rounding when a window begins, so this has to run before the
// popup is begun.
bool PushPopupStyle()
{
    const bool font = PushFontIfLoaded(PopupFont());
    PushColor(ImGuiCol_PopupBg, Theme::popupBg);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 6));
    return font;
}

void PopPopupStyle(bool fontPushed)
{
    ImGui::PopStyleColor(1);
    ImGui::PopStyleVar(5);
    if (fontPushed) ImGui::PopFont();
}

bool PushTooltipStyle()
{
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 7));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 5.0f);
    PushColor(ImGuiCol_PopupBg, Theme::popupBg);
    PushColor(ImGuiCol_Text, Theme::text);
    // Always the regular set, even while bold fonts are chosen.
    const int preset = std::clamp(appState.fonts.fontSizePreset, 0, kFontPresetCount - 1);
    // There is no second choice here: if this font is missing, the tooltip keeps the font already
    // in use.
    return PushFontIfLoaded(appState.fonts.regularFontSet[preset][0]);
}

// The counts match PushTooltipStyle alone; popups need PopPopupStyle.
void PopFontStyleScope(bool fontPushed)
{
    if (fontPushed) ImGui::PopFont();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
}

// The format is printf style, so text that may contain a percent sign belongs in an argument for
// "%s". The scope outlives the SetTooltipV call, which keeps the style in force for the whole
// tooltip.
void ShowStyledTooltip(const char* fmt, ...)
{
    TooltipScope scope;
    va_list args;
    va_start(args, fmt);
    ImGui::SetTooltipV(fmt, args);
    va_end(args);
}
