#pragma once
// The speaker-format mix and the headphone monitor path (audio thread only).

struct MixEngine;

// One interleaved block of up to 12 speaker channels.
void MixMultichannelBlock(MixEngine& engine, float* out, int channels, int frames);
// The whole stereo block while the binaural monitor is on.
void MixMonitorPath(MixEngine& engine, float* left, float* right, int frames);
