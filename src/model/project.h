#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/event.h"
#include "model/layer.h"

// The document; the fields the sound library reads and its term-score cache.
struct Project {
    std::vector<Event> events;
    std::vector<Layer> layers;
    std::vector<std::string> bannedFiles;
    std::vector<std::string> bannedFileIds;
    const void* termScoreList = nullptr;
    uint64_t termScoreCount = 0;
    std::string termScoreQuery;
    std::vector<float> termScores;
    uint8_t termScoresValid = 0;
};
