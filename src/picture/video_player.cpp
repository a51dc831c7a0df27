#include "picture/video_player.h"

VideoPlayer videoPlayer;
std::thread videoLoadThread;
std::atomic<bool> traceRunning{false};

namespace {
std::atomic<bool> videoLoadCancel{false};
}

void RequestVideoLoadCancel()
{
    videoLoadCancel.store(true);
}

bool VideoLoadCancelRequested()
{
    return videoLoadCancel.load();
}
