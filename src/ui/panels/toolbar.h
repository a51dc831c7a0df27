#pragma once

// The toolbar at the left end of the transport bar: the four shape buttons (Spot, Bloom,
// Contour, Fill) that place an event at the playhead, the Clip/Bed menu and the menu of saved
// recipes and chains. The shape buttons fold to icons, animated, when the bar is too narrow.
#include <string>

#include "imgui.h"
#include "ui/panels/ui_layout.h"

// 1 labelled, 0 icons only; starts at 1.
extern float toolbarExpansion;

// One frame of the fold animation toward 1 (fits) or 0, snapping within 0.004.
float StepToolbarExpansion(float expansion, bool fits, float dt);
// The toolbar is greyed while the trace tab shows a reading or imported markers.
bool ToolbarDisabled();
// A chain's row in the presets menu: "%s, %d events" (no singular form).
std::string ChainRowLabel(const char* name, int events);
// Places an event of the shape (0..3) at the playhead: the only selection, the scene's keywords
// when a scene with keywords was chosen, the project marked changed. Returns its index (-1 when
// none was added).
int PlaceShapeAtPlayhead(int shape);

// Draws the toolbar inside the transport bar; textColor is the bar's text colour.
void DrawToolbar(const UILayout& layout, ImU32 textColor);
