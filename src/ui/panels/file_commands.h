#pragma once

// The dispatcher's file, import and session commands (new, open, recent, save, save as, close,
// launcher, about, user guide, imports, placing clips, beds, recipes and chains) and its
// per-frame steps: the window's close request and a project path handed in from outside.
#include <cstdint>

// Runs id when it is one of these commands (the 1000, 2000 and 3000 ranges included); false
// otherwise.
bool RunFileCommand(int32_t id);

// Every frame: takes the close request. During an export the close waits for its end (the export
// watch asks again then); with unsaved work the prompt asks first; otherwise the project shuts
// down and the window closes.
void TakeCloseRequest();
// Every frame (last): opens a project path handed in from outside once no busy work and no
// export runs.
void OpenExternalPath();
