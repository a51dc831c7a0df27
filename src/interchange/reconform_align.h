#pragma once
// Locating returned audio in delivered audio: bit-exact (an anchor window, then full
// comparison of every occurrence) and by normalised cross-correlation, forward and reversed.
// Samples are the first channel as 32-bit integers (full scale 2^31).

#include <cstdint>
#include <vector>

struct CorrelationAlignment {
    bool found = false;
    bool reversed = false;
    bool audioMatched = false;
    int64_t offset = 0;
    double score = 0.0;
    double forwardBest = -2.0;
    double reversedBest = -2.0;
    double forwardSecond = -2.0;
    double reversedSecond = -2.0;
};

// An offset d with returned[i] == delivered[i + d] over [from, to), the one nearest expected.
bool FindExactOffset(const std::vector<int32_t>& returned, int64_t from, int64_t to,
                     const std::vector<int32_t>& delivered, int64_t expected, int64_t& offset);
// Searches delivered from low (up to high plus the range) for returned[from, to), forward and
// time-reversed.
CorrelationAlignment AlignByCorrelation(const std::vector<int32_t>& returned, int64_t from, int64_t to,
                                        const std::vector<int32_t>& delivered, int64_t low, int64_t high);
// Pearson correlation of the query with every window of the reference: one value per lag
// 0 .. reference - query. Empty when too short, too long or the query is flat.
std::vector<double> NormalisedCrossCorrelation(const std::vector<float>& query, const std::vector<float>& reference);
