#pragma once

// The overlay over the whole window while busy work other than a build runs: the window as it
// was when the work began, dimmed, with ripples, the job's label, an optional progress bar and a
// Cancel button. In such a frame nothing else of the interface is processed.

#include "imgui.h"

// Three white rings growing from the centre to radius 100 and fading over the second half of
// their growth, a third of a cycle apart; phase in radians (half the GUI time), alpha 0..255.
void DrawBusyRipples(ImDrawList* drawList, ImVec2 centre, float phase, int alpha);

// The overlay's opacity e seconds after the job began: 0 for 0.2 s, full at 0.5 s.
float BusyOverlayAlpha(double e);

// Shown while non-build busy work runs and its backdrop has been captured.
bool BusyOverlayShown();

// Esc stops cancellable work (before the overlay, so also while it is still fading in), then
// draws the overlay. True when it was drawn: the caller ends the frame there.
bool DrawBusyOverlay();
