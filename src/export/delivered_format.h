#pragma once
#include <string>

struct Layer;

// The channel format a layer was delivered in: "mono", "stereo", "5.1" or "7.1", with
// " (upmixed by the spatialiser)" when it was delivered wider than its source and " (folded)"
// when narrower or folded into a comp.
std::string DescribeDeliveredFormat(const Layer& layer);
