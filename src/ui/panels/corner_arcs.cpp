#include "ui/panels/corner_arcs.h"

#include <numbers>

void DrawCornerArcs(ImDrawList* dl, ImVec2 a, ImVec2 b, float r, ImU32 color)
{
    constexpr float pi = std::numbers::pi_v<float>;
    const ImVec2 centres[4] = {{a.x + r, a.y + r}, {b.x - r, a.y + r}, {b.x - r, b.y - r}, {a.x + r, b.y - r}};
    for (int i = 0; i < 4; ++i) {
        const float start = pi + float(i) * pi * 0.5f;
        dl->PathArcTo(centres[i], r, start, start + pi * 0.5f, 8);
        dl->PathStroke(color, ImDrawFlags_None, 1.0f);
    }
}
