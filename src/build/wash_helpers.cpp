/*
 * Turns an event's weight curve into runs around a few centres, finds library sources for those
 * centres and computes the gain curves of the layers built from them. SegmentByWeightCentres first
 * assigns points to centres and then folds weak runs into the neighbour that RunMergeTarget names.
 * PickWashSource and AddWashPool work as a pair on one WashState: the pick leaves its stage there
 * for the pool, and the pool adds its file to the sums and used sections that later picks read.
 * The envelope functions write into the layer in place and need its start and duration to be
 * final.
 */
#include "build/wash_helpers.h"

#include <algorithm>
#include <cmath>

#include "library/band_weights.h"
#include "build/candidate_ranking.h"
#include "library/library_manager.h"
#include "library/search_query.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/project.h"

namespace {

float Clamp01(float v)
{
    // std::clamp would hand a NaN through, because its comparisons with NaN are false.
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

int RunLength(const WeightRun& r) { return r.end - r.first; }

// A length in seconds as a number of points, at least 1.
int PointLimit(float seconds, float pointStep, int n)
{
    // Written as a negation so that a NaN step also ends here.
    if (!(pointStep > 0.0f)) return 1;
    const double points = std::ceil((double)seconds / (double)pointStep);
    if (!(points >= 1.0)) return 1;
    // The cap of n + 1 lies above any possible run length, so a limit longer than the curve makes
    // every run count as short. Otherwise the count rounds up: 0.25 s at 0.1 s a point gives 3
    // points.
    return (int)std::min(points, (double)std::max(n, 1) + 1.0);
}

// The event weight a file weight descriptor stands for.
float EventScaleWeight(float fileWeight) { return Clamp01((fileWeight - 0.1f) / 0.8f); }

// The curve (256 points) at x in 0..1, as the builders sample it: index clamped to 0..254, x not
// clamped beyond what the caller did.
float SampleCurve(const float* curve, float p, int j) { return curve[j] + (curve[j + 1] - curve[j]) * (p - (float)j); }

}  // namespace

//-----------------------------------------------------------------------------
// Runs of weight centres
//-----------------------------------------------------------------------------

int NearestValueIndex(const std::vector<float>& values, float x)
{
    if (values.size() < 2) return 0;
    int best = 0;
    for (int i = 1; i < (int)values.size(); ++i)
        if (std::fabs(values[i] - x) < std::fabs(values[best] - x)) best = i;
    return best;
}

float RunMeanValue(const float* w, const WeightRun& run)
{
    if (run.end <= run.first) return 0.5f;
    double sum = 0.0;
    for (int p = run.first; p < run.end; ++p) sum += w[p];
    return (float)(sum / (double)(run.end - run.first));
}

int RunMergeTarget(const std::vector<WeightRun>& runs, const float* w, const std::vector<float>& centres, int j)
{
    // Needs at least two runs, since the first run answers 1 without looking.
    if (j == 0) return 1;
    if (j == (int)runs.size() - 1) return j - 1;
    // The neighbours are compared with the run's actual mean, not with its assigned centre, which
    // may lie some way off.
    const float m = RunMeanValue(w, runs[j]);
    const float next = centres[runs[j + 1].centre];
    const float prev = centres[runs[j - 1].centre];
    return std::fabs(next - m) >= std::fabs(prev - m) ? j - 1 : j + 1;
}

std::vector<WeightRun> SegmentByWeightCentres(int n, const float* g, float gate, const float* w, float minRun,
                                              float pointStep, float minSeg, float margin,
                                              const std::vector<float>& centres)
{
    std::vector<WeightRun> runs;
    if (n <= 0 || centres.empty()) return runs;
    // The starting centre comes from the first point with an open gate, so a quiet lead-in joins
    // the first audible run instead of opening one of its own.
    int p0 = n - 1;
    for (int p = 0; p + 1 < n; ++p)
        if (g[p] >= gate) {
            p0 = p;
            break;
        }
    int current = NearestValueIndex(centres, w[p0]);
    for (int p = 0; p < n; ++p) {
        if (g[p] >= gate) {
            const int b = NearestValueIndex(centres, w[p]);
            // The 0.05 keeps a curve that hovers between two centres from flipping. With centres
            // 0.2 and 0.6, leaving 0.2 takes a weight above 0.425, not just above 0.4. Points with
            // a closed gate keep the current centre.
            if (b != current && std::fabs(w[p] - centres[b]) + 0.05f < std::fabs(w[p] - centres[current])) current = b;
        }
        if (!runs.empty() && runs.back().centre == current)
            runs.back().end = p + 1;
        else
            runs.push_back({current, p, p + 1});
    }

    const int longLimit = PointLimit(minRun, pointStep, n);
    const int shortLimit = PointLimit(minSeg, pointStep, n);
    const auto c = [&](int j) { return centres[runs[j].centre]; };
    // Each round removes at least one run and measures the rest anew, because a merge changes
    // lengths, means and neighbours.
    while (runs.size() >= 2) {
        int chosen = -1;
        for (int j = 0; j < (int)runs.size(); ++j) {
            const int len = RunLength(runs[j]);
            if (len >= longLimit) continue;
            bool candidate = len < shortLimit;
            const bool inner = j > 0 && j + 1 < (int)runs.size();
            // The product is negative when the neighbours' centres lie on opposite sides: for 0.2,
            // 0.5, 0.8 it is 0.3 times -0.3, so the middle run is only passed through.
            if (!candidate && inner && (c(j + 1) - c(j)) * (c(j - 1) - c(j)) < 0.0f) candidate = true;  // a stair step
            const int target = RunMergeTarget(runs, w, centres, j);
            if (!candidate && std::fabs(c(target) - RunMeanValue(w, runs[j])) <= margin) candidate = true;
            if (!candidate) {
                // A run that never gets three quarters of the way from its neighbour's centre to its own.
                const float delta = c(j) - c(target);
                if (std::fabs(delta) >= 0.001f) {
                    float reach = 0.0f;
                    // The signed delta makes this work for rises and falls. With the neighbour at
                    // 0.2, the own centre at 0.6 and a highest weight of 0.45, the reach is 0.25 /
                    // 0.4 = 0.625 and the run is merged.
                    for (int p = runs[j].first; p < runs[j].end; ++p) reach = std::max(reach, (w[p] - c(target)) / delta);
                    candidate = reach < 0.75f;
                }
            }
            // The shortest candidate goes first, the earlier one on ties, so longer runs can still
            // gain from the merge.
            if (candidate && (chosen < 0 || len < RunLength(runs[chosen]))) chosen = j;
        }
        if (chosen < 0) break;
        const int into = RunMergeTarget(runs, w, centres, chosen);
        if (into < chosen)
            runs[into].end = runs[chosen].end;
        else
            runs[into].first = runs[chosen].first;
        runs.erase(runs.begin() + chosen);
        // Removing the middle of A B A leaves two runs of A side by side; joining them keeps
        // neighbouring runs on different centres.
        for (int j = (int)runs.size() - 1; j > 0; --j)
            if (runs[j].centre == runs[j - 1].centre) {
                runs[j - 1].end = runs[j].end;
                runs.erase(runs.begin() + j);
            }
    }
    return runs;
}

//-----------------------------------------------------------------------------
// Wash pools
//-----------------------------------------------------------------------------

const LibraryFile* PickWashSource(WashState& state, float t, float d, float intensity, int lastStage, int* stageOut)
{
    // Each stage ranks the candidates, filters and rescores them, and draws one from what is left;
    // an empty list or a failed draw moves on to the next stage.
    const Event& event = *state.event;
    uint32_t& seed = *state.seed;
    t = JitterValue(t, event.pitchVariation, seed);

    bool anyOccupied = false;
    for (float v : state.occupancy) anyOccupied = anyOccupied || v > 0.01f;
    const float* occupied = anyOccupied ? state.occupancy : nullptr;
    // The mean feature score of the pools so far; -1 stands for no target while there is none.
    const float featureTarget = state.poolCount > 0 ? state.featureSum / (float)state.poolCount : -1.0f;
    const int layerCount = state.poolCount;
    const std::vector<SearchTerm> noTerms;
    const std::vector<SearchTerm>& terms = state.terms ? *state.terms : noTerms;

    struct Stage {
        float weight;
        bool eventTerms;
        int maxCount;
        bool neutral;  // intensity 0.5, no bands, no feature target, no layer count
        bool toleranceFilter;
        bool penalty;
        bool noNarrow;
    };
    // The stages loosen step by step: the wanted weight with the event's terms, a shifted weight,
    // the wanted weight without terms, the terms at any weight, a middle weight with neutral
    // settings, and at last any weight without terms.
    const Stage stages[6] = {
        {t, true, 16, false, true, true, false},
        {Clamp01(t + 0.15f), true, 16, false, true, true, false},
        {t, false, 16, false, false, true, false},
        {-1.0f, true, 16, false, false, true, true},
        {0.5f, false, 16, true, false, false, false},
        {-1.0f, false, 24, true, false, false, true},
    };

    std::vector<RankedCandidate> list;
    const auto rank = [&](const Stage& s, float weight) {
        RankCandidates(*state.project, list, *state.candidates, weight, d, event.shape, s.eventTerms ? terms : noTerms,
                       s.maxCount, s.neutral ? 0.5f : intensity, s.neutral ? nullptr : occupied,
                       s.neutral ? -1.0f : featureTarget, s.neutral ? 0 : layerCount);
        std::vector<RankedCandidate> kept;
        kept.reserve(list.size());
        for (RankedCandidate& c : list) {
            // The distance is measured from t even when a shifted weight was ranked; a negative t
            // means any weight and skips the test.
            if (s.toleranceFilter && t >= 0.0f && std::fabs(EventScaleWeight(c.file->weight) - t) > state.weightTolerance)
                continue;
            if (s.penalty)
                c.score *= ReusePenalty(c.file->path, *state.eventSections, *state.passSections, state.anchor,
                                        c.file->multiMonoGroup);
            // A reuse penalty that brings the score to zero removes the file from this stage.
            if (c.score > 0.0f) kept.push_back(c);
        }
        list.swap(kept);
    };

    lastStage = std::clamp(lastStage, 0, 5);
    for (int k = 0; k <= lastStage; ++k) {
        const Stage& s = stages[k];
        rank(s, s.weight);
        // Stage 1 looks above the weight first and below only if that left nothing: for t = 0.5 it
        // ranks at 0.65, then at 0.35.
        if (k == 1 && list.empty()) rank(s, Clamp01(t - 0.15f));
        if (list.empty()) continue;
        const int pick = PickCandidate(list, seed, s.noNarrow || event.weightAny ? -1.0f : t, 0.05f);
        if (pick < 0) continue;
        if (stageOut) *stageOut = k;
        state.lastPickStage = k;
        return list[pick].file;
    }
    return nullptr;
}

int AddWashPool(WashState& state, int centre, const LibraryFile* file)
{
    if (!file) return -1;
    if (centre >= (int)state.centrePools.size()) state.centrePools.resize(centre + 1);
    // Taken after the resize, which may move the inner lists.
    std::vector<int>& list = state.centrePools[centre];
    // A file has one pool however many centres it serves. The existing pool keeps its first
    // centre, weight and stage, and its file is not added to the sums again.
    for (int k = 0; k < (int)state.pools.size(); ++k)
        if (state.pools[k].file == file) {
            if (std::find(list.begin(), list.end(), k) == list.end()) list.push_back(k);
            return k;
        }
    WashPool pool;
    pool.file = file;
    // When any weight is accepted the file's weight says nothing about the wish, so the pool takes
    // the centre's value.
    pool.weight = state.event && state.event->weightAny && centre < (int)state.centres.size()
                      ? state.centres[centre]
                      : EventScaleWeight(file->weight);
    pool.centre = centre;
    pool.stage = state.lastPickStage;
    state.pools.push_back(pool);
    const int index = (int)state.pools.size() - 1;
    list.push_back(index);
    // Entered with zero offset and length, before a section is fitted, so that the reuse penalty
    // of the next pick already gets this file.
    if (state.eventSections) state.eventSections->push_back({file->path, 0.0f, 0.0f, state.anchor, file->multiMonoGroup});
    for (int b = 0; b < 5; ++b) state.bandSums[b] += file->bands[b];
    state.featureSum += SoundFeatureScore(*file);
    state.poolCount += 1;
    return index;
}

//-----------------------------------------------------------------------------
// Layer envelopes and occupancy
//-----------------------------------------------------------------------------

void LayerBandOccupancy(const Project& project, float s, float e, int32_t eventIndex, float out[5])
{
    for (int b = 0; b < 5; ++b) out[b] = 0.0f;
    // The floor avoids a division by zero for an empty window.
    const float span = std::max(0.01f, e - s);
    for (const Layer& l : project.layers) {
        if (l.eventIdx == eventIndex || l.muted) continue;
        const float end = l.startTime + l.duration;
        if (!(l.startTime < e && end > s)) continue;
        // A layer that covers half the window at full volume and gain adds half of its band
        // weights; overlapping layers add up, so the sums can pass 1.
        const float f = (std::min(end, e) - std::max(l.startTime, s)) / span * l.userVolume * l.layerGain;
        float bands[5];
        BandWeightsFromPosition(l.weight, bands);
        for (int b = 0; b < 5; ++b) out[b] += f * bands[b];
    }
}

void FillIntensityGains(const Event& event, Layer& layer)
{
    const float anchor = event.time - event.syncOffset;
    const float span = std::max(event.duration, 0.001f);
    layer.hasIntGain = 1;
    for (int k = 0; k < 256; ++k) {
        // Converts the layer's point into a fraction of the event. A 2 s layer starting 1 s after
        // the anchor of a 4 s event reads the curve from 0.25 to 0.75.
        const float x = (((float)k / 255.0f) * layer.duration + (layer.startTime - anchor)) / span;
        float p = 0.0f;
        int j = 0;
        if (!std::isnan(x) && x >= 0.0f) {
            p = std::min(x, 1.0f) * 255.0f;
            // Stopping at 254 keeps j + 1 inside the curve; at the event's end p is 255 and the
            // interpolation gives exactly the last point.
            j = std::clamp((int)p, 0, 254);
        }
        float v = SampleCurve(event.intensity, p, j) * event.intensityScale;
        if (event.hasTraceGain) v *= SampleCurve(event.traceGain, p, j);
        layer.intGain[k] = Clamp01(v);
    }
}

void ApplyIntensityEnvelope(const Event& event, Layer& layer)
{
    FillIntensityGains(event, layer);
    SmoothGainCurve(layer.intGain, 256, layer.duration);
}

void SmoothGainCurve(float* c, int n, float amount)
{
    if (n < 3 || !(amount > 0.0f)) return;
    // With amount as the curve's length in seconds, the smoothing time is a quarter second
    // whatever the length, until the floor of 0.01 takes over for 256 points below about 0.64 s.
    float a = 1.0f - std::exp(-4.0f * amount / (float)(n - 1));
    a = std::isnan(a) ? 0.01f : std::clamp(a, 0.01f, 1.0f);
    float y = c[0];
    for (int i = 0; i < n; ++i) {
        y += (c[i] - y) * a;
        c[i] = y;
    }
    const std::vector<float> f(c, c + n);
    y = f[n - 1];
    for (int i = n - 1; i >= 0; --i) {
        y += (f[i] - y) * a;
        // The mean of the forward pass and a backward pass over it offsets part of the delay that
        // the forward pass alone would leave.
        c[i] = (f[i] + y) * 0.5f;
    }
}

bool LayerToReplace(const Project& project, bool rangeOn, float rangeStart, float rangeEnd, const Layer& layer)
{
    if (layer.eventIdx < 0 || layer.eventIdx >= (int32_t)project.events.size()) return false;
    const Event& event = project.events[layer.eventIdx];
    if (event.locked) return false;
    if (!rangeOn) return true;
    // Both comparisons are strict, so an event that only touches the range keeps its layers.
    return rangeStart < event.time + event.duration && event.time < rangeEnd;
}
