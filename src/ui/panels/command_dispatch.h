#pragma once

// The dispatcher: runs the frame's command (at most one) and its four per-frame steps, every
// frame, with or without a command: the audio focus follow-up, the close request, the update
// check's result and a project path handed in from outside, each at its fixed place.
#include <cstdint>

void DispatchCommand(int32_t command);
