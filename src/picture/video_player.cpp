#include "picture/video_player.h"

VideoPlayer videoPlayer;
std::thread videoLoadThread;
std::atomic<bool> traceRunning{false};

namespace {
std::atomic<bool> videoLoadCancel{false};
}

void CloseVideo(VideoPlayer& player)
{
    // Until video loading is built there are no threads or decoders to release.
    player.loaded = false;
    player.loadState.store(0);
    player.currentTime = 0.0f;
}

void RequestVideoLoadCancel()
{
    videoLoadCancel.store(true);
}

bool VideoLoadCancelRequested()
{
    return videoLoadCancel.load();
}
