#pragma once

// The export tab (delivery, variations, interchange), drawn in the tab panel at the cursor.
#include "imgui.h"
#include "ui/panels/ui_layout.h"

void DrawExportTab(ImDrawList* drawList, const UILayout& layout);
