#pragma once

#include <cstdint>

struct AppState;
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

// Saves the work area as a scene, for the scenes row and the Save Scene command: "Scene N" (N =
// the scene count + 1) over the work area with the active scene keywords, inserted in in-time
// order. It becomes the chosen scene, the timeline's name editor opens on it, and the project is
// changed. Returns its index; -1, with nothing changed, without a valid work area, while a scene is
// chosen, or while busy work or an export reads the events. No undo snapshot.
int32_t AddSceneFromWorkArea(Project& project, AppState& state);

// Deletes scene `index` with its fills and beds (events with `sceneFill` linked to it), unlinks the
// other events and lowers later links; the scene choice and its rename end. The events are removed
// under the engine and layers locks and their voices dropped. Refused (false, nothing changed) out
// of range or while busy work or an export runs. The caller pushes the undo snapshot first.
bool DeleteSceneWithBackground(Project& project, AppState& state, int32_t index);
