#pragma once

struct Layer;

// True when the lowest of the layer's five spectral bands dominates its profile.
bool IsDominantBand(const Layer& layer);
