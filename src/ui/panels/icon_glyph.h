#pragma once

// A single icon glyph drawn in the middle of a box with even margins once snapped to device
// pixels, and the square button whose face is such a glyph.
#include <functional>

#include "imgui.h"

// A glyph's quad relative to the pen, in pixels of the size it was baked at.
struct GlyphQuad {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The chosen size and snapped offset; candidate -1 when no size has the glyph.
struct GlyphPlacement {
    int candidate = -1;
    float size = 0;
    float ox = 0, oy = 0;
};

// Tries s0, s0 + 0.25, s0 - 0.25, ... s0 - 1 and keeps the first size with the most even
// margins after snapping to the framebuffer scale (components of 0 or less count as 1).
// lookup fills the quad of the glyph at a size and returns false when the font lacks it.
GlyphPlacement PlaceCenteredGlyph(ImVec2 pos, ImVec2 size, float s0, ImVec2 framebufferScale,
                                  const std::function<bool(float, GlyphQuad&)>& lookup);

// Draws the first character of the text centred in the box; fontSize 0 or less = the current
// size. Falls back to plain centred text when the font has no such glyph at any candidate size.
void DrawCenteredGlyph(ImDrawList* drawList, ImVec2 pos, ImVec2 size, const char* glyph, ImU32 color, float fontSize);

// A button of the given size with the glyph centred on it; true in the frame it was pressed.
bool IconButton(const char* id, const char* glyph, ImVec2 size, float fontSize = 0.0f);
