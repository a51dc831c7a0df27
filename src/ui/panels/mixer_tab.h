#pragma once

// The mixer tab (buses, meters, reverb), drawn in the tab panel at the cursor.
#include "imgui.h"
#include "ui/panels/ui_layout.h"

void DrawMixerTab(ImDrawList* drawList, const UILayout& layout);
