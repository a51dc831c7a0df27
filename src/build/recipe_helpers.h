#pragma once
// Small pieces every shape recipe repeats: the running record of the sources an event has chosen,
// the ranking with the reuse penalty and the roulette pick, and the last steps of a new layer.

#include <algorithm>
#include <cmath>
#include <vector>

#include "library/band_weights.h"
#include "build/build_pass.h"
#include "build/candidate_ranking.h"
#include "build/single_event_builds.h"
#include "build/wash_helpers.h"
#include "library/library_manager.h"
#include "model/event.h"
#include "model/layer.h"

namespace recipe {

inline float Clamp01(float v)
{
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

// The largest point of the intensity curve times intensityScale, at least 0.
inline float PeakScaled(const Event& ev)
{
    float peak = 0.0f;
    for (float v : ev.intensity) peak = std::max(peak, v * ev.intensityScale);
    return std::isnan(peak) ? 0.0f : peak;
}

// The sources an event has chosen so far: what the ranking steers away from and toward.
struct ChosenSources {
    float occupancy[5] = {};
    float featureSum = 0.0f;
    int chosen = 0;

    const float* Bands() const
    {
        for (float v : occupancy)
            if (v > 0.01f) return occupancy;
        return nullptr;
    }
    float MeanFeature() const { return chosen > 0 ? featureSum / (float)chosen : -1.0f; }
    void AddFeature(const LibraryFile& file)
    {
        featureSum += SoundFeatureScore(file);
        chosen += 1;
    }
    void Add(const LibraryFile& file)
    {
        for (int b = 0; b < 5; ++b) occupancy[b] += file.bands[b];
        AddFeature(file);
    }
};

inline void ApplyReusePenalty(const RecipeContext& ctx, std::vector<RankedCandidate>& list)
{
    for (RankedCandidate& c : list)
        c.score *= ReusePenalty(c.file->path, ctx.eventSections, ctx.passSections, ctx.anchor, c.file->multiMonoGroup);
}

inline void DropUnscored(std::vector<RankedCandidate>& list)
{
    list.erase(std::remove_if(list.begin(), list.end(), [](const RankedCandidate& c) { return !(c.score > 0.0f); }),
               list.end());
}

inline void RecordSection(RecipeContext& ctx, const LibraryFile& file, float offset, float length)
{
    const UsedSection used{file.path, offset, length, ctx.anchor, file.multiMonoGroup};
    ctx.eventSections.push_back(used);
    ctx.passSections.push_back(used);
}

// A ranking of the candidates with the penalty for reuse, scores of 0 or less dropped, and the
// roulette pick; null when nothing is left.
inline const LibraryFile* RankAndPick(RecipeContext& ctx, float weight, float duration, float intensity,
                                      const float* bands, float meanFeature, int chosen)
{
    std::vector<RankedCandidate> list;
    RankCandidates(ctx.project, list, ctx.candidates, weight, duration, ctx.event.shape, ctx.terms, 16, intensity,
                   bands, meanFeature, chosen);
    ApplyReusePenalty(ctx, list);
    const int pick = PickCandidate(list, ctx.seed);
    return pick < 0 ? nullptr : list[pick].file;
}

// The layer's output format, optionally its intensity envelope, then the append.
inline void FinishAndAppend(RecipeContext& ctx, Layer& l, bool envelope)
{
    l.fmt = LayerFormatForEvent(ctx.event, ChannelCountCached(l.filepath));
    if (envelope) ApplyIntensityEnvelope(ctx.event, l);
    AppendBuiltLayer(ctx.project, std::move(l));
}

// The smallest and largest of the event's weight curve over 256 points.
inline void WeightCurveRange(const Event& ev, float& lo, float& hi)
{
    lo = 1.0f;
    hi = 0.0f;
    for (int k = 0; k < 256; ++k) {
        const float v = CurveValueAt(ev, (float)k / 255.0f);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
}

// Where the scaled intensity first and last reaches threshold: s = first point / 256 and e = (last
// point + 1) / 256. False when it never does.
inline bool IntensitySpan(const Event& ev, float threshold, float& s, float& e)
{
    int first = -1, last = -1;
    for (int k = 0; k < 256; ++k)
        if (ev.intensity[k] * ev.intensityScale >= threshold) {
            if (first < 0) first = k;
            last = k;
        }
    if (first < 0) return false;
    s = (float)first / 256.0f;
    e = (float)(last + 1) / 256.0f;
    return true;
}

}  // namespace recipe
