/*
 * Gathers words, phrases and category votes from the source files behind a take's layers, then
 * turns them into its library metadata. Each source counts once; its library description supplies
 * the text if there is one, otherwise its file name does. Event keywords are added after the
 * sources, and only then is the category chosen, because the fallback searches the complete term
 * list. The events are read from the active project, so the given indices must belong to it.
 */
#include "presets/variation_metadata.h"

#include <algorithm>
#include <map>

#include "base/paths.h"
#include "base/text_utils.h"
#include "library/library_manager.h"
#include "library/search_query.h"
#include "library/ucs_categories.h"
#include "model/layer.h"
#include "model/project.h"

namespace {

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Collects three kinds of text, each with its own set against duplicates. Search words go straight
// into the result, while phrases and name words wait here until the description and keywords are
// put together. The result is held by reference and must outlive the collector.
struct Collector {
    VariationMetadata& out;
    std::set<std::string> seenTerms, seenPhrases, seenNames;
    std::vector<std::string> phrases, nameWords;

    void AddSearchWords(const std::string& text)
    {
        // Every byte that is not an ASCII letter or digit ends a word, so "Slam_Big 02" gives
        // "slam", "big" and "02". Single characters are dropped. The flush after the loop catches
        // the last word.
        std::string word;
        auto flush = [&] {
            if (word.size() >= 2 && seenTerms.insert(word).second) out.terms.push_back(word);
            word.clear();
        };
        for (char c : text) {
            if (IsAsciiAlnum(c)) word.push_back(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
            else flush();
        }
        flush();
    }
    void AddDescriptionPhrase(const std::string& text)
    {
        const std::string phrase = TrimSpaces(CleanPhrase(text));
        // Compared in lower case but stored as written, so the first spelling met is the one kept.
        if (phrase.size() >= 2 && seenPhrases.insert(ToLowerCopy(phrase)).second) phrases.push_back(phrase);
    }
    void AddNameWords(const std::string& text)
    {
        std::string run;
        auto flush = [&] {
            const bool hasDigit = std::any_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
            // Stricter than the search words: "02", "v2" and "of" are dropped, as is any word that
            // is itself a UCS category, since the keywords carry the CatIDs separately.
            if (run.size() >= 3 && !hasDigit && !FindUcsCategory(run) && seenNames.insert(ToLowerCopy(run)).second)
                nameWords.push_back(CapitalizeWord(run));
            run.clear();
        };
        for (char c : text) {
            if (IsAsciiAlnum(c)) run.push_back(c);
            else flush();
        }
        flush();
    }
};

}  // namespace

std::string TrimSpaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string CleanPhrase(const std::string& text)
{
    std::string out, token;
    auto flush = [&] {
        // Tokens with a digit or underscore and UCS categories are dropped as file-name residue:
        // "Slam 02 x_y" loses its last two tokens. Runs of blanks shrink to one.
        const bool drop = token.empty() || token.find('_') != std::string::npos ||
                          std::any_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                          FindUcsCategory(token);
        if (!drop) out += (out.empty() ? "" : " ") + token;
        token.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == '\t') flush();
        else token.push_back(c);
    }
    flush();
    return out;
}

std::string FindLibraryDescription(const std::string& fileId, const std::string& path)
{
    // A scan is replacing the lists, so the walk below could read them while they change.
    if (libraryManager.scanning.load()) return {};
    for (const SoundLibrary& library : libraryManager.libraries)
        for (const LibraryFile& file : library.files)
            if ((!fileId.empty() && file.fileId == fileId) || (!path.empty() && file.path == path)) return file.description;
    return {};
}

