#pragma once

// The colour of an event kind, as the timeline and the panels show it.
#include <cstdint>

#include "imgui.h"

// Colour of an event kind (ShapeType 0..6; others grey); alpha goes into the top byte.
ImU32 KindColor(int32_t kind, int32_t alpha);
