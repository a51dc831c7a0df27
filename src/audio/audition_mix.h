#pragma once
// The audition buffer: a mono sound the UI hands to the audio thread for previewing (library
// results, the picture's reference audio). The UI publishes, the audio thread mixes; no lock is
// taken on the audio thread.

#include <cstdint>
#include <functional>
#include <vector>

struct MixEngine;

// Stops the audition and returns once the audio thread no longer reads either buffer.
void StopAudition(MixEngine& engine);

// Stops the audition, lets fill write the samples into the buffer that is not playing (it may
// resize it) and return the frame count, then publishes that buffer at sampleRate. A count of 0
// or less leaves the audition stopped. UI thread only; waits at most for the audio block in
// progress.
void PublishAuditionBuffer(MixEngine& engine, int32_t sampleRate,
                           const std::function<int64_t(std::vector<float>& buffer)>& fill);
// The same for samples already in memory.
void PublishAuditionBuffer(MixEngine& engine, const float* samples, int64_t count, int32_t sampleRate);

// Audio thread: adds the playing audition buffer to both output channels, resampled to
// deviceRate by taking the sample at trunc(position * bufferRate / deviceRate), and advances the
// position; stops at the end of the buffer.
void MixAuditionIntoOutput(MixEngine& engine, float* left, float* right, int frames, int deviceRate);

// The audition still has samples to play at the engine rate: the buffer frame the next output
// frame reads lies inside the buffer. The position counts output frames, the length buffer
// frames, so a file at another rate than the engine's is compared through the rate ratio. The
// mixes ask it before they mix the audition, the play/stop toggles before they choose.
bool AuditionSounding(const MixEngine& engine);
