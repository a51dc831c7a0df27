#pragma once

#include <cstdint>

struct AppState;
struct MixEngine;
struct VideoPlayer;

// Seeks from the UI thread to the audio thread, and frame steps of the UI's playhead.

// UI thread: moves the play position and posts it as the pending seek; clears the reverb tail.
void SetPlayPosition(MixEngine& engine, double seconds);
// Audio thread: the first frame of the block to mix.
int64_t TakePlayPosition(MixEngine& engine, bool playing);
double GetPlayPositionSeconds(const MixEngine& engine);
// Moves *time by count frames at frameRate, kept within 0..limit.
void AdvancePlayhead(float* time, float frameRate, float limit, int32_t count);
// The start of the frame at frameRate that seconds lie in (a hair short of a frame's start counts
// as on it); seconds unchanged when the rate is not positive.
float PlayheadOnFrame(float seconds, float frameRate);

// The one play/stop toggle of the Play button and the play command: flips the play state, starts
// the picture when playback starts inside it (ahead by the output latency) and pauses it
// otherwise, and hands the playhead to the engine when its voices are ready (an engine without
// voices is left alone; the playhead then runs on the frame clock). Stopping leaves the playhead
// on the start of the frame at frameRate (the project's) it was in.
void TogglePlayback(AppState& state, MixEngine& engine, VideoPlayer& video, double outputLatencySeconds,
                    float frameRate);
// The live state's toggle, with the live device's latency and the project's frame rate.
void TogglePlayback();
// Stop: playback ends, the playhead returns to 0 and the engine and the picture follow at once.
void StopPlayback(AppState& state, MixEngine& engine, VideoPlayer& video);
