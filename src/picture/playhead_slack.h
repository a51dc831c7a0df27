#pragma once

#include <cmath>

// How far a playhead may fall short of a frame's start and still stand on that frame. Playheads
// are single-precision seconds: one put on a frame's start (a click snapped to the frame, a typed
// timecode, a frame step) can land a few units of the last place below it, more the later it is.
inline double PlayheadSlack(double seconds) { return 1e-5 + 1e-6 * std::fabs(seconds); }
