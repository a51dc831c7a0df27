#include "library/material_search.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/text_utils.h"
#include "build/candidate_ranking.h"
#include "build/pass_helpers.h"
#include "library/library_manager.h"
#include "library/search_query.h"
#include "model/event.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/track_layout.h"

namespace {

// Looked up by a view of the path, so that no string is made for a lookup.
struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const noexcept { return std::hash<std::string_view>()(path); }
};

}  // namespace

MaterialSearchState materialSearch;

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct QueryWords {
    std::vector<std::string> plain;
    std::vector<std::string> excluded;
};

// The query lower-cased, trimmed and split at white space; "-word" excludes, "+word" is plain.
QueryWords SplitQuery(std::string_view query)
{
    QueryWords words;
    size_t i = 0;
    while (i < query.size()) {
        while (i < query.size() && IsBlank(query[i])) ++i;
        size_t end = i;
        while (end < query.size() && !IsBlank(query[end])) ++end;
        if (end > i) {
            std::string word = ToLowerCopy(std::string(query.substr(i, end - i)));
            if (word.size() > 1 && word[0] == '-')
                words.excluded.push_back(word.substr(1));
            else if (word.size() > 1 && word[0] == '+')
                words.plain.push_back(word.substr(1));
            else
                words.plain.push_back(std::move(word));
        }
        i = end;
    }
    return words;
}

// What the selected event asks of a sound, as the build would ask it.
struct EventContext {
    const Event* event = nullptr;
    std::vector<SearchTerm> terms;
    float targetWeight = -1.0f;
    float targetDuration = 0.0f;
    int shape = 0;
    float intensity = 0.0f;
    std::vector<uint8_t> libraryInPool;  // per library: all its files are in the event's pool
};

EventContext MakeEventContext(const Event& event, const std::vector<SoundLibrary>& libraries)
{
    EventContext c;
    c.event = &event;
    c.terms = ParseSearchQuery(FixedText(event.keywords));
    if (!event.weightAny) {
        float x = 0.5f;
        if (event.duration > 0.0f) x = std::clamp(event.syncOffset / event.duration, 0.0f, 1.0f);
        c.targetWeight = CurveValueAt(event, x);
    }
    c.targetDuration = event.duration;
    c.shape = event.shape;
    const float peak = *std::max_element(event.intensity, event.intensity + kCurvePoints);
    c.intensity = std::clamp(std::max(0.5f, peak) * event.intensityScale, 0.0f, 1.0f);
    if (std::isnan(c.intensity)) c.intensity = 0.0f;

    // The event's pool as the build resolves it: the libraries of its bus and filter, or, when
    // they hold no file, those of every bus.
    const std::string filterText(FixedText(event.libFilter));
    const char* filter = filterText.empty() ? nullptr : filterText.c_str();
    const int bus = BusIndexForEvent(activeProject.trackLayout, event);
    for (int pass = 0; pass < 2; ++pass) {
        const int poolBus = pass == 0 ? bus : -1;
        c.libraryInPool.assign(libraries.size(), 0);
        size_t files = 0;
        for (size_t i = 0; i < libraries.size(); ++i)
            if (LibraryPassesFilter(libraries[i], poolBus, filter)) {
                c.libraryInPool[i] = 1;
                files += libraries[i].files.size();
            }
        if (files > 0 || poolBus < 0) break;
    }
    return c;
}

// A hit before it is known whether it makes the cut.
struct Candidate {
    const LibraryFile* file;
    uint32_t library;
    uint32_t order;
    float matchScore;
    float candidateScore;
    bool inPalette;
};

}  // namespace

std::string RejectReason(const LibraryFile& file, const std::vector<SearchTerm>& terms, float targetWeight,
                         bool inPalette)
{
    if (!inPalette) return "not in palette";
    if (IsFileBanned(activeProject, file)) return "banned";
    for (const SearchTerm& term : terms) {
        if (term.mode == kTermExcluded && MatchTier(file, term) > 0) return "-" + term.text;
        if (term.mode == kTermRequired && MatchTier(file, term) == 0) return "needs +" + term.text;
    }
    if (terms.empty() && targetWeight >= 0.0f && std::fabs(file.weight - (0.8f * targetWeight + 0.1f)) > 0.4f)
        return "wrong weight";
    return std::string();
}

