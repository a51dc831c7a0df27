#pragma once

// The footer: the one-line strip below the timeline. Its left side says what the program is
// doing (an export, a build, a library scan, or the last status message fading out); its right
// side shows the session's counts and, when busses declare delivery tracks, how the session fits
// the delivery, which a click lets the user hear.
#include <string>

#include "imgui.h"

// The status text's colour: red for "Error" or "failed", amber for missing, unreadable or
// sketch material, green otherwise (case-sensitive), at the given alpha.
ImU32 StatusMessageColor(const char* text, int alpha);
// The status text's alpha: 200, fading to nothing over the last half second.
int StatusMessageAlpha(float secondsLeft);
// "%d events   %d kHz   %.0f fps".
std::string FooterCountsText(int events, int sampleRate, float fps);
// "12 → 10, 2 folds", "12 → 10, 3 won't fit", "12 → 12"; heard adds ",  Esc".
std::string FitSummaryText(int sessionTracks, int deliveryTracks, int folds, int unplaced, bool heard);

// Draws the footer across the window at y (window coordinates), h high, and reserves its place.
void DrawFooter(float W, float y, float h);
