#pragma once

// The project tab (rate, bus layout, templates), drawn in the tab panel at the cursor.
#include "imgui.h"
#include "ui/panels/ui_layout.h"

void DrawProjectTab(ImDrawList* drawList, const UILayout& layout);
