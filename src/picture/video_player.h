#pragma once

#include <atomic>
#include <thread>

// The reference video as the rest of the program sees it.
struct VideoPlayer
{
    std::atomic<int> loadState{0};  // 1 while loading, 2 loaded, 3 failed
    bool loaded = false;
    float startTime = 0.0f;         // start of the video on the timeline, seconds
    float currentTime = 0.0f;       // picture time within the video, seconds
};

extern VideoPlayer videoPlayer;
// The "video load" job's thread, joined at shutdown.
extern std::thread videoLoadThread;
// True while the trace analysis runs on the busy-work worker slot.
extern std::atomic<bool> traceRunning;

// Unloads the video: stops its threads, releases its decoders and textures, clears the
// published reference audio.
void CloseVideo(VideoPlayer& player);
// Asks a video load in progress to stop at its next check.
void RequestVideoLoadCancel();
// The check a load body makes.
bool VideoLoadCancelRequested();
