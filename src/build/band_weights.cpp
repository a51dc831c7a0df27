#include "build/band_weights.h"

#include "model/layer.h"

bool IsDominantBand(const Layer& layer)
{
    return false;  // the band profile arrives with the build engine
}
