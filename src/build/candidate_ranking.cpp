/*
 * Scores library files for one layer of a build, keeps the best as a ranked list, and estimates
 * how many files an event could use. Libraries are first reduced to candidates by bus and filter;
 * RankCandidates then turns the layer's wishes into one context and each file into a compact
 * profile, and combines both with the query's term scores. Descriptor statistics are shared
 * through a mutex-guarded pointer, while profiles are cached per thread. Candidate lists hold bare
 * pointers into the libraries' records, so those records must stay in place, and
 * ForgetRankingCaches must run once they change.
 */
#include "build/candidate_ranking.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/parallel_parts.h"
#include "base/text_utils.h"
#include "library/band_weights.h"
#include "library/library_manager.h"
#include "library/search_query.h"
#include "model/event.h"
#include "model/project.h"
#include "model/track_layout.h"

CandidateSummary eventCandidateSummary;

namespace {

float Clamp01(float x)
{
    // Both comparisons below are false for NaN and would pass it on into the score, so it is
    // turned into 0 first.
    if (std::isnan(x)) return 0.0f;
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

//-----------------------------------------------------------------------------
// Published statistics
//-----------------------------------------------------------------------------

// The build worker rebuilds the statistics while the UI thread's material search may be scoring:
// the pointer is swapped under the mutex and every reader works on the record it took.
std::mutex quantilesMutex;
// Starts as an empty record rather than null, so readers can dereference the pointer before the
// first statistics are built.
std::shared_ptr<const DescriptorQuantiles> publishedQuantiles = std::make_shared<const DescriptorQuantiles>();

void PublishQuantiles(std::shared_ptr<const DescriptorQuantiles> record)
{
    std::lock_guard<std::mutex> lock(quantilesMutex);
    publishedQuantiles.swap(record);
}  // the old record is released outside the lock

// Sorts values in place and samples them at steps of 1/128 of the range: with 65 values, entry 64
// reads index 32, the median. Needs at least one value, because size() - 1 would wrap for an empty
// list; the callers bring 64 or more.
void FillQuantileTable(std::vector<float>& values, float table[kQuantileEntries])
{
    std::sort(values.begin(), values.end());
    const float last = static_cast<float>(values.size() - 1);
    for (int i = 0; i < kQuantileEntries; ++i) {
        const size_t at = static_cast<size_t>(last * (static_cast<float>(i) / 128.0f));
        table[i] = values[std::min(at, values.size() - 1)];
    }
}

}  // namespace

// Hands out shared ownership, so a caller's record stays alive and unchanged even when a rebuild
// publishes another one meanwhile.
std::shared_ptr<const DescriptorQuantiles> CurrentDescriptorQuantiles()
{
    std::lock_guard<std::mutex> lock(quantilesMutex);
    return publishedQuantiles;
}

// Runs in two passes: a cheap one hashes the name and file count of the enabled libraries and
// stops when the published record has the same hash; only otherwise are the descriptors collected
// and sorted into a fresh record.
void BuildDescriptorQuantiles(const std::vector<SoundLibrary>& libraries)
{
    uint64_t hash = 0;
    size_t total = 0;
    for (const SoundLibrary& library : libraries) {
        if (!library.enabled) continue;
        total += library.files.size();
        hash = hash * 1099511628211ull + library.files.size();
        for (unsigned char c : library.name) hash = hash * 131u + c;
    }
    if (hash == CurrentDescriptorQuantiles()->libraryHash) return;

    auto fresh = std::make_shared<DescriptorQuantiles>();
    fresh->libraryHash = hash;
    if (total >= 64) {
        std::vector<float> crest, attack, flux;
        crest.reserve(total);
        flux.reserve(total);
        for (const SoundLibrary& library : libraries) {
            if (!library.enabled) continue;
            for (const LibraryFile& file : library.files) {
                crest.push_back(file.crestDb2);
                // Files without a measured attack are left out, so this list can be shorter than
                // the other two and needs its own minimum of 64. Below that, only the attack
                // look-up falls back to its fixed scaling.
                if (file.attackTime > 0.0f) attack.push_back(file.attackTime);
                flux.push_back(file.spectralFlux);
            }
        }
        FillQuantileTable(crest, fresh->crest);
        FillQuantileTable(flux, fresh->flux);
        if (attack.size() >= 64) {
            FillQuantileTable(attack, fresh->attack);
            fresh->attackValid = true;
        }
        fresh->valid = true;
    }
    // Also when there are too few files: small libraries fall back to the fixed scalings.
    PublishQuantiles(std::move(fresh));
}

//-----------------------------------------------------------------------------
// Candidates
//-----------------------------------------------------------------------------

bool LibraryPassesFilter(const SoundLibrary& library, int bus, const char* filter)
{
    if (!library.enabled) return false;
    // Tested before the list match: this value admits no library, whereas an empty or null filter
    // admits every enabled one the bus allows.
    if (filter && std::string_view(filter) == "~none~") return false;
    // A reservation counts only when both sides name a bus. A negative prefsTag is open to every
    // bus, and a negative bus ignores reservations, which the fallback in ResolveEventCandidates
    // relies on.
    if (library.prefsTag >= 0 && bus >= 0 && library.prefsTag != bus) return false;
    if (!filter || !*filter) return true;
    if (ListContains(library.name, filter)) return true;
    // A filter that still lists a library's former name keeps matching after a rename.
    for (const std::string& previous : library.previousNames)
        if (ListContains(previous, filter)) return true;
    return false;
}

std::vector<const LibraryFile*> ResolveMaterialFilter(const std::vector<SoundLibrary>& libraries, int bus,
                                                      const char* filter)
{
    std::vector<const LibraryFile*> out;
    for (const SoundLibrary& library : libraries) {
        if (!LibraryPassesFilter(library, bus, filter)) continue;
        for (const LibraryFile& file : library.files) out.push_back(&file);
    }
    return out;
}

std::vector<const LibraryFile*> ResolveEventCandidates(const std::vector<SoundLibrary>& libraries, int bus,
                                                       const char* filter)
{
    std::vector<const LibraryFile*> out = ResolveMaterialFilter(libraries, bus, filter);
    // When the bus yields nothing, reservations are dropped but the filter still holds. A filter
    // that matches no enabled library therefore still gives an empty list.
    if (out.empty() && bus >= 0) out = ResolveMaterialFilter(libraries, -1, filter);
    return out;
}

namespace {

// What stays the same for every candidate of one layer.
struct LayerChoiceContext {
    // The context borrows stats, terms and occupied without copying them, so all three must
    // outlive the scoring that uses it.
    const DescriptorQuantiles* stats = nullptr;
    // Negative means any weight: no position is asked for and the position terms of the score drop
    // out.
    float weight = -1.0f;
    float duration = 0.0f;
    int shape = 0;
    const std::vector<SearchTerm>* terms = nullptr;
    float intensity = 0.0f;
    const float* occupied = nullptr;
    float featureTarget = -1.0f;
    int layerCount = 0;
    bool positioned = false;
    bool queried = false;
    float target[5] = {};   // band weights of the target (of 0.5 when there is none)
    float relief[5] = {};   // r_k: how much of each band the target asks for, relative to its peak
};

LayerChoiceContext MakeContext(const DescriptorQuantiles& stats, float targetWeight, float targetDuration, int shape,
                               const std::vector<SearchTerm>& terms, float intensity, const float* occupiedBands,
                               float featureTarget, int layerCount)
{
    LayerChoiceContext c;
    c.stats = &stats;
    c.weight = targetWeight;
    c.duration = targetDuration;
    c.shape = shape;
    c.terms = &terms;
    c.intensity = intensity;
    c.occupied = occupiedBands;
    c.featureTarget = featureTarget;
    c.layerCount = layerCount;
    c.positioned = targetWeight >= 0.0f;
    c.queried = !terms.empty();
    BandWeightsFromPosition(c.positioned ? targetWeight : 0.5f, c.target);
    const float maxT = std::max(0.0f, *std::max_element(c.target, c.target + 5));
    // With a peak of 0.4, a band of 0.1 gets a relief of 0.25. Without a position, or with a
    // target that is practically zero, each band counts fully, which also avoids dividing by a
    // tiny peak.
    for (int k = 0; k < 5; ++k) c.relief[k] = (c.positioned && maxT >= 0.0001f) ? c.target[k] / maxT : 1.0f;
    return c;
}

// What the scoring reads of one file, packed together, with everything that depends only on the
// file and the statistics worked out once: a ranking reads these for every candidate, and the
// quantile look-ups and scattered fields of the full records cost more than the scoring itself.
struct CandidateProfile {
    float bands[5];
    float shares[5];  // the bands as parts of their sum (0.2 each for a silent spectrum)
    float weight, duration, attackTime, temporalCentroid, crestDb2, spectralFlux, zeroCrossRate;
    float soft, hard;  // character for no and for full intensity
    float feature;     // SoundFeatureScore
};

CandidateProfile MakeProfile(const DescriptorQuantiles& st, const LibraryFile& f)
{
    CandidateProfile p;
    float bandSum = 0.0f;
    for (int k = 0; k < 5; ++k) bandSum += f.bands[k];
    for (int k = 0; k < 5; ++k) {
        p.bands[k] = f.bands[k];
        // Shares compare the spectrum's form regardless of its level. The raw bands are kept
        // beside them because the free-band terms use those.
        p.shares[k] = bandSum > 0.01f ? f.bands[k] / bandSum : 0.2f;
    }
    p.weight = f.weight;
    p.duration = f.duration;
    p.attackTime = f.attackTime;
    p.temporalCentroid = f.temporalCentroid;
    p.crestDb2 = f.crestDb2;
    p.spectralFlux = f.spectralFlux;
    p.zeroCrossRate = f.zeroCrossRate;
    // Each of the three descriptors becomes a 0 to 1 value: its rank among the library's files
    // when statistics are valid, else a fixed scaling, where a crest of 9 gives 0.5.
    const float q1 = st.valid ? QuantileLookup(st.crest, f.crestDb2) : Clamp01(f.crestDb2 / 18.0f);
    // An attack time of zero or less keeps the value 1, so it counts as slow: it helps soft and
    // adds nothing to hard.
    float q2 = 1.0f;
    if (f.attackTime > 0.0f)
        q2 = (st.valid && st.attackValid) ? QuantileLookup(st.attack, f.attackTime) : Clamp01(5.0f * f.attackTime);
    const float q3 = st.valid ? QuantileLookup(st.flux, f.spectralFlux) : Clamp01(2.5f * f.spectralFlux);
    const float centred = 1.0f - 2.0f * std::fabs(f.temporalCentroid - 0.5f);
    // The factors of soft and of hard each sum to 1, so the two stay comparable when the intensity
    // blends them. A centroid of 0.5 gives the full centred part, 0 or 1 gives none.
    p.soft = 0.4f * (1.0f - q1) + 0.2f * q2 + 0.2f * (1.0f - q3) + 0.2f * centred;
    p.hard = 0.4f * q1 + 0.3f * (1.0f - q2) + 0.3f * q3;
    p.feature = SoundFeatureScore(f);
    return p;
}

float ScoreWithContext(const LayerChoiceContext& c, const CandidateProfile& f, const LibraryFile& file,
                       const float* termScore)
{
    const float floorFactor = c.queried ? 0.1f : 0.01f;
    // With a query the term score already carries much of the total, so the position part may add
    // at most 30 instead of 50, and the closing factor has a higher floor.
    const float W = c.positioned ? (c.queried ? 30.0f : 50.0f) : 0.0f;

    // Query.
    float score = 0.0f;
    if (c.queried) {
        const float ts = termScore ? *termScore : ScoreSearchTerms(file, *c.terms, kFullTermScore);
        // Written as a negated comparison so that a NaN term score is rejected as well.
        if (!(ts >= 0.01f)) return 0.0f;
        score = ts;
    }

    // Spectral match.
    const float* b = f.shares;
    const float* T = c.target;
    // Weighted distance between spectrum shares and target, with the outermost bands counting
    // most. Distance 0 gives a match S of 1, distance 0.4 gives exp(-1), about 0.37.
    const float D = std::sqrt(1.4f * (b[0] - T[0]) * (b[0] - T[0]) + 0.8f * (b[1] - T[1]) * (b[1] - T[1]) +
                              0.6f * (b[2] - T[2]) * (b[2] - T[2]) + (b[3] - T[3]) * (b[3] - T[3]) +
                              1.4f * (b[4] - T[4]) * (b[4] - T[4]));
    const float S = std::exp(-2.5f * D);

    // Position.
    float P = 1.0f, G = 1.0f, posDist = 0.0f;
    if (c.positioned) {
        // Target weights 0 to 1 are mapped onto file weights 0.1 to 0.9, the same range the
        // summary's histogram spreads over its buckets.
        posDist = std::fabs(f.weight - (0.8f * c.weight + 0.1f));
        // Without a query this is a hard cut: for a target of 0.5, a file of weight 0.95 is 0.45
        // away and scores 0. With a query a distant file stays in and is only scaled down.
        if (!c.queried && posDist > 0.4f) return 0.0f;
        P = std::exp(-(c.queried ? 3.0f : 4.0f) * posDist);
        // The three parts sum to 1, so a perfect match earns exactly W. The product part rewards
        // files that fit in both spectrum and position.
        score += W * (0.5f * S * P + 0.3f * P + 0.2f * S);
        G = S;
    }
    const float pSquared = c.positioned ? P * P : 1.0f;

    // Free bands: reward filling what the sound around the event leaves empty, punish piling onto
    // bands that are already full.
    if (c.occupied && G > 0.1f) {
        // Occupied bands are measured against the fullest one, so only their proportions matter.
        // If even that one is nearly empty, there is nothing to fill or avoid and the step is
        // skipped.
        float maxE = 0.0f;
        for (int k = 0; k < 5; ++k) maxE = std::max(maxE, c.occupied[k]);
        if (maxE > 0.01f) {
            static constexpr float kOverWeight[5] = {1.5f, 0.8f, 0.6f, 1.2f, 1.5f};
            float freeSum = 0.0f, over = 0.0f;
            for (int k = 0; k < 5; ++k) {
                const float e = c.occupied[k] / maxE;
                freeSum += (1.0f - Clamp01(e)) * f.bands[k] * c.relief[k];
                if (e > 0.5f) {
                    // Bands the target itself asks for are punished less: at its peak band the
                    // relief is 1 and only 0.3 of the penalty remains. The penalty grows with the
                    // square above half full, so a band at 0.75 counts with 0.25.
                    const float m = c.positioned ? 1.0f - 0.7f * c.relief[k] : 1.0f;
                    const float x = 2.0f * (e - 0.5f);
                    over += f.bands[k] * x * x * m * kOverWeight[k];
                }
            }
            const float g = G * pSquared;
            score += 15.0f * g * Clamp01(2.0f * freeSum);
            if (std::isnan(over) || over < 0.0f) over = 0.0f;
            // The deduction is at most 10 and cannot push the score below 1, so crowded bands
            // alone do not remove a candidate.
            score = std::max(1.0f, score - 10.0f * g * std::min(1.0f, over));
        }
    }

    // Length.
    const float Td = c.duration;
    // Files up to twice the target length earn the full 15, longer ones less: 8 s for a target of
    // 2 s gives 7.5. A shorter file earns at most 7.5, so one that covers the layer is preferred.
    if (f.duration >= Td) {
        score += 15.0f * Clamp01(2.0f * Td / f.duration);
    } else {
        const float q = f.duration / Td;
        score += 7.5f * q;
        // For these shapes a clearly short file shrinks everything scored so far, not just the
        // length part; at half the target length the sum is halved. Character and shape are added
        // afterwards and are not affected.
        if ((c.shape == ShapeType_Bloom || c.shape == ShapeType_Contour) && q < 0.85f) score *= q;
    }

    // Character against intensity.
    const float I = Clamp01(c.intensity);
    score += 22.0f * ((1.0f - I) * f.soft + I * f.hard);

    // Shape.
    const float steadiness = 1.0f - 3.0f * std::fabs(f.temporalCentroid - 0.5f);  // may go negative
    switch (c.shape) {
    case ShapeType_Spot:
        // Peaks at 10 when the file lasts exactly the target length, falls to 8 at 0.8 of it and
        // to 0 from twice the length on. Shorter files get nothing here.
        if (f.duration >= 0.8f * Td)
            score += 10.0f * (1.0f - 2.0f * std::fabs(std::min(2.0f * Td, f.duration) / (2.0f * Td) - 0.5f));
        score += 5.0f * Clamp01(1.0f - 3.0f * f.attackTime);
        break;
    case ShapeType_Bloom:
    case ShapeType_Contour:
        score += 5.0f * Clamp01(2.0f * f.zeroCrossRate) + 5.0f * Clamp01(1.0f - f.crestDb2 / 20.0f) + 5.0f * steadiness;
        break;
    case ShapeType_Fill:
        score += 5.0f * Clamp01(f.duration / std::max(1.0f, Td)) + 3.0f * Clamp01(1.0f - f.crestDb2 / 20.0f) +
                 3.0f * Clamp01(1.0f - 3.0f * f.spectralFlux) + 2.0f * Clamp01(2.0f * f.zeroCrossRate) +
                 2.0f * steadiness;
        break;
    case ShapeType_Scatter:
        score += 10.0f * Clamp01(2.0f * f.spectralFlux) + 5.0f * Clamp01(f.crestDb2 / 15.0f);
        break;
    default:
        // Other shapes get a flat amount, which leaves the order among their candidates to the
        // remaining terms.
        score += 7.5f;
        break;
    }

    // Difference from the event's other layers.
    if (c.featureTarget >= 0.0f && c.layerCount >= 1) {
        // A distance of 0.5 or more from the wanted feature value earns the full 12. Squaring P
        // keeps a badly placed file from gaining much by being different.
        const float d = std::fabs(f.feature - c.featureTarget);
        score += 12.0f * Clamp01(2.0f * d) * pSquared;
        // From the second existing layer on, a file too close to the feature target also loses 30
        // percent of its whole score.
        if (c.layerCount >= 2 && d < 0.15f) score *= 0.7f;
    }

    if (!c.positioned) return score;
    // Scales the whole sum by the geometric mean of spectral and position match, down to the
    // floor, so bonuses for length or character cannot make up for a poor fit.
    float m = floorFactor + (1.0f - floorFactor) * std::sqrt(std::max(S, 0.0f) * std::max(P, 0.0f));
    // Caps the factor by distance alone. With S = 1 and a distance of 0.4 the line above gives
    // about 0.59, and this lowers it to 0.37, so strong keywords do not fully outweigh a wrong
    // weight.
    if (c.queried) m = std::min(m, std::exp(-2.5f * posDist));
    return score * m;
}

}  // namespace

float ScoreLayerChoice(const DescriptorQuantiles& stats, const LibraryFile& file, float targetWeight,
                       float targetDuration, int shape, const std::vector<SearchTerm>& terms, float intensity,
                       const float* occupiedBands, float featureTarget, int layerCount, const float* termScore)
{
    // Goes through the same context and profile as RankCandidates, so for the same inputs a single
    // file gets the score it would have in a ranking.
    const LayerChoiceContext c = MakeContext(stats, targetWeight, targetDuration, shape, terms, intensity,
                                             occupiedBands, featureTarget, layerCount);
    return ScoreWithContext(c, MakeProfile(stats, file), file, termScore);
}

float ScoreLayerChoice(const LibraryFile& file, float targetWeight, float targetDuration, int shape,
                       const std::vector<SearchTerm>& terms, float intensity, const float* occupiedBands,
                       float featureTarget, int layerCount, const float* termScore)
{
    const auto stats = CurrentDescriptorQuantiles();
    return ScoreLayerChoice(*stats, file, targetWeight, targetDuration, shape, terms, intensity, occupiedBands,
                            featureTarget, layerCount, termScore);
}

namespace {

std::atomic<uint32_t> lastRankingGeneration{0};

// The profiles of the list a thread ranked last, for the generation and statistics they were made
// with: the layers of one event rank the same list many times.
struct ProfileCache {
    uint32_t generation = 0;
    const void* list = nullptr;
    size_t count = 0;
    // Held as an owner, not just compared: while the cache keeps the record, a newer one cannot
    // appear at the same address and be mistaken for it.
    std::shared_ptr<const DescriptorQuantiles> stats;
    std::vector<CandidateProfile> profiles;
};

const std::vector<CandidateProfile>& CandidateProfiles(const Project& project,
                                                       const std::vector<const LibraryFile*>& candidates,
                                                       const std::shared_ptr<const DescriptorQuantiles>& stats)
{
    thread_local ProfileCache threadCache;
    ProfileCache& cache = threadCache;  // the workers below fill this thread's cache, not their own
    // The list is recognised by address and length, not by content, so the generation must change
    // when its records do. Generation 0 is never a hit. The returned reference holds until this
    // thread's next call.
    if (project.rankingGeneration != 0 && cache.generation == project.rankingGeneration &&
        cache.list == candidates.data() && cache.count == candidates.size() && cache.stats == stats)
        return cache.profiles;
    cache.profiles.resize(candidates.size());
    const auto parts = PlanScoringParts(candidates.size(), std::thread::hardware_concurrency());
    RunParallelParts(parts.size(), [&](size_t p) {
        // A null candidate keeps its slot so that profile and candidate indices agree; what the
        // slot holds is leftover, and the ranking skips it.
        for (size_t i = parts[p].first; i < parts[p].second; ++i)
            if (candidates[i]) cache.profiles[i] = MakeProfile(*stats, *candidates[i]);
    });
    cache.generation = project.rankingGeneration;
    cache.list = candidates.data();
    cache.count = candidates.size();
    cache.stats = stats;
    return cache.profiles;
}

}  // namespace

void ForgetRankingCaches(Project& project)
{
    project.termScoresValid = 0;
    // The counter is shared by all projects, because the thread caches do not record which project
    // they were filled for; equal numbers from two projects could produce a false hit.
    uint32_t next = lastRankingGeneration.fetch_add(1) + 1;
    if (next == 0) next = lastRankingGeneration.fetch_add(1) + 1;  // 0 stands for "never"
    project.rankingGeneration = next;
}

void RankCandidates(Project& project, std::vector<RankedCandidate>& out,
                    const std::vector<const LibraryFile*>& candidates, float targetWeight, float targetDuration,
                    int shape, const std::vector<SearchTerm>& terms, int maxCount, float intensity,
                    const float* occupiedBands, float featureTarget, int layerCount)
{
    out.clear();
    out.reserve(candidates.size());
    if (maxCount < 1) maxCount = 1;
    // The project's setting overrides the layer's own target and switches off the position terms
    // for the whole ranking.
    if (project.weightAny) targetWeight = -1.0f;

    // One snapshot for the whole ranking, however often the statistics are rebuilt meanwhile.
    const auto stats = CurrentDescriptorQuantiles();
    const LayerChoiceContext context = MakeContext(*stats, targetWeight, targetDuration, shape, terms, intensity,
                                                   occupiedBands, featureTarget, layerCount);
    const std::vector<float>* termScores = terms.empty() ? nullptr : &ScoreCandidatesParallel(project, candidates, terms);
    const std::vector<CandidateProfile>& profiles = CandidateProfiles(project, candidates, stats);

    // The sets hold views into the project's strings, so the banned lists must not change until
    // the ranking is done.
    const std::unordered_set<std::string_view> bannedPaths(project.bannedFiles.begin(), project.bannedFiles.end());
    const std::unordered_set<std::string_view> bannedIds(project.bannedFileIds.begin(), project.bannedFileIds.end());

    // Scores of [begin, end) into scores; 0 for a candidate that is skipped.
    // Kept per thread: a fresh vector of this size would be mapped and faulted in on every call.
    thread_local std::vector<float> scoreBuffer;
    scoreBuffer.resize(candidates.size());
    // A thread_local named inside the lambda would mean each worker's own buffer. This reference
    // ties the lambda to the calling thread's buffer, which was resized above and is read below.
    std::vector<float>& scores = scoreBuffer;
    const auto scoreRange = [&](size_t begin, size_t end) {
        std::string spelled;  // a path whose folder is shared, spelled whole to look it up
        for (size_t i = begin; i < end; ++i) {
            scores[i] = 0.0f;
            const LibraryFile* file = candidates[i];
            if (!file) continue;
            // Files without an id can be banned by path only.
            if (!bannedIds.empty() && !file->fileId.empty()) {
                char idBuffer[FileIdText::kHeldDigits];
                if (bannedIds.count(file->fileId.View(idBuffer))) continue;
            }
            if (!bannedPaths.empty() && bannedPaths.count(file->path.View(spelled))) continue;
            const float* termScore = termScores ? &(*termScores)[i] : nullptr;
            // A negative term score marks a file the query rules out, so it is skipped before
            // scoring.
            if (termScore && *termScore < 0.0f) continue;
            scores[i] = ScoreWithContext(context, profiles[i], *file, termScore);
        }
    };
    // Large lists are scored on all cores, split as the term scores are.
    const auto parts = PlanScoringParts(candidates.size(), std::thread::hardware_concurrency());
    RunParallelParts(parts.size(), [&](size_t p) { scoreRange(parts[p].first, parts[p].second); });

    size_t best = candidates.size();
    float bestScore = 0.0f;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const float s = scores[i];
        // The best positive score is remembered apart from the list, which takes only scores above
        // 5. NaN fails both tests, and on a tie the earlier candidate stays.
        if (s > 0.0f && s > bestScore) {
            best = i;
            bestScore = s;
        }
        if (s > 5.0f) out.push_back({candidates[i], s, termScores ? (*termScores)[i] : 0.0f});
    }
    // If nothing passes 5, the single best file is returned instead: a top score of 3.2 gives a
    // list of one. Only when no candidate scored above 0 does the result stay empty.
    if (out.empty() && best < candidates.size())
        out.push_back({candidates[best], std::max(0.01f, bestScore), termScores ? (*termScores)[best] : 0.0f});

