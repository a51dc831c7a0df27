#pragma once

#include <cstdint>

// Settings of the picture output to a second display, kept in the preferences.
struct PictureOutputState
{
    bool pictureExternal = false;       // send the picture to a second display
    uint64_t pictureDisplayId = 0;      // display chosen for the output
    int32_t pictureQuality = 0;         // 0 "Native", 1 "Draft"
    float pictureOutputOffsetMs = 0.0f; // delay of the second display
    bool pictureEngineDisabled = false; // picture output switched off entirely
};

extern PictureOutputState pictureOutputState;
