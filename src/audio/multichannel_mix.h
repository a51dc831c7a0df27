#pragma once
// The speaker-format mix (one signal per speaker of the monitor layout, with spatial panning,
// multichannel and ambisonic sources, a decorrelated diffuse share and the reverb's eight lines
// placed around and above the listener) and the headphone path that folds it to two ears.
// Audio thread only; nothing here allocates once PrepareMixEngine has run.

struct MixEngine;
struct SpatialFormat;

// One interleaved block of up to 12 speaker channels (stride: the channel count, at most 12).
void MixMultichannelBlock(MixEngine& engine, float* out, int channels, int frames);
// The whole stereo block while the binaural monitor is on.
void MixMonitorPath(MixEngine& engine, float* left, float* right, int frames);
// Adds the audition into the engine's per-speaker blocks, on the front pair or the centre.
void MixAuditionIntoChannels(MixEngine& engine, const SpatialFormat& layout, int channels, int frames);
// The layout of a monitor format index, built once (call early from the main thread).
const SpatialFormat& MonitorLayout(int index);
