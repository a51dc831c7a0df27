#pragma once

#include <string>

// The sound being auditioned in the material panel and its selected region, in seconds.
struct AuditionPlayer {
    std::string path;
    float regionStart = 0.0f;
    float regionEnd = 0.0f;
};

extern AuditionPlayer auditionPlayer;

// A region counts as selected when end > start + 0.002 and start >= 0.
inline bool AuditionHasRegion(const AuditionPlayer& player)
{
    return player.regionEnd > player.regionStart + 0.002f && player.regionStart >= 0.0f;
}
