#include "build/support_layers.h"

void AddSupportLayers(Project&, const std::vector<SoundLibrary>&, int32_t, float, float)
{
    // Support layers arrive with the support recipe.
}
