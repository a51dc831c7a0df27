#pragma once
// The audio callback: pulls the engine's mix through the manager's stereo or interleaved mix
// function and converts it from the engine's rate to the stream's with a four-point cubic.

#include <cstdint>

struct AudioDeviceManager;

// The audio library's callback; userData is the AudioDeviceManager. Always returns 0.
int RtAudioStreamCallback(void* output, void* input, unsigned int frames, double streamTime, unsigned int status,
                          void* userData);
// Sizes the conversion buffers for the stream just opened and resets the converter.
void PrepareAudioCallback(AudioDeviceManager& dm);
// Engine frames that must be held to produce n output frames from position.
int32_t ResamplerInputFrames(double position, double ratio, int32_t n);
// The most output frames one conversion pass may produce with buffers of capacity frames.
int32_t ResamplerChunkFrames(int32_t capacity, double ratio);
