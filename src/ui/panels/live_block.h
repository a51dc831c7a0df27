#pragma once

// While a build runs the window stays visible but takes no mouse input: a transparent layer over
// the whole window swallows it and, once the build has run for a moment, shows soft ripples and
// a progress line in the middle.
#include <string>

// Active exactly while busy work runs that the UI root started from a build request.
bool LiveBlockActive();
// Draws the layer; nothing when inactive.
void DrawLiveBlock();

// Ripples and text fade in as the busy overlay does (BusyOverlayAlpha).
// "label  event d / n,  c clips", or "label  c clips" when no event total is known.
std::string LiveBlockProgressText(const char* label, int eventsDone, int eventsTotal, int clips);
