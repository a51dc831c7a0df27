#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Markers imported from a Pro Tools session text, with the list read beside them.

struct ImportedMarker {
    float start = 0.0f;   // seconds
    float length = 0.0f;  // seconds
    uint8_t include = 1;
    char name[64] = {};
};

struct ImportedScene {
    float start = 0.0f;
    float length = 0.0f;
    char name[64] = {};
};

struct ImportedMarkers {
    std::vector<ImportedMarker> markers;
    std::vector<ImportedScene> scenes;
    std::string sourcePath;
    int32_t selection = -1;
    int32_t secondIndex = -1;
    int32_t state = 0;
};
