#pragma once

#include <cstdint>
#include <string>

struct Event;

// How many library sounds match an event, in 40 score buckets, with the keys it was made for.
struct CandidateSummary {
    int32_t histogram[40] = {};
    int32_t candidateCount = 0;  // valid when above 0
    std::string keywordsKey;
    std::string libFilterKey;
    int32_t busKey = -1;
    int64_t fileCountKey = -1;
    double timeKey = 0.0;
    std::string pendingKeywords;
    double pendingSince = 0.0;
};

// The one summary shared by the inspector and the timeline.
extern CandidateSummary eventCandidateSummary;

// Ranks the candidate sounds of the enabled libraries for the event and fills the summary.
void RankEventCandidates(const Event& event);
