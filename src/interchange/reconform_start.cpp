#include "interchange/reconform_start.h"

#include <cstdio>

#include "model/app_state.h"
#include "picture/video_player.h"

// Reading returned sessions is not part of this build yet: the start says so and changes nothing.
void StartAAFReconform(const std::string& path)
{
    if (path.empty() || appState.busyWork.busy.load() || traceRunning.load()) return;
    std::printf("[AAF] Reconform of %s is not available\n", path.c_str());
    SetStatusMessage("Reconforming a returned session is not available in this version", 6.0f);
}
