#pragma once
// The real-time mixes the audio output pulls from (audio thread only): the stereo mix of the
// voices with reverb, ramps, audition, limiter, meters and reference audio, and the router of
// wide streams. Blocks of any length are mixed in pieces of at most 4096 frames.

#include <cstdint>

struct MixEngine;

// One stereo block of the engine; writes all frames of left and right.
void MixStereoBlock(MixEngine& engine, float* left, float* right, int frames);
// The same; monitorPath false mixes the stereo voices even while the headphone path is on.
void MixStereoBlockAs(MixEngine& engine, float* left, float* right, int frames, bool monitorPath);
// The stereo mix written onto the mapped pair of an interleaved block (zeros elsewhere).
void MixStereoOntoPair(MixEngine& engine, float* out, int channels, int frames);
// One interleaved block of a wide stream: the multichannel mix, the test tone, or the stereo
// mix on the mapped pair of channels.
void AudioOutputCallback(MixEngine& engine, float* out, int channels, int frames);
// The live peak limiter with its soft knee, in place; also applies the monitor gain and mutes.
void LiveLimitStereo(MixEngine& engine, float* left, float* right, int frames);

// The audition at the master gain, added into left (and right when given).
void MixAuditionScaled(MixEngine& engine, float* left, float* right, int frames);

// The live engine's mixes in the form the device manager stores them.
void LiveStereoCallback(float* left, float* right, int frames);
void LiveInterleavedCallback(float* interleaved, int frames, int channels);

// The live reverb's rate, changed under the engine mutex so that no block runs half set up.
void SetEngineReverbSampleRate(MixEngine& engine, uint32_t sampleRate);
