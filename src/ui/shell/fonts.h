#pragma once

// Fonts and the UI scale. The GUI works in logical units of 96 DPI; uiScale (main_window.h)
// converts them into physical pixels. Fonts come from the "Fonts" folder beside the executable:
// Roboto in three weights for text, with the icon font and the logo font merged into each.
// Three size presets exist, each with four text fonts, in a regular and a bold set.
#include <string>

#include "imgui.h"

inline constexpr int kFontPresetCount = 3;
inline constexpr int kFontSizesPerPreset = 4;

// Sizes in GUI units by preset (small, medium, large) and size index.
inline constexpr float kFontSizes[kFontPresetCount][kFontSizesPerPreset] = {
    {15, 17, 17, 21},
    {16, 18, 18, 22},
    {18, 20, 20, 26},
};
inline constexpr float kIconSizeRatio = 0.78f;
inline constexpr float kTitleFontSize = 42.0f;

struct UiFonts {
    ImFont* fontDefault = nullptr;   // size index 1 of the preset: the GUI's default font
    ImFont* fontEmphasis = nullptr;  // size index 2 (medium weight in the regular set)
    ImFont* fontSmall = nullptr;     // size index 0
    ImFont* fontHeading = nullptr;   // size index 3 (medium weight in the regular set)
    int fontSizePreset = 1;          // preferences "fontSizePreset"
    bool fontSizeAuto = true;        // preferences "fontSizeAuto"
    int autoFontPreset = 1;
    bool boldFonts = true;           // preferences "boldFonts"
    ImFont* regularFontSet[kFontPresetCount][kFontSizesPerPreset] = {};
    ImFont* boldFontSet[kFontPresetCount][kFontSizesPerPreset] = {};
};

// The program's fonts are held by the application state (appState.fonts).
extern ImFont* titleFont;  // Roboto-Bold at 42 units, without icons

// exeFolder + "/Fonts/" + face + ".ttf" when that is an existing file, else empty.
std::string FindFontFile(const std::string& exeFolder, const char* face);

// Adds every font to the current GUI context's atlas, selects the automatic preset and logs
// "[UI] uiScale=%.2f, autoFontPreset=Medium". Missing faces leave their fonts null; without any
// default font the library's built-in font is used for all four roles.
void LoadFonts(UiFonts& fonts, const std::string& exeFolder, float scale);

// Selects the fonts of a preset (clamped to 0..2) from the bold or the regular set; a missing
// font falls back to the current default. Takes effect from the next GUI frame.
void ApplyFontSizePreset(UiFonts& fonts, int preset);

// One text face at a size with the icon and logo fonts merged, added to the current context's
// atlas (for a second GUI context, such as the one of the file dialogs). Null when missing.
ImFont* AddUiFont(const std::string& exeFolder, const char* face, float size);

// Pushes a font at its own size (null pushes the current font unchanged).
void PushUiFont(ImFont* font);
