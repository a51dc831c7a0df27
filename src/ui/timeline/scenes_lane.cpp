#include "ui/timeline/scenes_lane.h"

#include <algorithm>
#include <cmath>

#include "model/app_state.h"
#include "model/project.h"
#include "ui/timeline/timeline_frame.h"

int32_t SceneAtTime(const std::vector<Scene>& scenes, float time)
{
    for (int32_t i = int32_t(scenes.size()) - 1; i >= 0; --i)
        if (time >= scenes[size_t(i)].inTime && time <= scenes[size_t(i)].outTime) return i;
    return -1;
}

int32_t SceneAtWindowPoint(float x, float y)
{
    const TimelineFrame& f = LastTimelineFrame();
    if (f.traceMode || f.trackW <= 1) return -1;
    if (y < f.sceneTop || y > f.sceneTop + f.sceneHeight || x < f.trackX || x > f.TrackRight()) return -1;
    return SceneAtTime(activeProject.scenes, f.XToTime(x));
}
