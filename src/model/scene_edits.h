#pragma once

#include <cstdint>

struct Project;
struct Scene;

// The project's scenes stay sorted by in time; events point at them by index (`sceneLink`), so
// every insertion and removal re-points the links. The caller pushes the undo snapshot.

// Inserts the scene in in-time order (after scenes with an equal in time, so older scenes keep
// their place) and re-points every event link. Returns the new scene's index.
int32_t InsertScene(Project& project, const Scene& scene);

// Erases scene `index`: links to it become -1, links to later scenes move down by one. Deleting
// the scene's background events is the caller's work (they need the engine lock). Out of range:
// nothing.
void EraseScene(Project& project, int32_t index);
