#pragma once

#include <cstdint>

#include "picture/video_player.h"

// Steps through the video at the analysis rate on the caller's thread, scales every picture to
// at most maxWidth (RGBA, rows top to bottom) and hands it to onFrame; onProgress gets the share
// done and stops the run by returning a value below 0. Uses a private decoder of the file, or
// borrows the player's under its decoder lock when none can be opened. Returns the number of
// onFrame calls.
using ExtractFrameCallback = void (*)(int frameIndex, float timeSeconds, const uint8_t* pixels, int width, int height,
                                      void* context);
using ExtractProgressCallback = float (*)(float fraction, void* context);

int ExtractVideoFrames(VideoPlayer* player, float analysisFps, int maxWidth, ExtractFrameCallback onFrame,
                       void* frameContext, ExtractProgressCallback onProgress, void* progressContext);

// The output size for a picture of width x height at a maximum width (0 or less: no limit).
void ExtractOutputSize(int width, int height, int maxWidth, int& outWidth, int& outHeight);
