#pragma once

// The trace tab (picture read, markers, traced events), drawn in the tab panel at the cursor.
#include "imgui.h"
#include "ui/panels/ui_layout.h"

void DrawTraceTab(ImDrawList* drawList, const UILayout& layout);
