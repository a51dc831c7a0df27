#pragma once
// Pink noise on one output channel, for finding a speaker of a multichannel device.

struct MixEngine;

// Audio thread: true when the tone owns the block (out is written: frames x channels,
// interleaved); false when no tone sounds (nothing written).
bool RenderTestTone(MixEngine& engine, float* out, int channels, int frames);
