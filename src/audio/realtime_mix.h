#pragma once

#include <cstdint>

// The real-time mixes the audio output pulls from, and the reverb's sample rate.

struct ReverbProcessor;

// One block of the live engine into a left and a right buffer.
void MixStereoBlock(float* left, float* right, int frames);
// One interleaved block of the live engine for the device's channel count.
void AudioOutputCallback(float* interleaved, int frames, int channels);

// Sets the reverb's rate and resets its state (its coefficients follow the rate).
void SetReverbSampleRate(ReverbProcessor& reverb, uint32_t sampleRate);
