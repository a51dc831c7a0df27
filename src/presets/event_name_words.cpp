/*
 * Collects words from events as raw material for name proposals. EventNameWords picks one source
 * per event, falling through to the next only where the code allows it. SelectionNameWords calls
 * it for each chosen event and counts the words across them. Layers are read from the active
 * project under its layersLock.
 */
#include "presets/event_name_words.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/paths.h"
#include "base/text_utils.h"
#include "library/search_query.h"
#include "model/project.h"
#include "model/selection.h"

std::vector<std::string> EventNameWords(const Event& event, int32_t eventIndex)
{
    std::vector<std::string> words;
    if (event.keywords[0] != 0) {
        const std::string keywords(FixedText(event.keywords));
        // Keywords are parsed like a search query, so excluded terms add no words. If nothing but
        // excluded terms is there, the list stays empty and the files or layers are asked instead.
        for (const SearchTerm& term : ParseSearchQuery(keywords))
            if (term.mode != kTermExcluded)
                SplitKeywordTokens(words, term.text);
        if (!words.empty())
            return words;
    }
    if (event.shape == ShapeType_Bed) {
        for (const std::string& file : event.pinnedFiles)
            SplitKeywordTokens(words, PathStem(file));
        // A Bed ends here even without any pinned files; its layers aren't asked.
        return words;
    }
    if (event.shape == ShapeType_Clip && event.pinnedFile[0] != 0) {
        SplitKeywordTokens(words, PathStem(FixedText(event.pinnedFile)));
        return words;
    }
    if (eventIndex < 0)
        return words;

    Project& project = activeProject;
    // Held until return, because the loop reads the layer list and its strings.
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    int taken = 0;
    for (const Layer& layer : project.layers) {
        if (layer.eventIdx != eventIndex || layer.muted)
            continue;
        SplitKeywordTokens(words, PathStem(layer.name.empty() ? layer.filepath : layer.name));
        // The limit counts matching unmuted layers, not words, so a single layer may add several
        // words.
        if (++taken == 4)
            break;
    }
    return words;
}

void SelectionNameWords(const std::set<int32_t>& selection, std::vector<std::string>& allWords,
                        std::vector<std::string>& commonWords)
{
    allWords.clear();
    commonWords.clear();
    const std::vector<Event>& events = activeProject.events;
    std::vector<int32_t> indices;
    // First pass takes hero events only; indices outside the event list are skipped in both
    // passes.
    for (int32_t i : selection)
        if (i >= 0 && i < (int32_t)events.size() && events[i].hero)
            indices.push_back(i);
    if (indices.empty())
        for (int32_t i : selection)
            if (i >= 0 && i < (int32_t)events.size())
                indices.push_back(i);

    // A vector instead of a map keeps the words in the order they were first met, and both outputs
    // inherit that order.
    std::vector<std::pair<std::string, int32_t>> tally;
    for (int32_t i : indices) {
        for (const std::string& word : EventNameWords(events[i], i)) {
            auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& entry) { return entry.first == word; });
            if (it == tally.end())
                tally.emplace_back(word, 1);
            else
                it->second++;
        }
    }
    for (const auto& [word, count] : tally) {
        allWords.push_back(word);
        // Common means counted at least twice, not present in every event. Word lists (rain,
        // roof), (rain) and (wind) give rain alone. With a single event all its words count as
        // common.
        if (indices.size() < 2 || count >= 2)
            commonWords.push_back(word);
    }
}