VariationMetadata BuildVariationMetadata(const std::vector<Layer>& layers, const std::set<int32_t>& events)
{
    VariationMetadata meta;
    Collector c{meta};
    std::set<std::string> seenSources;
    std::vector<std::string> sourceCatIds;
    std::map<std::string, int> catCounts;

    for (const Layer& layer : layers) {
        if (!events.count(layer.eventIdx) || layer.muted) continue;
        const std::string identity = !layer.fileId.empty() ? layer.fileId : layer.name;
        // Several layers may play the same file; counting it once keeps a repeated sound from
        // outvoting the others.
        if (identity.empty() || !seenSources.insert(identity).second) continue;
        const std::string stem = PathStem(!layer.name.empty() ? layer.name : layer.filepath);
        if (stem.empty()) continue;
        // Splits at the first separator. If the prefix of "Abc_Slam 02" is a known category, it
        // gets a vote and the rest is "_Slam 02"; if not, the whole stem stays as text. Without a
        // separator the prefix is the whole stem.
        const size_t cut = stem.find_first_of("_ -");
        const std::string prefix = stem.substr(0, cut);
        std::string rest = stem;
        if (const UcsCategory* row = FindUcsCategory(prefix)) {
            // The list keeps the order in which CatIDs were first seen, which the map would lose;
            // the description and keywords use that order.
            if (!catCounts.count(row->catId)) sourceCatIds.push_back(row->catId);
            catCounts[row->catId]++;
            rest = cut == std::string::npos ? std::string() : stem.substr(cut);
        }
        const std::string description = FindLibraryDescription(layer.fileId, layer.filepath);
        if (description.empty()) {
            c.AddSearchWords(rest);
            std::string spaced = rest;
            std::replace(spaced.begin(), spaced.end(), '_', ' ');
            std::replace(spaced.begin(), spaced.end(), '-', ' ');
            c.AddDescriptionPhrase(TrimSpaces(spaced));
            c.AddNameWords(spaced);
        }
        else {
            c.AddSearchWords(description);
            size_t start = 0;
            // Each part between commas becomes its own phrase. The last part has no comma after
            // it, so the exit test comes after the part is used.
            while (true) {
                const size_t comma = description.find(',', start);
                const std::string part = description.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                c.AddDescriptionPhrase(part);
                c.AddNameWords(part);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
    }

    const std::vector<Event>& projectEvents = activeProject.events;
    for (int32_t index : events) {
        if (index < 0 || index >= int32_t(projectEvents.size()) || projectEvents[size_t(index)].keywords[0] == 0) continue;
        for (const SearchTerm& term : ParseSearchQuery(FixedText(projectEvents[size_t(index)].keywords))) {
            // An excluded term names what the search should not find, so it must not describe the
            // take.
            if (term.mode == kTermExcluded) continue;
            c.AddNameWords(term.text);
            c.AddSearchWords(term.text);
        }
    }

    // A higher count clears an earlier tie: counts 1, 1, 2 choose the third, while 2, 2, 1 end in
    // a tie and choose none.
    int best = 0;
    bool tie = false;
    for (const std::string& id : sourceCatIds) {
        const int count = catCounts[id];
        if (count > best) {
            best = count;
            meta.majorityCatId = id;
            tie = false;
        }
        else if (count == best) {
            tie = true;
        }
    }
    if (tie) meta.majorityCatId.clear();

    const UcsCategory* row = meta.majorityCatId.empty() ? nullptr : FindUcsCategory(meta.majorityCatId);
    if (row) {
        meta.catId = row->catId;
        meta.category = row->category;
        meta.subCategory = row->subCategory;
    }
    else {
        // Without a clear majority the collected search words decide instead.
        const UcsMatch m = KeywordsToCatId(meta.terms);
        meta.catId = m.catId;
        meta.category = m.category;
        meta.subCategory = m.subCategory;
    }

    meta.description = "Zelkora variation";
    for (const std::string& id : sourceCatIds) meta.description += ", " + id;
    for (const std::string& phrase : c.phrases) meta.description += ", " + phrase;
    std::vector<std::string> items = sourceCatIds;
    items.insert(items.end(), c.nameWords.begin(), c.nameWords.end());
    // CatIDs lead and name words follow; the separator is skipped before the first item, so an
    // empty list gives an empty text.
    for (size_t i = 0; i < items.size(); i++) meta.keywords += (i ? ", " : "") + items[i];
    return meta;
}
