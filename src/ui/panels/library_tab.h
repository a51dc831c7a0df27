#pragma once

// The library tab (palettes, material search, audition), drawn in the tab panel at the cursor.
#include "imgui.h"
#include "ui/panels/ui_layout.h"

void DrawLibraryPanel(ImDrawList* drawList, const UILayout& layout);
