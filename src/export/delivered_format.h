#pragma once
#include <string>

struct Layer;

// How a layer's format changed on delivery, e.g. "stereo → 5.1 (upmixed by the spatialiser)" or
// "5.1 → stereo (folded)"; empty when the layer kept its format (srcFmt negative or equal to fmt).
std::string DescribeDeliveredFormat(const Layer& layer);
