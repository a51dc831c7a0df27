#pragma once

// Termination requests from outside the window: SIGTERM (a plain kill, a system shutdown) and
// SIGHUP (the terminal or the session went away) raise a flag that the main loop turns into a
// close request, so they end the run the same way as the window's close button.

// Installs the handlers (call before the window system starts, so it does not take SIGTERM).
void InstallCloseRequestSignals();

// True once for every arrival of such a signal since the last call; clears the flag.
bool TakeCloseRequestSignal();

// The number of the last signal taken (for the log); 0 when none.
int LastCloseRequestSignal();

// A write past the file-size limit (ulimit -f) raises SIGXFSZ, which would end the program
// silently; ignored, the write fails and the save takes its error path. Call at start-up.
void IgnoreFileSizeLimitSignal();
