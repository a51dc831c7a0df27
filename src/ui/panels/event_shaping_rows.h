#pragma once

// Everything of the single-event inspector below its header and first rows: the curve boxes or
// bed list with the tool column, or the panner with the placement button, and the bottom row.
#include <cstdint>

#include "ui/panels/clip_card.h"

struct Event;

void DrawEventShapingRows(Event& event, int32_t eventIndex, const InspectorMetrics& m);
