#pragma once
// The two gain stages that make the rendered layers sit together: a loudness normalisation per
// voice towards its bus target, and the group pass over the whole engine (event power sums, then
// a peak sweep that keeps the loudest moment of the mix under 0.7 after the master gain).

struct MixEngine;
struct MixVoice;

// Sets the voice's normGain (and *out when given): its bus target minus its loudness, limited to
// -30..+18 dB and to a peak of 0.891. Measures loudness and peak once when not measured yet.
void ComputeVoiceNormGain(const MixEngine& engine, MixVoice& voice, int sampleRate, float* out);

// Normalises the voice gains per event group and, with fromBase, restarts from baseGain and runs
// the peak sweep; then publishes the voices to the audio thread (voicesReady). Takes the engine
// mutex: the caller must not hold it.
void NormaliseGroupGains(MixEngine& engine, bool fromBase);

// The largest summed peak of simultaneously sounding unmuted voices on a 20 ms grid from the
// earliest start (the quantity the sweep limits). 0 for no voices.
double LargestSimultaneousPeak(const MixEngine& engine);