    // The best keyword matches stay in the list even when many weaker matches fit the weight better.
    const size_t keep = std::min(out.size(), static_cast<size_t>(maxCount));
    // Just the first keep entries are put in order, since the rest are cut off right after.
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(), RanksHigher);
    out.resize(keep);
}

float ReusePenalty(const PathText& path, const std::vector<UsedSection>& eventSections,
                   const std::vector<UsedSection>& passSections, float time, uint64_t groupId)
{
    for (const UsedSection& used : eventSections) {
        // A factor of 0 rules the file out: the event already uses it. The same holds for the next
        // test, where group 0 means the file belongs to no set.
        if (used.path == path) return 0.0f;
        if (groupId != 0 && used.groupId == groupId) return 0.0f;  // another channel of the same set
    }
    int n = 0;
    float nearest = 1e9f;
    for (const UsedSection& used : passSections) {
        if (used.path != path) continue;
        ++n;
        nearest = std::min(nearest, std::fabs(time - used.timelineStart));
    }
    float f = 1.0f;
    // Distance and count multiply. Two earlier uses, the nearer one 4 s away, give 0.2 * 0.5 =
    // 0.1; a single use 20 s away gives 0.75. Distances run between start times, not between clip
    // edges.
    if (n >= 1) {
        if (nearest < 3.0f) f = 0.1f;
        else if (nearest < 5.0f) f = 0.2f;
        else if (nearest < 12.0f) f = 0.5f;
    }
    if (n >= 4) f *= 0.3f;
    else if (n >= 2) f *= 0.5f;
    else if (n == 1) f *= 0.75f;
    return f;
}

