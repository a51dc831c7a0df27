#include "model/scene_edits.h"

#include "model/project.h"

int32_t InsertScene(Project& project, const Scene& scene)
{
    // The new scene goes after every scene whose in time is not later, so the permutation is
    // stable and the new scene is known by its position, not searched for by its times.
    int32_t at = 0;
    const int32_t count = (int32_t)project.scenes.size();
    while (at < count && !(scene.inTime < project.scenes[at].inTime))
        ++at;
    project.scenes.insert(project.scenes.begin() + at, scene);
    for (Event& event : project.events)
        if (event.sceneLink >= at && event.sceneLink < count)
            ++event.sceneLink;
    return at;
}

void EraseScene(Project& project, int32_t index)
{
    if (index < 0 || index >= (int32_t)project.scenes.size())
        return;
    project.scenes.erase(project.scenes.begin() + index);
    for (Event& event : project.events) {
        if (event.sceneLink == index)
            event.sceneLink = -1;
        else if (event.sceneLink > index)
            --event.sceneLink;
    }
}
