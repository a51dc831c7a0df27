#include "ui/panels/corner_arcs.h"

#include <numbers>

void DrawCornerArcs(ImDrawList* dl, ImVec2 a, ImVec2 b, float r, ImU32 color)
{
    if (r <= 0.5f) return;
    constexpr float pi = std::numbers::pi_v<float>;
    // Top-left, top-right, bottom-right, bottom-left; y grows downwards.
    const ImVec2 corners[4] = {a, {b.x, a.y}, b, {a.x, b.y}};
    const ImVec2 centres[4] = {{a.x + r, a.y + r}, {b.x - r, a.y + r}, {b.x - r, b.y - r}, {a.x + r, b.y - r}};
    const float starts[4] = {pi, 1.5f * pi, 0.0f, 0.5f * pi};
    for (int i = 0; i < 4; ++i) {
        // The sliver between the corner point and the quarter circle, painted over; the arc is
        // walked backwards so the outline runs clockwise on screen, as concave fills need.
        dl->PathLineTo(corners[i]);
        dl->PathArcTo(centres[i], r, starts[i] + pi * 0.5f, starts[i], 8);
        dl->PathFillConcave(color);
    }
}
