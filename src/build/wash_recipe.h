#pragma once
// The wash recipe of Bloom and Contour events: the intensity curve is cut into nested segments,
// one per loudness level; the weight curve is summarised by a few weight centres with a small pool
// of sources each; and every segment is covered by consecutive layers, one per stretch of steady
// weight, that crossfade into each other on two alternating lanes.

#include <vector>

struct RecipeContext;
struct WeightRun;

void BuildWashLayers(RecipeContext& ctx);

// The index of the centre closest to the middle of a and b among those at least 0.15 inside both
// (the first on ties), or -1.
int FindBridgeCentre(const std::vector<float>& centres, float a, float b);
// How long the weight w takes to pass from 10 % to 90 % of the way from a to b around the boundary
// between runs j and j + 1, in seconds.
float RunTransitionTime(const float* w, float pointStep, const std::vector<WeightRun>& runs, int j, float a, float b);
