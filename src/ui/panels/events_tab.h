#pragma once

// The events tab: the inspector column (the selected event's controls, the batch editor for
// several events, or a hint) beside the event list pane.
#include <cstdint>

#include "imgui.h"
#include "ui/panels/ui_layout.h"

// Drawn by the UI root inside the side panel's window while the events tab is active.
void DrawEventsTab(ImDrawList* drawList, const UILayout& layout);

// A sound is being dragged from the material search ("MATERIAL_FILE").
bool IsMaterialDragActive();

// The icon glyph of a shape (values outside 0..6 are clamped).
const char* ShapeIcon(int32_t shape);
