/*
 * Adds the events of a saved recipe or chain to the active project and selects them, and derives
 * group names from keywords. Both placing functions check the index, push one undo step before the
 * first change, then add event by event through AddPresetEvent. A chain's events are tied together
 * afterwards by writing its name into their folder field.
 */
#include "presets/preset_placement.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "app/text_utils.h"
#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "presets/preset_services.h"

namespace {

// Adds one event of the preset at time under the engine lock; returns its index.
int32_t AddPresetEvent(const EventPreset& preset, float time)
{
    Project& p = activeProject;
    ScopedEventEdit edit;
    const int32_t index = AddEvent(p, time, preset.shape, 0.3f);
    // The copy is skipped for an index outside the list, but the index is returned either way.
    if (index >= 0 && index < int32_t(p.events.size())) CopyPresetIntoEvent(p.events[size_t(index)], preset);
    return index;
}

}  // namespace

void PlaceRecipeAtPlayhead(int32_t index)
{
    if (index < 0 || index >= int32_t(RecipeList.size())) return;
    PushUndo();
    const int32_t added = AddPresetEvent(RecipeList[size_t(index)], appState.playhead);
    SelectEvent(appState, added);
}

void PlaceChainAtPlayhead(int32_t index)
{
    if (index < 0 || index >= int32_t(ChainList.size())) return;
    const ChainPreset& chain = ChainList[size_t(index)];
    PushUndo();
    std::vector<int32_t> added;
    for (size_t k = 0; k < chain.events.size(); k++) {
        // Missing times count as 0: with the playhead at 10, three events and times {0, 1.5} land
        // at 10, 11.5 and 10.
        const float offset = k < chain.times.size() ? chain.times[k] : 0.0f;
        added.push_back(AddPresetEvent(chain.events[k], appState.playhead + offset));
    }
    Project& p = activeProject;
    for (int32_t i : added)
        if (i >= 0 && i < int32_t(p.events.size())) std::snprintf(p.events[size_t(i)].folder, sizeof(Event::folder), "%s", chain.name);
    SelectNewEvents(added);
}

std::string SuggestGroupPresetName(const std::set<int32_t>& selection, const std::set<std::string>& namesInUse)
{
    // The first keyword of the selected events, in selection order.
    std::vector<std::string> words;
    const Project& p = activeProject;
    for (int32_t i : selection) {
        if (i < 0 || i >= int32_t(p.events.size())) continue;
        SplitKeywordTokens(words, p.events[size_t(i)].keywords);
        // The first event that yields a word decides the name; later ones are not read.
        if (!words.empty()) break;
    }
    std::string base = words.empty() ? std::string("Group") : words.front();
    // The cast is needed because toupper is undefined for negative char values.
    base[0] = char(std::toupper(static_cast<unsigned char>(base[0])));
    std::string name = base;
    // With "Metal" and "Metal 2" in use this ends at "Metal 3"; the set is finite, so a free
    // number is reached.
    for (int n = 2; namesInUse.count(name); n++) name = base + " " + std::to_string(n);
    return name;
}
