#pragma once
// Audio comparisons of the reconform: the per-build cache of first channels (32-bit integer
// samples, with a memory budget), windows of returned or delivered audio on the timeline, and
// the tests that decide where a host application's edit pieces belong and how long the fades
// rendered into them are.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "interchange/reconform_plan.h"

inline constexpr int64_t kComparisonFileSampleLimit = 268435456;    // 2^28 samples per file
inline constexpr int64_t kComparisonBudgetSamples = 536870912;      // 2^29 samples in all

struct ComparisonAudio {
    std::vector<int32_t> samples;  // channel 0, full scale 2^31
    int32_t rate = 0;
};

struct ComparisonAudioCache {
    std::map<std::string, ComparisonAudio> files;
    int64_t loadedSamples = 0;
    std::vector<std::string>* warnings = nullptr;  // the plan's
    // Limits, held here so tests can use small ones.
    int64_t fileSampleLimit = kComparisonFileSampleLimit;
    int64_t budgetSamples = kComparisonBudgetSamples;
};

// What the comparisons read of the plan build: the returned clips, their matches and the host
// pieces attached to each owner clip.
struct ReconformComparison {
    ComparisonAudioCache* cache = nullptr;
    const std::vector<ImportedClip>* clips = nullptr;
    std::map<int32_t, ClipMatch>* matches = nullptr;
    std::map<int32_t, std::vector<int32_t>>* hostGroups = nullptr;
};

// Logs "[Reconform] <text>" and adds the text to the plan's warnings.
void ReconformLog(ComparisonAudioCache& cache, const std::string& text);
// The cached first channel of the file; null when it could not be had (kept as failed).
const ComparisonAudio* LoadComparisonAudio(ComparisonAudioCache& cache, const std::string& path);
int32_t ClipSourceRate(ComparisonAudioCache& cache, const ImportedClip& clip);
// count samples of the timeline from t0 at rate: mode 0 the clip's own media, mode 1 its
// delivered file as its match places it. Empty when nothing usable fell inside.
std::vector<int32_t> LoadDeliveryWindow(ReconformComparison& c, int32_t clip, int32_t rate, int64_t t0, int64_t count,
                                        int32_t mode);
// 1 same audio, 0 different, -1 cannot tell.
int32_t ComparePieceWithNeighbour(ReconformComparison& c, int32_t piece, int32_t neighbour);
// 1 a mix of the clips on both sides, 0 not, -1 cannot be checked.
int32_t PieceIsMixOfNeighbours(ReconformComparison& c, int32_t piece, int32_t before, int32_t after);
int32_t FitAsMixOfTwo(const std::vector<int32_t>& x, const std::vector<int32_t>& a, const std::vector<int32_t>& b);
int64_t HostGroupStart(ReconformComparison& c, int32_t clip, int32_t rate);
int64_t HostGroupEnd(ReconformComparison& c, int32_t clip, int32_t rate);
enum HostSide : int32_t { HostSide_Before = 0, HostSide_After = 1 };
// Seconds of the fade rendered into the host pieces on one side: 0 without pieces there, -1
// when it cannot be measured.
float MeasureHostFade(ReconformComparison& c, int32_t clip, int32_t side, int32_t rate, int64_t mediaOrigin,
                      const std::vector<int32_t>& media, int64_t edge);
