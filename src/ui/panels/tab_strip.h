#pragma once

// The strip of the seven side tabs, right-aligned in the title bar beside the caption buttons,
// which folds to glyph-only square tabs when the title bar has no room for the labels; and the
// tab panel under it that draws the active tab.
#include "imgui.h"
#include "ui/panels/ui_layout.h"

// 0 = glyphs only, 1 = labelled; eased toward its target every frame.
extern float tabStripExpansion;

// One easing step: moves by min(13 x min(frame, 25 ms), 1) of the remaining distance and snaps
// within 0.004 of the target.
float StepTabStripExpansion(float current, float target, float frameSeconds);
// Labels are shown above 0.55.
inline bool TabStripLabelsShown(float expansion) { return expansion > 0.55f; }

// F is the default font size (the pad is 0.9 F). Works out this frame's strip: the target from the labelled width against the room between
// the caption's left end and R = W - 12 - rightInset (210 less while the unsaved prompt shows),
// eases the expansion (raising uiAnimating while it moves) and returns the strip's left end.
float PrepareTabStrip(float W, float F, float titleBarHeight, float rightInset, float captionLeft, bool promptShown,
                      float frameSeconds);
// Draws the tabs from R leftwards (Settings first, Events last); returns the x reached.
float DrawTabStrip(float W, float F, float titleBarHeight, float rightInset, ImDrawList* drawList);

// Draws the active tab's panel at the cursor (videoWidth, titleBarHeight); tab values outside
// 1..6, and the mixer while it is pinned, show the events tab.
void DrawActiveTab(ImDrawList* drawList, const UILayout& layout, bool mixerPinned);
