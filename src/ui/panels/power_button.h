#pragma once

// The square power toggle of the window's sections: its behaviour (an invisible button) and its
// face (the power glyph, lit when on).
#include "imgui.h"

// Returns true on a click; reports hover and hold.
bool PowerButtonBehavior(const char* id, ImVec2 pos, float size, bool* hovered, bool* held);
void DrawPowerButton(ImDrawList* draw, ImVec2 pos, bool on, bool hovered, bool held, float size);
