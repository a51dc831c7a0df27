#include "render/post_passes.h"

#include "model/project.h"

// The passes arrive with the render engine. Until then the layers keep the gain curves they
// were loaded or built with.
void ApplyDensityPass(Project& project) {}

void ApplyHeroClearance(Project& project) {}

void ApplyFinePass(Project& project) {}
