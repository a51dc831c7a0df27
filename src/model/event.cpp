#include "model/event.h"

const char* const ShapeTypeNames[ShapeType_COUNT] = {"Spot", "Bloom", "Contour", "Fill", "Scatter", "Clip", "Bed"};
const float NewEventLength[ShapeType_COUNT] = {1.5f, 4.0f, 4.0f, 8.0f, 4.0f, 2.0f, 8.0f};
const float NewEventSpread[ShapeType_COUNT] = {0.0f, 0.3f, 0.3f, 0.1f, 0.5f, 0.0f, 0.0f};

const char* ShapeTypeName(int32_t shape)
{
    if (shape < 0 || shape >= ShapeType_COUNT)
        return ShapeTypeNames[0];
    return ShapeTypeNames[shape];
}

// Defined out of line: the bounce sources are events themselves, so the comparison needs the
// complete type.
bool Event::operator==(const Event& other) const noexcept(false) = default;
