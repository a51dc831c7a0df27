#pragma once
// Free-text queries over the sound library: parsing a query into terms, matching one term in a
// text with word bounds and "*" wildcards, grading a file by the field a term was found in, and
// scoring whole candidate lists (in parallel from 4000 candidates on).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct LibraryFile;
struct Project;

enum SearchTermMode : int {
    kTermPlain = 0,
    kTermRequired = 1,  // typed with a leading "+"
    kTermExcluded = 2,  // typed with a leading "-"
};

struct SearchTerm {
    std::string text;  // without its leading sign; "*" characters stay part of it
    int mode = kTermPlain;
};

// Full score of a file whose name holds every counted term.
constexpr float kFullTermScore = 50.0f;
// Candidate lists of at least this size are scored by several threads.
constexpr size_t kParallelScoringThreshold = 4000;
// Never more parts (the calling thread's included) than this.
constexpr unsigned kMaxScoringParts = 16;

// Splits at blank, tab, "," and ";". A null or empty query gives no terms.
std::vector<SearchTerm> ParseSearchQuery(const char* query);
std::vector<SearchTerm> ParseSearchQuery(std::string_view query);

// First position at or after start where needle occurs in text with ASCII letters folded on both
// sides; npos when absent or empty.
size_t FoldedFind(std::string_view text, std::string_view needle, size_t start = 0);

// True when the term's text occurs in the text as a word (ASCII letters fold; a leading or trailing
// "*" lifts the word bound on that side). The term's mode is not looked at.
bool MatchTermInText(std::string_view text, const SearchTerm& term);

// 3 when the term matches the file's name, 2 for its path, description or keywords, else 0
// (also 0 for a term text shorter than 2 bytes).
int MatchTier(const LibraryFile& file, const SearchTerm& term);

// One scoring job: scores[i] receives the term score of candidates[i].
struct SearchChunkJob {
    const std::vector<const LibraryFile*>* candidates = nullptr;
    const std::vector<SearchTerm>* terms = nullptr;
    std::vector<float>* scores = nullptr;
    const float* fullScore = nullptr;
};

// Term score of one file: -1 rejected (required term missing or excluded term present), 0 no
// counted term matched, else fullScore * min(1, tierSum / (3 * countedTerms)).
float ScoreSearchTerms(const LibraryFile& file, const std::vector<SearchTerm>& terms, float fullScore);

// Scores the candidates of [begin, end) into the job's score vector.
void ScoreSearchChunk(const SearchChunkJob& job, size_t begin, size_t end);

// The index ranges the scoring of n candidates is split into, part 0 first (it stays on the
// calling thread): one part below 4000 candidates or with fewer than 2 hardware threads, else
// min(hardwareThreads, 16) parts of ceil(n / parts) candidates, empty parts left out.
std::vector<std::pair<size_t, size_t>> PlanScoringParts(size_t n, unsigned hardwareThreads);

// Scores every candidate into scores (resized to the candidate count), splitting the work by
// PlanScoringParts with the standard library's hardware thread count.
void ScoreCandidates(const std::vector<const LibraryFile*>& candidates, const std::vector<SearchTerm>& terms,
                     std::vector<float>& scores);

// For every term: '0' + mode, the text and the byte 0x1F. Empty for an empty query.
std::string QueryCacheKey(const std::vector<SearchTerm>& terms);

// The project's term-score vector for this list and query, reusing the project's cache when it
// holds the same list object at the same size and the same query.
const std::vector<float>& ScoreCandidatesParallel(Project& project, const std::vector<const LibraryFile*>& candidates,
                                                  const std::vector<SearchTerm>& terms);
