#pragma once

#include "imgui.h"

// Paints the four corners of the rectangle outside a quarter circle of the radius (8 segments
// each) in the colour, so that what was drawn inside looks rounded. Nothing for a radius of 0.5
// or less.
void DrawCornerArcs(ImDrawList* drawList, ImVec2 min, ImVec2 max, float radius, ImU32 color);
