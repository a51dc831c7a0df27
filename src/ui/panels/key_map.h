#pragma once

// The keyboard maps: the main map and the trace tab's own map turn the keys pressed this frame
// into at most one command id. Keys are the GUI library's named keys (the SDL back-end maps key
// codes, so letters follow the keyboard layout).
#include <cstdint>

struct AppState;

// The trace map applies on the trace tab while there is a trace result or imported markers.
bool TraceKeyMapApplies(const AppState& state);

// The command of the keys pressed this frame in the main or the trace map, 0 for none. Reads
// Ctrl and Shift once; without Ctrl, Comma and Period are tried after every other row and win.
int32_t ReadKeyCommand(bool traceMap);
