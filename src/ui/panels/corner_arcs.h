#pragma once

#include "imgui.h"

// Four quarter arcs of 8 segments at the corners of a rectangle (rounds off a square fill).
void DrawCornerArcs(ImDrawList* drawList, ImVec2 min, ImVec2 max, float radius, ImU32 color);
