#pragma once

// The scrolling body of the list pane: a header per folder, a row per event, and the layer rows
// of the one expanded event; selecting, expanding, dragging into folders and the context menu.
#include <cstdint>
#include <vector>

#include "imgui.h"
#include "ui/panels/list_pane.h"
#include "ui/panels/ui_layout.h"

struct AppState;
struct Project;

// Sizes of the list's rows, from the layout's font size and the list's row width.
struct EventListMetrics {
    float fontSize = 15.0f;
    float rowHeight = 32.0f;     // event row
    float headerHeight = 27.2f;  // folder header
    float layerHeight = 22.0f;   // layer row
    float rowGap = 2.0f;         // below each event row
    float width = 0.0f;          // row width
    float pad = 4.0f;            // between a row's icons
    float iconSlot = 10.0f;      // lock icon
    float shapeSlot = 14.0f;     // shape icon
    float menuZone = 18.0f;      // clickable strip at a row's right end
};

EventListMetrics MakeEventListMetrics(float fontSize, float width);

// Drawn on the events face of the list pane after the scenes row, inside "##eventlist".
void DrawEventList(ImDrawList* drawList, const UILayout& layout, const std::vector<EventListGroup>& groups,
                   float contentWidth, float paneHeight);

// A left click on an event row (not in its menu zone), by its modifiers: Shift selects the range
// over the display order, Ctrl toggles, a click on the only selected event expands or collapses
// it, anything else selects it (with its linked folder unless Alt is held). Then draw mode
// re-frames the view and a layer audition stops.
void ClickEventRow(AppState& state, const Project& project, int32_t eventIndex, bool shift, bool ctrl, bool alt);

// While draw mode holds a saved view: a Spot or Clip primary event ends draw mode and restores
// the view; any other fits the view to the selected events with a 5 % margin.
void ReframeDrawModeView(AppState& state, const Project& project);

// Gives every selected event (valid index, ascending) the folder name, cut on a character
// boundary to 63 bytes; an empty name takes them out of their folders. One undo step.
void MoveSelectionToFolder(AppState& state, Project& project, const char* folder);
