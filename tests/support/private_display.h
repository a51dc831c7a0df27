#pragma once

// Real-window tests each get a display of their own: a window of another test (or a program it
// started) on a shared display takes the keyboard focus and the typed keys, and slows every frame.
// The first call in a process starts a virtual X server for that process (each test runs as a
// process of its own), points DISPLAY at it, and stops it when the process ends; children started
// afterwards inherit it. False when the run has no display services (DISPLAY unset).

#include <sys/types.h>

#include <string>
#include <vector>

namespace zktest {

bool UsePrivateDisplay();

// Starts an Xvfb with the given arguments on a display number it picks itself (it writes the
// number to a pipe once it accepts clients, so parallel runs never collide); it ends with the
// calling process. The display name (":N") and its pid, or empty when it did not start within
// timeoutMs.
std::string StartXvfb(const std::vector<std::string>& arguments, int timeoutMs, pid_t& pid);

}  // namespace zktest
