#pragma once

// The waveform strip of the material search's candidate sound: its overview (loaded once the
// same sound was wanted for 0.12 s), zoom and pan of the shown range, a selected section, and
// auditioning the section or 20 s from a clicked point.
#include "imgui.h"

struct AuditionState;
struct MaterialHit;

// Draws the strip over the invisible button ("##matwave") the caller submitted just before over
// exactly this rectangle, and handles the mouse on that button.
void DrawMaterialPreviewStrip(ImDrawList* drawList, ImVec2 pos, ImVec2 size, const MaterialHit& candidate);

// The wheel around time t: forward zooms in (span x 0.78), back out (x 1/0.78); the span stays
// within 0.02 s (or the duration when shorter) and the duration, the view within the sound.
void ZoomAuditionView(AuditionState& state, float t, bool forward);
// The end of a drag on the strip: a selection of at least 1 % of the shown span is auditioned;
// a shorter one is a click that plays up to 20 s from its middle and leaves no selection.
void FinishStripDrag(AuditionState& state, const MaterialHit& candidate);
// A right click: clears a selection, or without one shows the whole sound.
void RightClickStrip(AuditionState& state);