void SearchMaterials()
{
    MaterialSearchState& state = materialSearch;
    state.results.clear();
    state.selectedResult = 0;
    state.matchCount = 0;

    const std::string_view typed(state.query, strnlen(state.query, sizeof(state.query)));
    const QueryWords words = SplitQuery(typed);
    if (words.plain.empty() && words.excluded.empty()) return;

    const std::vector<SoundLibrary>& libraries = libraryManager.libraries;
    const int32_t selected = SelectedSoundEventIndex();
    EventContext context;
    if (selected >= 0) context = MakeEventContext(activeProject.events[selected], libraries);
    const bool withEvent = context.event != nullptr;
    const auto stats = CurrentDescriptorQuantiles();  // one snapshot for the whole search

    // Paths of the pool, for files of other libraries that share a path with a pool file; built
    // only when such a file is met.
    // A path whose folder is shared is no one text, so the set holds its own copies.
    std::unordered_set<std::string, PathHash, std::equal_to<>> poolPaths;
    bool poolPathsBuilt = false;
    const auto pathInPool = [&](std::string_view path) {
        if (!poolPathsBuilt) {
            for (size_t l = 0; l < libraries.size(); ++l)
                if (context.libraryInPool[l])
                    for (const LibraryFile& f : libraries[l].files) poolPaths.insert(f.path.str());
            poolPathsBuilt = true;
        }
        return poolPaths.find(path) != poolPaths.end();
    };

    // Texts are searched as they stand with ASCII letters folded, which finds exactly what a search
    // of lower-cased copies finds; a word holds no blank, so it cannot run from the keywords into
    // the description and the two are searched apart.
    const auto occurs = [](std::string_view text, std::string_view word) {
        return FoldedFind(text, word) != std::string_view::npos;
    };
    std::vector<Candidate> hits;
    uint32_t order = 0;
    std::string spelled;  // a path whose folder is shared, spelled whole
    for (size_t l = 0; l < libraries.size(); ++l) {
        const SoundLibrary& library = libraries[l];
        if (!library.enabled) continue;
        for (const LibraryFile& file : library.files) {
            const std::string_view N = file.name, P = file.path.View(spelled);
            bool skip = false;
            for (const std::string& word : words.excluded)
                if (occurs(N, word) || occurs(P, word) || occurs(file.keywords, word) ||
                    occurs(file.description, word)) {
                    skip = true;
                    break;
                }
            if (skip) continue;
            float score = 0.0f;
            for (const std::string& word : words.plain) {
                if (occurs(N, word)) score += 100.0f;
                else if (occurs(P, word)) score += 60.0f;
                else if (occurs(file.keywords, word) || occurs(file.description, word)) score += 30.0f;
                else {
                    skip = true;
                    break;
                }
            }
            if (skip) continue;
            if (!words.plain.empty()) {
                const std::string& first = words.plain[0];
                if (N.size() >= first.size() && EqualsIgnoreCase(std::string_view(N).substr(0, first.size()), first)) {
                    score += 50.0f;
                    if (N.size() == first.size() || N[first.size()] == '.') score += 80.0f;
                }
            }
            score -= 0.02f * static_cast<float>(N.size());
            ++state.matchCount;

            Candidate hit{&file, static_cast<uint32_t>(l), order++, score, 0.0f, false};
            if (withEvent) {
                hit.inPalette = context.libraryInPool[l] || pathInPool(P);
                if (hit.inPalette)
                    hit.candidateScore = ScoreLayerChoice(*stats, file, context.targetWeight, context.targetDuration,
                                                          context.shape, context.terms, context.intensity, nullptr,
                                                          -1.0f, 0, nullptr);
            }
            hits.push_back(hit);
        }
    }

    const auto better = [withEvent](const Candidate& a, const Candidate& b) {
        if (withEvent && a.candidateScore != b.candidateScore) return a.candidateScore > b.candidateScore;
        if (a.matchScore != b.matchScore) return a.matchScore > b.matchScore;
        if (a.file->name != b.file->name) return a.file->name < b.file->name;
        return a.order < b.order;
    };
    const size_t keep = std::min(hits.size(), kMaxMaterialHits);
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(), better);

    state.results.reserve(keep);
    for (size_t i = 0; i < keep; ++i) {
        const Candidate& hit = hits[i];
        const LibraryFile& file = *hit.file;
        MaterialHit out;
        out.path = file.path;
        out.name = file.name;
        out.fileId = file.fileId;
        out.libraryName = libraries[hit.library].name;
        out.duration = file.duration;
        out.weight = std::isnan(file.weight) ? 0.0f : std::clamp(file.weight, 0.0f, 1.0f);
        out.channels = file.channels;
        out.matchScore = hit.matchScore;
        out.candidateScore = hit.candidateScore;
        if (withEvent) out.rejectReason = RejectReason(file, context.terms, context.targetWeight, hit.inPalette);
        state.results.push_back(std::move(out));
    }
}
