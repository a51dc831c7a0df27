#pragma once

// The tool column's lower tools: the draw-mode toggle and, for Fill and Bed events, the scene
// link, the spectral layer count (Fill) and the tracing of the curves from the picture, folded
// into one "More tools" menu when the column is too short.
#include <cstdint>

#include "ui/panels/clip_card.h"

struct AppState;
struct Event;
struct Project;

// The draw-mode button's and command's toggle: off restores the saved view; on saves it and
// frames the selected events.
void ToggleDrawMode(AppState& state, const Project& project);

// Fills both curves of the event from the picture reading (weight from brightness, intensity
// from the composite), one relaxed store per point; unlocks the event and marks the project.
void TraceCurvesFromPicture(Event& event);

// "Linked: <scene>" or "Link to scene" for the last item when hovered, disabled or not.
void ShowSceneLinkTooltip(const Event& event);

// The stack of k tools fits above the bottom row when slot k + 2 does not reach below its top.
bool SceneToolsFit(const InspectorMetrics& m, int toolCount);

void DrawDrawModeTools(Event& event, int32_t eventIndex, const InspectorMetrics& m);