std::vector<const LibraryFile*> PinnedSoundPool(const std::vector<const LibraryFile*>& candidates,
                                                std::string_view pinnedPath)
{
    const LibraryFile* pinned = nullptr;
    for (const LibraryFile* file : candidates)
        if (file && file->path == pinnedPath) {
            pinned = file;
            break;
        }
    // A pinned path that is not among the candidates restricts nothing: the whole list is
    // returned.
    if (!pinned) return candidates;

    const SoundProfile r = NormalizeBandWeights(*pinned);
    std::vector<std::pair<float, const LibraryFile*>> pool;
    for (const LibraryFile* file : candidates) {
        if (!file || file->path == pinnedPath) continue;  // the pinned sound itself, in any library
        const SoundProfile p = NormalizeBandWeights(*file);
        float d = 0.0f;
        // Squared differences to the pinned sound, with the band weights counting most. Two bands
        // that are each off by 0.5 already add up to 1.5, which is just too far for the pool.
        for (int k = 0; k < 5; ++k) d += 3.0f * (p.bands[k] - r.bands[k]) * (p.bands[k] - r.bands[k]);
        const auto sq = [](float x) { return x * x; };
        d += 2.0f * sq(p.brightness - r.brightness) + 2.0f * sq(p.highRatio - r.highRatio) +
             1.5f * sq(p.zeroCrossRate - r.zeroCrossRate) + 1.5f * sq(p.flatness - r.flatness) +
             sq(p.harmonicity - r.harmonicity) + sq(p.crestDb2 - r.crestDb2);
        if (d < 1.5f) pool.emplace_back(d, file);
    }
    // A stable sort keeps equally distant files in candidate order, so the same input gives the
    // same pool.
    std::stable_sort(pool.begin(), pool.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const LibraryFile*> out{pinned};
    // The result is the pinned sound first, followed by at most five neighbours, nearest first.
    for (size_t i = 0; i < pool.size() && i < 5; ++i) out.push_back(pool[i].second);
    return out;
}

//-----------------------------------------------------------------------------
// Candidate summary
//-----------------------------------------------------------------------------

namespace {

// The resolved candidate list of the last summary and what it was resolved for.
struct SummaryCandidateCache {
    std::vector<const LibraryFile*> candidates;
    int32_t bus = -1;
    std::string libFilter;
    int64_t fileTotal = -1;
    uint64_t storage = 0;  // LibrarySetKey of the libraries it was resolved from
};
SummaryCandidateCache summaryCandidates;

// The bus, filter and file total alone miss changes that keep the total: a rescan replaces the
// records the list points into, and a rename, a bus reservation or enabling one library while
// disabling another of the same size changes which files belong. All of them change this key.
uint64_t LibrarySetKey(const std::vector<SoundLibrary>& libraries)
{
    uint64_t key = reinterpret_cast<uintptr_t>(libraries.data());
    const auto mix = [&key](uint64_t value) { key = key * 1099511628211ull + value; };
    for (const SoundLibrary& library : libraries) {
        // A disabled library adds a constant in place of its storage address, so switching it on
        // or off changes the key while the others keep their place in the sequence.
        mix(library.enabled ? reinterpret_cast<uintptr_t>(library.files.data()) : 1u);
        mix(static_cast<uint32_t>(library.prefsTag));
        for (unsigned char c : library.name) mix(c);
        for (const std::string& previous : library.previousNames)
            for (unsigned char c : previous) mix(c);
    }
    return key;
}

// The ranking's query test without its score: no required term missing, no excluded term present,
// and a counted term matched unless none was counted.
bool PassesQuery(const LibraryFile& file, const std::vector<SearchTerm>& terms)
{
    int counted = 0;
    bool matched = false;
    for (const SearchTerm& term : terms) {
        // Shorter terms are neither looked up nor counted, so a query of one optional letter lets
        // every file pass.
        const bool longEnough = term.text.size() >= 2;
        const int tier = longEnough ? MatchTier(file, term) : 0;
        if (term.mode == kTermRequired && tier == 0) return false;
        if (term.mode == kTermExcluded) {
            if (tier > 0) return false;
            // Excluded terms do not count as something to match: a query made only of exclusions
            // passes every file that contains none of them.
            continue;
        }
        if (longEnough) {
            ++counted;
            matched = matched || tier > 0;
        }
    }
    return counted == 0 || matched;
}

}  // namespace

void SummarizeEventCandidates(const Event& event, int32_t bus)
{
    // The cached list and the published summary are plain globals without a lock, so calls must
    // stay on one thread. Resolving the list is the costly part and is repeated only when bus,
    // filter, file total or library key differ.
    int64_t total = 0;
    for (const SoundLibrary& library : libraryManager.libraries)
        if (library.enabled) total += static_cast<int64_t>(library.files.size());
    const std::string libFilter(FixedText(event.libFilter));

    SummaryCandidateCache& cache = summaryCandidates;
    const uint64_t storage = LibrarySetKey(libraryManager.libraries);
    if (cache.bus != bus || cache.libFilter != libFilter || cache.fileTotal != total || cache.storage != storage) {
        // With the build's fallback to every bus: the summary counts what a build could use.
        cache.candidates = ResolveEventCandidates(libraryManager.libraries, bus,
                                                  libFilter.empty() ? nullptr : libFilter.c_str());
        cache.bus = bus;
        cache.libFilter = libFilter;
        cache.fileTotal = total;
        cache.storage = storage;
    }
    const std::string keywords(FixedText(event.keywords));
    const std::vector<SearchTerm> terms = ParseSearchQuery(keywords);

    const size_t n = cache.candidates.size();
    // Long lists are sampled evenly: 100000 candidates give a stride of 5, so 20000 files are
    // tested. Lists shorter than 40000 are read in full.
    const size_t stride = std::max<size_t>(1, n / 20000);
    int32_t counts[kSummaryBuckets] = {};
    int64_t passing = 0;
    for (size_t i = 0; i < n; i += stride) {
        const LibraryFile& file = *cache.candidates[i];
        if (!PassesQuery(file, terms)) continue;
        ++passing;
        const float v = (file.weight - 0.1f) / 0.8f;
        int b = 0;
        // A weight of 0.3 gives v = 0.25 and bucket 10. Weights below 0.1 and NaN land in bucket
        // 0, as NaN must not reach the integer conversion; weights above 0.9 land in bucket 39.
        if (!std::isnan(v) && v >= 0.0f) b = std::clamp(static_cast<int>(std::min(1.0f, v) * 39.0f + 0.5f), 0, 39);
        ++counts[b];
    }

    CandidateSummary& summary = eventCandidateSummary;
    const int32_t largest = *std::max_element(counts, counts + kSummaryBuckets);
    // Bars are relative to the fullest bucket, which becomes 1, and stay 0 when nothing passed.
    for (int b = 0; b < kSummaryBuckets; ++b)
        summary.histogram[b] = largest > 0 ? static_cast<float>(counts[b]) / static_cast<float>(largest) : 0.0f;
    // Scales the sample back up, so the count is an estimate once the stride exceeds 1: 300
    // passing files at stride 5 are shown as 1500.
    summary.matchCount = static_cast<int32_t>(std::min<int64_t>(passing * static_cast<int64_t>(stride), INT32_MAX));
    summary.hasMatches = summary.matchCount > 0;
    summary.keywords = keywords;
    summary.libFilter = libFilter;
    summary.bus = bus;
    summary.fileTotal = total;
    // The summary now matches its inputs, so a waiting keyword change is dropped along with its
    // start time.
    summary.pendingKeywords.clear();
    summary.pendingSince = 0.0;
}
