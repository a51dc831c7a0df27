/*
 * Looks up a fixed RGB triple by kind; kinds outside 0..6 give grey 150, and only alpha's low byte
 * counts.
 */
#include "ui/timeline/kind_color.h"

ImU32 KindColor(int32_t kind, int32_t alpha)
{
    static const uint8_t kColors[7][3] = {
        {80, 180, 130}, {80, 140, 210}, {160, 135, 100}, {200, 195, 185}, {240, 180, 80}, {140, 140, 145}, {150, 175, 165},
    };
    const uint8_t* c = (kind >= 0 && kind < 7) ? kColors[kind] : nullptr;
    return c ? IM_COL32(c[0], c[1], c[2], alpha & 0xFF) : IM_COL32(150, 150, 150, alpha & 0xFF);
}
