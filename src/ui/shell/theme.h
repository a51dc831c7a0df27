#pragma once

// The program's look: one palette of 80 colours that every view reads for its own drawing, and
// that ApplyTheme copies into the GUI style together with a fixed set of style metrics. Seven
// built-in themes fill the palette; the theme number is a preference ("theme").
#include "imgui.h"

inline constexpr int kThemePaletteSize = 80;
// Themes rewrite entries below this one; the rest keep their built-in values under every theme.
inline constexpr int kThemedEntryCount = 76;
inline constexpr int kThemeCount = 7;

struct ThemePalette {
    ImU32 entries[kThemePaletteSize];  // packed as the GUI packs colours (IM_COL32)

    ImU32 operator[](int i) const { return entries[i]; }
    // The entry with its alpha replaced (0..255).
    ImU32 WithAlpha(int i, int alpha) const
    {
        return (entries[i] & ~IM_COL32_A_MASK) | (ImU32(alpha & 0xFF) << IM_COL32_A_SHIFT);
    }
};

// Entries the panels name.
namespace Theme {
inline constexpr int windowBg = 0, panelBg = 1, controlBg = 2, cardBg = 3, wellBg = 4, popupBg = 8;
inline constexpr int border = 14, divider = 15, text = 16, textMuted = 17, textDisabled = 18;
inline constexpr int accentText = 19, accent = 20, accentHovered = 21, textBright = 22, sceneLinked = 23;
inline constexpr int frameBg = 24, frameBgHovered = 25, frameBgActive = 26, button = 27, buttonHovered = 28;
inline constexpr int checkMark = 29, scrollbarBg = 30;
inline constexpr int primaryButton = 31, primaryButtonHovered = 32, primaryButtonText = 33;
inline constexpr int dangerText = 47, dangerHoverBg = 51, warningText = 52, heroColor = 54, paletteBadge = 55;
inline constexpr int highlightLine = 56, heightFill = 76;
}  // namespace Theme

extern ThemePalette themePalette;
extern int themeIndex;  // the selected theme; 0 until a theme is set

// The palette before any theme is set (slightly darker than theme 0 in a few entries).
const ThemePalette& InitialThemePalette();

// Stores the number in themeIndex and, for 0..6, fills the palette with that theme. Other values
// (negative ones too) change only themeIndex. The preferences reader clamps before calling.
void SetThemeColors(int theme);

// Copies the palette and the style metrics into the current GUI style. Called once the GUI
// context exists, after SetThemeColors, and at the start of every frame, so style changes made
// elsewhere never outlive a frame.
void ApplyTheme();

// Back to the initial palette and themeIndex 0 (start of a run; tests).
void ResetThemePalette();
