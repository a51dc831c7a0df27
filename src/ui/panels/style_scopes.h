#pragma once

// The named style scopes every panel opens instead of pushing GUI colours and metrics one by
// one. Each push reads the theme palette at the moment of the push, so a theme change shows on
// the next frame. The pops remove exactly what their push added; the scopes with a font return
// whether they pushed one and take that flag back. The RAII forms below pop on every path out
// of the styled region, exceptions included.
#include "imgui.h"

// The palette entry as a GUI float colour (byte x 1/255).
ImVec4 PaletteColor(int entry);
// The same with the alpha byte replaced (0..255).
ImVec4 PaletteColor(int entry, int alpha);

void PushAccentButtonStyle();
void PopAccentButtonStyle();
void PushComboStyle();
void PopComboStyle();
void PushDangerItemStyle();
void PopDangerItemStyle();
void PushNoDropTargetColor();
void PopNoDropTargetColor();
void PushIconButtonStyle();
void PopIconButtonStyle();
void PushFlatButtonStyle();
void PopFlatButtonStyle();
void PushSecondaryButtonStyle();
void PopSecondaryButtonStyle();
void PushPrimaryButtonStyle();
void PopPrimaryButtonStyle();
// The panels' base font: the first font of the active font set (its second font when the first
// is missing). Side panels, their popups and menus are drawn in it. Null when no font is loaded.
ImFont* PopupFont();
// The panels' emphasis font: the third font of the active set (its second when that is missing).
ImFont* EmphasisFont();

// The popup scope pushes the panels' base font when it is loaded.
bool PushPopupStyle();
void PopPopupStyle(bool fontPushed);
// The tooltip scope pushes the first regular font of the current size preset when loaded.
bool PushTooltipStyle();
void PopFontStyleScope(bool fontPushed);

// A tooltip in the tooltip scope that replaces any tooltip already submitted this frame.
void ShowStyledTooltip(const char* fmt, ...) IM_FMTARGS(1);

// Pushes a font at its own size when it is loaded; returns whether it did.
bool PushFontIfLoaded(ImFont* font);

template <void (*Push)(), void (*Pop)()>
class StyleScope {
public:
    StyleScope() { Push(); }
    ~StyleScope() { Pop(); }
    StyleScope(const StyleScope&) = delete;
    StyleScope& operator=(const StyleScope&) = delete;
};

using AccentButtonScope = StyleScope<PushAccentButtonStyle, PopAccentButtonStyle>;
using ComboScope = StyleScope<PushComboStyle, PopComboStyle>;
using DangerItemScope = StyleScope<PushDangerItemStyle, PopDangerItemStyle>;
using NoDropTargetScope = StyleScope<PushNoDropTargetColor, PopNoDropTargetColor>;
using IconButtonScope = StyleScope<PushIconButtonStyle, PopIconButtonStyle>;
using FlatButtonScope = StyleScope<PushFlatButtonStyle, PopFlatButtonStyle>;
using SecondaryButtonScope = StyleScope<PushSecondaryButtonStyle, PopSecondaryButtonStyle>;
using PrimaryButtonScope = StyleScope<PushPrimaryButtonStyle, PopPrimaryButtonStyle>;

template <bool (*Push)(), void (*Pop)(bool)>
class FontStyleScope {
public:
    FontStyleScope() : fontPushed_(Push()) {}
    ~FontStyleScope() { Pop(fontPushed_); }
    FontStyleScope(const FontStyleScope&) = delete;
    FontStyleScope& operator=(const FontStyleScope&) = delete;

private:
    bool fontPushed_;
};

using PopupScope = FontStyleScope<PushPopupStyle, PopPopupStyle>;
using TooltipScope = FontStyleScope<PushTooltipStyle, PopFontStyleScope>;

// A font pushed for a region when loaded, popped at its end.
class FontScope {
public:
    explicit FontScope(ImFont* font) : pushed_(PushFontIfLoaded(font)) {}
    ~FontScope() { Release(); }
    void Release()
    {
        if (pushed_) ImGui::PopFont();
        pushed_ = false;
    }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    bool pushed_;
};
