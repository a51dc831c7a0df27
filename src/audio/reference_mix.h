#pragma once

#include <atomic>
#include <cstdint>

#include "audio/mix_engine.h"

// The reference audio's place in the mix: the picture subsystem fills the hook at start-up;
// the real-time mix calls MixVideoReferenceAudio for each output block.

// Adds the reference audio for frames output frames from timelineSeconds on, at outputRate,
// into the two buffers (it never clears them). Null until the program entry sets it.
// Atomic: the audio thread reads it for every block, and the hook may be set while a stream plays.
using ReferenceAudioMixHook = void (*)(float* left, float* right, int frames, double timelineSeconds, int outputRate);
extern std::atomic<ReferenceAudioMixHook> referenceAudioMixHook;

// Audio thread, once per output block, after the limiter: nothing without a hook, without a
// device rate or while the monitor is muted. At monitor gain 1 the hook adds straight into the
// output; otherwise it fills scratch pieces of at most 4096 frames that are added scaled by the
// monitor gain, with a soft clip only above unity gain. The "Reference" strip's own gain and
// mute reach the reference player (SetRefAudioGain), not this step.
void MixVideoReferenceAudio(MixEngine& engine, float* left, float* right, int frames, int64_t startFrame);
