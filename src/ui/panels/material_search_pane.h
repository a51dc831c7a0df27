#pragma once

// The material face of the list pane: a query over the sound libraries, the results with their
// weight swatch, length and why a sound does not suit the selected event, auditioning, dragging,
// applying a result to the selected event and placing it at the playhead.
#include <cstdint>

#include "imgui.h"

struct MaterialHit;

// Drawn by the list pane in place of the event list while the material face shows.
void DrawMaterialSearch(ImDrawList* drawList, float width, float height);

// The selected event when it is a valid event other than a Clip or Bed; -1 otherwise.
int32_t MaterialContextEvent();

// Up/Down on the result list: the selection moves by delta and stops at both ends.
void StepMaterialSelection(int32_t delta);

// Leaves the material face and stops the audition.
void LeaveMaterialFace();

// Applies a result to the selected event (a new Clip at the playhead when none is selected);
// places a result as a Clip at the playhead. Both are refused while busy work or an export runs
// (they change events a build walks); true when done.
bool ApplyMaterialHit(const MaterialHit& hit);
bool PlaceMaterialHit(const MaterialHit& hit);

// The apply button's tooltip for the selected event's shape.
const char* MaterialApplyHint();
