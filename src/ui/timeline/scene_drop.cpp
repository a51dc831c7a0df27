#include "ui/timeline/scene_drop.h"

// The scenes lane does not report its scenes' rectangles yet, so no drop lands on a scene.
int SceneAtWindowPoint(float, float) { return -1; }
