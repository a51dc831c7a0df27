#pragma once

// The project tab: the track layout editor (busses in display order, "+ Add bus", reordering by
// drag, duplicate and remove) and the section frame the timeline and scale settings join.
#include "imgui.h"
#include "ui/panels/ui_layout.h"

// Item width of the section's fields: min(w - 140, max(8 x fontSize, 120)), unclamped below.
float ProjectLabelWidth(float contentWidth, float fontSize);
void DrawSectionDivider(float contentWidth);
void DrawProjectSettings(float contentWidth, float fontSize);
void DrawProjectTab(ImDrawList* drawList, const UILayout& layout);
