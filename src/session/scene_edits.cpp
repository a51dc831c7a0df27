/*
 * Adds and removes scenes while keeping the events' scene links right. InsertScene and EraseScene
 * change just the scene list and the links; the two commands built on them also refuse during busy
 * work and update the chosen scene and the dirty flag. The chosen scene's index is not shifted by
 * the first two, so a caller has to set it itself.
 */
#include "session/scene_edits.h"

#include <cstdio>
#include <vector>

#include "model/busy_work.h"
#include "base/text_utils.h"
#include "model/app_state.h"
#include "session/event_removal.h"
#include "model/project.h"
#include "model/selection.h"

int32_t InsertScene(Project& project, const Scene& scene)
{
    // The new scene goes after every scene whose in time is not later, so the permutation is
    // stable and the new scene is known by its position, not searched for by its times.
    int32_t at = 0;
    const int32_t count = (int32_t)project.scenes.size();
    while (at < count && !(scene.inTime < project.scenes[at].inTime))
        ++at;
    project.scenes.insert(project.scenes.begin() + at, scene);
    // count is the size before the insertion, so links at -1 or past the old list stay as they
    // are. Inserting at 1 turns links 0, 1, 2 into 0, 2, 3.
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
    // Erasing scene 1 turns links 0, 1, 2 into 0, -1, 1.
    for (Event& event : project.events) {
        if (event.sceneLink == index)
            event.sceneLink = -1;
        else if (event.sceneLink > index)
            --event.sceneLink;
    }
}

int32_t AddSceneFromWorkArea(Project& project, AppState& state)
{
    if (!HasWorkArea(state) || state.selectedScene >= 0 || IsBusy())
        return -1;
    Scene scene;
    // The number comes from the count, not the position: a third scene that sorts first is still
    // "Scene 3".
    std::snprintf(scene.name, sizeof scene.name, "Scene %d", int(project.scenes.size()) + 1);
    scene.inTime = state.workAreaIn;
    scene.outTime = state.workAreaOut;
    CopyUtf8ToFixed(scene.keywords, FixedText(state.activeSceneKeywords));
    const int32_t index = InsertScene(project, scene);
    state.selectedScene = index;
    AppState::SceneNameEdit& editor = state.sceneNameEdit;
    editor.scene = index;
    CopyUtf8ToFixed(editor.text, FixedText(scene.name));
    editor.open = true;
    editor.focus = true;
    editor.offerBackground = true;
    state.dirty = true;
    return index;
}

bool DeleteSceneWithBackground(Project& project, AppState& state, int32_t index)
{
    if (index < 0 || index >= int32_t(project.scenes.size()) || IsBusy())
        return false;
    // Gathered before EraseScene, which unlinks these events and moves the next scene's links down
    // to this index. The indices run from high to low, so removing them in that order does not
    // shift those still to come.
    std::vector<int32_t> background;
    for (int32_t i = int32_t(project.events.size()) - 1; i >= 0; --i)
        if (project.events[size_t(i)].sceneFill && project.events[size_t(i)].sceneLink == index)
            background.push_back(i);
    DeleteEventsWithVoices(project, state, background);
    EraseScene(project, index);
    state.selectedScene = -1;
    state.renamingScene = false;
    state.dirty = true;
    return true;
}
