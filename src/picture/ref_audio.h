#pragma once

#include <cstdint>
#include <memory>

#include "picture/video_player.h"

// The soundtrack of the reference video: decoded once (or read from the cache) on the
// reference-audio thread as 48 kHz stereo 16-bit, published to the audio thread through an
// atomic shared pointer and mixed on the "Reference" strip at the reference gain.

// The published reference audio: written on the UI thread, read by the audio thread.
std::shared_ptr<const VideoRefAudio> PublishedRefAudio();
void PublishRefAudio(std::shared_ptr<const VideoRefAudio> audio);

// Starts loading the open video's reference audio, once per open video.
void StartRefAudioLoad(VideoPlayer& player);
// Collects a finished load and publishes it; true when reference audio is now available.
bool FinishRefAudioLoad(VideoPlayer& player);
// The progress while loading, -1 otherwise.
float GetRefAudioProgress(VideoPlayer& player);
// The linear gain of the "Reference" strip (0 while muted); nothing is heard before it is set.
void SetRefAudioGain(VideoPlayer& player, float linearGain);

// Decodes the best audio stream of the file (or reads the cache) into 48 kHz stereo; stops at
// 60 minutes (capped). Empty on failure or cancel.
std::shared_ptr<VideoRefAudio> LoadRefAudio(const char* path, bool* capped, const std::atomic<bool>* cancel,
                                            std::atomic<float>* progress);

// Adds the published audio, interpolated to outputRate, into the two buffers from the video
// time videoSeconds on (audio thread: no allocation).
void MixRefAudio(float* left, float* right, int frames, double videoSeconds, int outputRate);
// The live player's startTime as the audio thread reads it; the UI side notes it every frame.
void NoteLiveVideoStartTime(float seconds);
float LiveVideoStartTime();
// The mixer's hook: the timeline time made video time with the live player's start.
void RefAudioMixHook(float* left, float* right, int frames, double timelineSeconds, int outputRate);

// 60 minutes of 48 kHz stereo values.
inline constexpr int64_t kRefAudioCapValues = 3600ll * 48000 * 2;
