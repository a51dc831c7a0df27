#pragma once

// The settings tab (audio device, picture, workflow, updates), drawn in the tab panel at the cursor.
#include "imgui.h"
#include "ui/panels/ui_layout.h"

void DrawSettingsTab(ImDrawList* drawList, const UILayout& layout);
