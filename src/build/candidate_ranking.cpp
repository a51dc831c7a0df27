#include "build/candidate_ranking.h"

#include "model/event.h"

CandidateSummary eventCandidateSummary;

void RankEventCandidates(const Event& event)
{
    // The ranking arrives with the build engine: no candidates until then.
    eventCandidateSummary.candidateCount = 0;
    for (int32_t& bucket : eventCandidateSummary.histogram)
        bucket = 0;
}
