#include "presets/preset_placing.h"

#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "presets/preset_services.h"

namespace {

// Adds an event of the recipe's shape at the time and copies the recipe into it.
int32_t AddPresetEvent(const EventPreset& preset, float time)
{
    int32_t index;
    {
        ScopedEventEdit edit;
        index = AddEvent(activeProject, time, preset.shape, 0.3f);
        CopyPresetIntoEvent(activeProject.events[size_t(index)], preset);
        activeProject.events[size_t(index)].time = time;
    }
    return index;
}

}  // namespace

void PlaceRecipeAtPlayhead(int32_t index)
{
    if (index < 0 || size_t(index) >= RecipeList.size()) return;
    PushUndo();
    const int32_t event = AddPresetEvent(RecipeList[size_t(index)], appState.playhead);
    SelectEvent(appState, event);
    appState.dirty = true;
}

void PlaceChainAtPlayhead(int32_t index)
{
    if (index < 0 || size_t(index) >= ChainList.size()) return;
    PushUndo();
    const ChainPreset& chain = ChainList[size_t(index)];
    std::vector<int32_t> placed;
    for (size_t i = 0; i < chain.events.size(); i++)
        placed.push_back(AddPresetEvent(chain.events[i], appState.playhead + (i < chain.times.size() ? chain.times[i] : 0.0f)));
    if (!placed.empty()) SelectNewEvents(placed);
}
