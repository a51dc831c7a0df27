#pragma once

// The square power switch of the window's sections: its hit area (an invisible button) and its
// face (the power glyph, lit when on, on an optional backdrop).
#include "imgui.h"

// Places an invisible side x side button with the id at the screen position; reports whether it
// is hovered and whether it is the active item. True on a click.
bool SquareButtonAt(const char* id, ImVec2 pos, bool* hovered, bool* active, float side);
// Draws the switch over the hit area SquareButtonAt made. With a backdrop the square is filled
// and outlined; hovered or held it is shaded; the glyph is lit while on.
void DrawPowerToggle(ImDrawList* draw, ImVec2 pos, bool on, bool hovered, bool active, float side, bool withBackdrop);
