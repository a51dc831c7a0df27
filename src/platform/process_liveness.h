#pragma once

#include <cstdint>

// Telling a running process from one that has ended, by its id (the project lock file names the
// process that holds it).

// The id of this process.
int32_t CurrentProcessId();
// True while a process with this id exists (also one of another user); false for ids below 1.
bool ProcessIsRunning(int32_t pid);
