#include "render/bounce_to_clip.h"

#include <cstdio>

// Bouncing is not part of this build yet: the project stays as it is.
void BounceSelectedEvents()
{
    std::printf("[Render] Bounce to clip is not available\n");
}
