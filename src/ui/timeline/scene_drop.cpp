/*
 * Tests the point against the last frame's lane rectangle, edges included, then turns x into a
 * time and looks up the scene.
 */
#include "ui/timeline/scene_drop.h"

#include "model/project.h"
#include "ui/timeline/scenes_lane.h"
#include "ui/timeline/timeline_frame.h"

int32_t SceneAtWindowPoint(float x, float y)
{
    const TimelineFrame& f = LastTimelineFrame();
    if (f.traceMode || f.trackW <= 1) return -1;
    if (y < f.sceneTop || y > f.sceneTop + f.sceneHeight || x < f.trackX || x > f.TrackRight()) return -1;
    return SceneAtTime(activeProject.scenes, f.XToTime(x));
}
