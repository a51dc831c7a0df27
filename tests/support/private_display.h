#pragma once

// Real-window tests each get a display of their own: a window of another test (or a program it
// started) on a shared display takes the keyboard focus and the typed keys, and slows every frame.
// The first call in a process starts a virtual X server for that process (each test runs as a
// process of its own), points DISPLAY at it, and stops it when the process ends; children started
// afterwards inherit it. False when the run has no display services (DISPLAY unset).

namespace zktest {

bool UsePrivateDisplay();

}  // namespace zktest
