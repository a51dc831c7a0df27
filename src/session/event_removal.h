#pragma once

#include <cstdint>
#include <vector>

struct AppState;
struct Project;

// Deletes several events as one edit (the Delete and Cut commands, a folder of the list pane, a
// scene's background events): every index is removed under the engine and layers locks (voices
// point into the events, the render reads the layers), highest first, the selection follows each
// removal, then the voices of the removed events are dropped, the render cache checked and the
// play position republished. Indices out of range and repeats are skipped. The caller pushes the
// undo snapshot and makes sure no busy work or export runs. Returns the number of events removed.
int32_t DeleteEventsWithVoices(Project& project, AppState& state, std::vector<int32_t> indices);
