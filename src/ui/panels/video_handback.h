#pragma once

// The UI root's side of the reference video's background load and of dropped trace files: near
// the top of every frame it unloads the video when asked, starts a load when a path waits, hands a
// finished load over to the live player, reports the end of the soundtrack reading and imports a
// waiting trace file. The load thread only fills the staging player and raises the load state.

// Messages of the hand-back.
inline constexpr const char* kLoadingVideoText = "Loading video...";
inline constexpr const char* kProjectVideoFailedText = "Couldn't decode the project's video - use an H.264 .mp4 proxy.";
inline constexpr const char* kUserVideoFailedText = "Couldn't decode this video - use an H.264 .mp4 proxy.";
inline constexpr const char* kRefAudioCappedText = "Video reference audio is limited to the first 60 minutes";
inline constexpr const char* kTraceReadFailedText = "Couldn't read this .zktrace file.";

// The project's frame rate after a user video of this rate: 1..240 fps are taken, anything else
// (0, not finite, above 240) gives 24.
float ProjectRateForVideo(float videoFps);

// The frame's steps in order: the drop target's video and trace paths into their slots, unload,
// start of a load, hand-back, the soundtrack's end, the trace file. The steps that join the
// shared worker or change the project's rate and length wait while busy work or an export runs.
void RunVideoHandBack();
