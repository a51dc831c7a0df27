#pragma once

#include <cstdint>

// The scene under a point of the window as the last drawn frame laid out the scenes lane (for
// files dropped on the lane); -1 when the point is off the lane or over no scene.
int32_t SceneAtWindowPoint(float x, float y);
