#pragma once
// The material search of the events tab: typed words find sounds in every enabled library by
// name, path, keywords and description; with a sound event selected, each hit also tells how the
// build's ranking would score it for that event, or why the build could not use it.

#include <cstdint>
#include <string>
#include <vector>

struct LibraryFile;
struct SearchTerm;

// One hit. Texts are copies, so a library scan applied between searches leaves nothing dangling.
struct MaterialHit {
    std::string path;
    std::string name;
    std::string fileId;
    std::string libraryName;
    float duration = 0.0f;  // seconds
    float weight = 0.0f;    // the file's weight clamped to 0..1
    int32_t channels = 0;
    float matchScore = 0.0f;      // how well the typed words match the texts
    float candidateScore = 0.0f;  // the ranking's score for the selected event; 0 when none or not in its pool
    std::string rejectReason;     // empty when usable or when no event is selected
};

constexpr size_t kMaxMaterialHits = 200;

// Shared with the events tab. UI thread only.
struct MaterialSearchState {
    char query[192] = {};
    std::vector<MaterialHit> results;  // at most kMaxMaterialHits, best first
    int32_t selectedResult = 0;
    int32_t matchCount = 0;  // files that matched the words, before the cut
};

extern MaterialSearchState materialSearch;

// Searches the enabled libraries for materialSearch.query, with the selected sound event (if any)
// as context, and replaces the results.
void SearchMaterials();

// Why the build could not use the file for the selected event: "not in palette", "banned", "-term",
// "needs +term" or "wrong weight"; empty when it could.
std::string RejectReason(const LibraryFile& file, const std::vector<SearchTerm>& terms, float targetWeight,
                         bool inPalette);
