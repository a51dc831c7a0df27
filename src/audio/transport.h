#pragma once

#include <cstdint>

struct MixEngine;

// Seeks from the UI thread to the audio thread, and frame steps of the UI's playhead.

// UI thread: moves the play position and posts it as the pending seek; clears the reverb tail.
void SetPlayPosition(MixEngine& engine, double seconds);
// Audio thread: the first frame of the block to mix.
int64_t TakePlayPosition(MixEngine& engine, bool playing);
double GetPlayPositionSeconds(const MixEngine& engine);
// Moves *time by count frames at frameRate, kept within 0..limit.
void AdvancePlayhead(float* time, float frameRate, float limit, int32_t count);
