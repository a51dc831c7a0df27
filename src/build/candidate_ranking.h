#pragma once
// Choosing a library sound for one layer: which files may be considered for an event (its
// material filter, the bus a library is reserved for, a pinned sound and its neighbours), how good
// each one is for the layer in hand, the penalty for reusing a sound, and the candidate summary the
// events tab shows while keywords are typed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_text.h"
#include "build/pass_helpers.h"  // RankedCandidate, UsedSection

struct Event;
struct LibraryFile;
struct Project;
struct SearchTerm;
struct SoundLibrary;

//-----------------------------------------------------------------------------
// Library statistics
//-----------------------------------------------------------------------------

constexpr int kQuantileEntries = 129;

// Quantile tables of three descriptors over the files of the enabled libraries. A record is never
// changed once published: a rebuild publishes a new one, and readers keep the one they took.
struct DescriptorQuantiles {
    float crest[kQuantileEntries] = {};   // crestDb2
    float attack[kQuantileEntries] = {};  // positive attackTime values
    float flux[kQuantileEntries] = {};    // spectralFlux
    bool valid = false;                   // at least 64 files
    bool attackValid = false;             // at least 64 positive attack times
    uint64_t libraryHash = 0;             // of the enabled libraries' names and file counts
};

// The current statistics; starts as a zeroed, invalid record. Any thread may call it.
std::shared_ptr<const DescriptorQuantiles> CurrentDescriptorQuantiles();

// Rebuilds and publishes the statistics when the enabled libraries' names or file counts changed.
void BuildDescriptorQuantiles(const std::vector<SoundLibrary>& libraries);

// Where the value falls in a table of 129 ascending values, 0..1. Inline, so that the three
// lookups of one candidate overlap.
inline float QuantileLookup(const float table[kQuantileEntries], float value)
{
    if (table[0] >= value) return 0.0f;
    if (value >= table[kQuantileEntries - 1]) return 1.0f;
    // The first entry not below the value, by a bisection without branches on the data: the
    // ranking looks up three descriptors of every candidate, and mispredicted jumps dominated.
    size_t lo = 0, n = kQuantileEntries;
    while (n > 1) {
        const size_t half = n / 2;
        lo = table[lo + half - 1] < value ? lo + half : lo;
        n -= half;
    }
    lo += table[lo] < value ? 1 : 0;
    return static_cast<float>(lo) / 128.0f;
}

//-----------------------------------------------------------------------------
// Candidates
//-----------------------------------------------------------------------------

// The files an event may draw from: every file of the enabled libraries that serve the bus (-1 =
// any) and that the filter names (comma-separated library names or previous names, exact; null
// or empty takes every library, "~none~" none). In library order and file order.
std::vector<const LibraryFile*> ResolveMaterialFilter(const std::vector<SoundLibrary>& libraries, int bus,
                                                      const char* filter);
// The test ResolveMaterialFilter applies to one library.
bool LibraryPassesFilter(const SoundLibrary& library, int bus, const char* filter);
// The candidates of an event as the build takes them: its bus's, or every bus's when its bus has none.
std::vector<const LibraryFile*> ResolveEventCandidates(const std::vector<SoundLibrary>& libraries, int bus,
                                                       const char* filter);

// How well one file suits one layer (0 = unusable). targetWeight below 0 means no weight target;
// occupiedBands (five values) may be null; featureTarget below 0 switches the difference from the
// event's other layers off; termScore, when given, is the file's precomputed term score. The first
// form reads the current statistics; the second uses the snapshot it is given.
float ScoreLayerChoice(const LibraryFile& file, float targetWeight, float targetDuration, int shape,
                       const std::vector<SearchTerm>& terms, float intensity, const float* occupiedBands,
                       float featureTarget, int layerCount, const float* termScore);
float ScoreLayerChoice(const DescriptorQuantiles& stats, const LibraryFile& file, float targetWeight,
                       float targetDuration, int shape, const std::vector<SearchTerm>& terms, float intensity,
                       const float* occupiedBands, float featureTarget, int layerCount, const float* termScore);

// The candidate lists may change from here on (a new event, a new pass): the term scores and the
// packed candidate values the rankings keep are made again.
void ForgetRankingCaches(Project& project);

// Ranks the candidates for one layer into out (cleared first): at most maxCount entries (a count
// below 1 counts as 1), best first. Banned files never appear. When no candidate scores above 5
// the best positive one stands alone, with a score of at least 0.01.
void RankCandidates(Project& project, std::vector<RankedCandidate>& out,
                    const std::vector<const LibraryFile*>& candidates, float targetWeight, float targetDuration,
                    int shape, const std::vector<SearchTerm>& terms, int maxCount, float intensity,
                    const float* occupiedBands, float featureTarget, int layerCount);

// Factor 0..1 on a candidate's score that keeps one sound from repeating: 0 for a sound (or another
// channel of its multi-mono group) already in this event, less the more often and the nearer to
// `time` the pass has used it.
float ReusePenalty(const PathText& path, const std::vector<UsedSection>& eventSections,
                   const std::vector<UsedSection>& passSections, float time, uint64_t groupId);

// The pinned file followed by up to five candidates that sound most like it; the candidates
// unchanged when the pinned path is not among them.
std::vector<const LibraryFile*> PinnedSoundPool(const std::vector<const LibraryFile*>& candidates,
                                                std::string_view pinnedPath);

//-----------------------------------------------------------------------------
// Candidate summary of the selected event
//-----------------------------------------------------------------------------

constexpr int kSummaryBuckets = 40;

// How many library sounds match an event, spread over 40 weight buckets, with the keys it was
// computed for. UI thread only.
struct CandidateSummary {
    float histogram[kSummaryBuckets] = {};  // count per bucket divided by the largest count
    int32_t matchCount = 0;                 // estimated number of candidates passing the query
    bool hasMatches = false;
    std::string keywords;
    std::string libFilter;
    int32_t bus = -1;
    int64_t fileTotal = -1;  // files of the enabled libraries
    // Debounce state of EventCandidateSummary.
    std::string pendingKeywords;
    double pendingSince = 0.0;
};

// The one summary shared by the inspector and the timeline.
extern CandidateSummary eventCandidateSummary;

// Recomputes eventCandidateSummary for the event from at most about 20000 sampled files; bus is
// the one its layers go to (BusIndexForEvent of the project's layout).
void SummarizeEventCandidates(const Event& event, int32_t bus);
