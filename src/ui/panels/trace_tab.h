#pragma once

// The trace tab: the picture read of the reference video and the markers of a session text as
// two source cards, the count of traced items, their import into events and the recipe chosen
// for them. Starts the picture read by itself while a video is loaded and no result exists.
#include <string>

#include "imgui.h"
#include "ui/panels/ui_layout.h"

struct ImportedMarkers;

void DrawTraceTab(ImDrawList* drawList, const UILayout& layout);

// The second MARKERS line: "%d scenes", "%d with recipes", both joined by ", ", or empty.
std::string ScenesAndRecipesLine(const ImportedMarkers& markers);
