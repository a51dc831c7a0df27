#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "picture/video_player.h"

// The video a read goes through, taken from the player on the UI thread as the read starts: the
// read opens the file itself, so that the window's playing, seeking or closing the video meanwhile
// is nothing to it.
struct ExtractSource {
    std::string path;
    float durationSec = 0.0f;
    int width = 0;
    int height = 0;
    // Raised, the read stops, inside FFmpeg's open and reads too; null: only onProgress stops it.
    const std::atomic<bool>* cancel = nullptr;
};
// The loaded video of player (an empty path when none is loaded). On the UI thread.
ExtractSource ExtractSourceOf(const VideoPlayer& player);

// Steps through the video at the analysis rate on the caller's thread, scales every picture to
// at most maxWidth (RGBA, rows top to bottom) and hands it to onFrame; onProgress gets the share
// done and stops the run by returning a value below 0. Decodes the file with a decoder of its
// own; none when the file cannot be opened. Returns the number of onFrame calls.
using ExtractFrameCallback = void (*)(int frameIndex, float timeSeconds, const uint8_t* pixels, int width, int height,
                                      void* context);
using ExtractProgressCallback = float (*)(float fraction, void* context);

int ExtractVideoFrames(const ExtractSource& source, float analysisFps, int maxWidth, ExtractFrameCallback onFrame,
                       void* frameContext, ExtractProgressCallback onProgress, void* progressContext);

// The output size for a picture of width x height at a maximum width (0 or less: no limit).
void ExtractOutputSize(int width, int height, int maxWidth, int& outWidth, int& outHeight);
