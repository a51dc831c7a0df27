/*
 * Proposes default names by turning event keywords into a base name, falling back to a shape name
 * or "Group", and numbering it when it is taken. Recipe and bounce names are compared with
 * RecipeList, so that list must be loaded first; group names are compared with the caller's set,
 * and variation names with nothing. The results go back as a string or into the caller's fixed
 * buffer.
 */
#include "presets/preset_names.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/text_utils.h"
#include "library/ucs_categories.h"
#include "model/event.h"
#include "presets/event_name_words.h"
#include "model/project.h"
#include "presets/preset_lists.h"

namespace {

// Bounds the search: after the 998 candidates from 2 to 999 it gives up.
constexpr int kLastNumber = 999;

// The user shape's name when userShapeIdx addresses one, else the shape's name.
std::string ShapeFallbackName(const Event& event)
{
    const auto& shapes = activeProject.userShapes;
    if (event.userShapeIdx >= 0 && event.userShapeIdx < int32_t(shapes.size()))
        return std::string(FixedText(shapes[size_t(event.userShapeIdx)].name));
    return ShapeTypeName(event.shape);
}

std::set<std::string> RecipeNames()
{
    std::set<std::string> names;
    // Names are compared byte for byte, so "Boom" and "boom" count as different although the list
    // sorts them as equal.
    for (const EventPreset& r : RecipeList) names.insert(std::string(FixedText(r.name)));
    return names;
}

void CopyOut(const std::string& text, char* out, int32_t outSize)
{
    // A null or zero-sized buffer is left alone. Otherwise the text is cut by bytes and
    // terminated, so a cut on a character boundary has to be made beforehand.
    if (!out || outSize <= 0) return;
    std::snprintf(out, size_t(outSize), "%s", text.c_str());
}

}  // namespace

std::string UniqueNumberedName(std::string base, const std::set<std::string>& taken, size_t maxBytes)
{
    if (maxBytes != std::string::npos) TruncateUtf8(base, maxBytes);
    if (!taken.count(base)) return base;
    for (int n = 2; n <= kLastNumber; n++) {
        const std::string suffix = " " + std::to_string(n);
        // Each try cuts the full base afresh. With maxBytes 10 and "Door Slams" taken, " 2" leaves
        // 8 bytes and gives "Door Sla 2", while " 10" leaves 7 and gives "Door Sl 10".
        std::string stem = base;
        // The comparison keeps the unsigned subtraction from wrapping round when the limit is
        // smaller than the suffix.
        if (maxBytes != std::string::npos) TruncateUtf8(stem, maxBytes > suffix.size() ? maxBytes - suffix.size() : 0);
        const std::string candidate = stem + suffix;
        if (!taken.count(candidate)) return candidate;
    }
    return base;
}

std::string SuggestGroupPresetName(const std::set<int32_t>& selection, const std::set<std::string>& taken)
{
    std::vector<std::string> all, shared;
    SelectionNameWords(selection, all, shared);
    std::string base = KeywordsToUcsName(all, shared);
    if (base.empty()) base = "Group";
    return UniqueNumberedName(base, taken);
}

void SuggestRecipeName(const Event& event, char* out, int32_t outSize, int32_t eventIndex)
{
    const std::vector<std::string> words = EventNameWords(event, eventIndex);
    // A single event shares all its words with itself, so the same list serves for both arguments.
    std::string base = KeywordsToUcsName(words, words);
    if (base.empty()) base = ShapeFallbackName(event);
    // Made unique at the length the buffer holds: a name cut afterwards could lose its number
    // (and match a saved recipe again) or end inside a character.
    const size_t room = outSize > 1 ? std::min<size_t>(95, size_t(outSize) - 1) : 0;
    CopyOut(UniqueNumberedName(base, RecipeNames(), room), out, outSize);
}

void SuggestBounceName(const std::set<int32_t>& selection, char* out, int32_t outSize)
{
    std::vector<std::string> all, shared;
    SelectionNameWords(selection, all, shared);
    std::string base = KeywordsToUcsName(all, shared);
    const auto& events = activeProject.events;
    if (base.empty() && !selection.empty()) {
        // The set is ordered, so this is the lowest selected index.
        const int32_t first = *selection.begin();
        if (first >= 0 && first < int32_t(events.size())) base = ShapeFallbackName(events[size_t(first)]);
    }
    // An empty base skips the numbering; were a recipe with an empty name in the list, it would
    // otherwise come out as " 2".
    if (base.empty()) {
        CopyOut(base, out, outSize);
        return;
    }
    CopyOut(UniqueNumberedName(base, RecipeNames(), 95), out, outSize);
}

void SuggestVariationName(const std::set<int32_t>& selection, char* out, int32_t outSize)
{
    std::vector<std::string> all, shared;
    SelectionNameWords(selection, all, shared);
    std::string base = VariationBaseName(all, shared);
    const auto& events = activeProject.events;
    if (base.empty() && !selection.empty()) {
        const int32_t first = *selection.begin();
        if (first >= 0 && first < int32_t(events.size())) base = ToLowerCopy(ShapeFallbackName(events[size_t(first)]));
    }
    // Not made unique: the same selection gives the same name each time.
    CopyOut(base, out, outSize);
}
