#pragma once

// The middle of the single-event inspector: the weight curve box (the bed layer list for a Bed
// event) above the intensity box with its sync marker, or, while the panner is open, the pan pad.
#include <cstdint>

#include "imgui.h"
#include "ui/panels/clip_card.h"

struct Event;

// The top-left corner of a square toggle of the given side inside a box's top-right corner.
ImVec2 TopRightTogglePosition(ImVec2 boxPos, ImVec2 boxSize, float side);

// Where the two boxes go, in inspector coordinates.
struct CurveBoxLayout {
    float top = 0;
    float height = 0;  // H, the height of each box
    float width = 0;
};
// yNow is the row below the rows above; sceneRow reserves the scene crossfade row.
CurveBoxLayout ComputeCurveBoxLayout(const InspectorMetrics& m, float yNow, bool sceneRow);

// The event's Fill or Bed scene link is valid, so a crossfade row stands above the bottom row.
bool HasSceneRow(const Event& event);

// Copies a curve into one the audio thread may be reading, one relaxed atomic store per point.
void StoreCurveRelaxed(float* curve, const float* values);

// Sync marker drag: the offset from the relative position t (clamped to 0..1), the intensity
// curve rebuilt around it (stored point by point), the playhead to the event while stopped.
void DragSyncMarker(Event& event, float t);

// New weight offset or intensity scale after a vertical box drag of d pixels on a box H tall.
float DraggedWeightOffset(float offset, float d, float H);
float DraggedIntensityScale(float scale, float d, float H);

// Draws the boxes (or the bed list) for the event; Clip events get nothing here.
void DrawCurveBoxes(Event& event, int32_t eventIndex, const InspectorMetrics& m, float yNow);
// The panner area that replaces the upper inspector while the panner is open.
void DrawPannerArea(Event& event, const InspectorMetrics& m);
