#pragma once

// The scenes row of the list pane: the scene combo (or its rename field) and the add, rename,
// delete and background buttons.

struct Scene;

// Drawn at the cursor below the face switch; contentWidth is the pane's width less 16.
void DrawScenesRow(float contentWidth);

// Chooses scene i (the work area, keywords and view follow; the playhead too while stopped), or
// "All" for a negative index.
void ChooseScene(int i);

// The combo tooltip of a scene: "m:ss – m:ss" with truncated seconds.
void FormatSceneSpan(const Scene& scene, char* buf, unsigned long size);
