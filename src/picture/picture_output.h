#pragma once

#include <cstdint>

#include "audio/relaxed_atomic.h"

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

struct SDL_Window;

// The main window and the audio clock (the mix engine's play position in frames) the picture
// output follows; given by the program entry before the main loop.
void SetPictureMainWindow(SDL_Window* window);
void SetPictureAudioClock(const Relaxed<int64_t>* samplePosition);
// Closes the picture output (its window, threads and device) if it is open.
void ShutdownPictureOutput();
