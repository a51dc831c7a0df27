#pragma once

// The scenes lane under the ruler: scenes as named time ranges, drawn by dragging, split at the
// playhead, renamed inline, deleted and given a background. These are its parts that others
// call and that tests check without a window.
#include <cstdint>
#include <vector>

struct Project;
struct Scene;

// The scene whose range holds the time (the later one where two touch); -1 none.
int32_t SceneAtTime(const std::vector<Scene>& scenes, float time);

// The free gap around a time for drawing a new scene: from the latest out time at or before it to
// the earliest in time at or after it (0 and contentLength when there is none).
void SceneGapAround(const std::vector<Scene>& scenes, float time, float contentLength, float& gapStart, float& gapEnd);

// Splitting is possible when the playhead lies more than two frames inside the scene.
bool SceneSplitAllowed(const Scene& scene, float playhead, float fps);

// Splits the scene at the playhead (rounded to the frame grid): the first half keeps the scene's
// place, the second is inserted as "<name> (B)". Returns the second half's index or -1 when the
// split is refused. The caller pushes the undo snapshot.
int32_t SplitSceneAt(Project& project, int32_t sceneIndex, float playhead, float fps);

// Opens the inline name editor on the scene (its name in the field, keyboard focus on the next
// frame); with backgroundAfter the background popup follows the rename.
void StartSceneRename(int32_t sceneIndex, bool backgroundAfter);
