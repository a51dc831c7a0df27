#pragma once

// The scene whose lane in the timeline's scenes lane lies under a window point (GUI units), for
// files dropped there; -1 when the point is over no scene.
int SceneAtWindowPoint(float x, float y);
