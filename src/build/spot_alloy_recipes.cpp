/*
 * Turns one event into layers appended to the context's project, either as single hits (spot) or
 * as layers that each carry a main source and three morph sources (alloy). Both builders start
 * from the layers already pinned, rank the candidates, fit or offset a section of each chosen
 * file, record that section, then append the layer and publish the layer count. The record of
 * sections and the random seed live in the context and carry over from one layer to the next.
 * Adding, removing or reordering a random draw therefore changes the choices after it.
 */
#include "build/spot_alloy_recipes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "library/band_weights.h"
#include "build/build_pass.h"
#include "build/candidate_ranking.h"
#include "build/section_fit.h"
#include "build/single_event_builds.h"
#include "build/source_sections.h"
#include "build/wash_helpers.h"
#include "library/library_manager.h"
#include "library/search_query.h"
#include "library/ucs_categories.h"
#include "model/project.h"
#include "model/project_settings.h"
#include "audio/envelope_match.h"
#include "build/recipe_helpers.h"

namespace {

using namespace recipe;

// The Alloy settings of the project and the event's weight and intensity at 32 points of s..e.
void SetAlloyFields(Layer& l, const RecipeContext& ctx, float s, float e)
{
    const Event& ev = ctx.event;
    const Project& p = ctx.project;
    l.procMode = 3;
    l.alloyMorph = ev.alloyMorph;
    l.alloyAlgo = p.alloyAlgorithm;
    l.alloyTransferDepth = p.alloyTransferDepth;
    l.alloyAttackGraft = p.alloyAttackGraft;
    l.alloyMicroPitch = p.alloyMicroPitch;
    l.alloyFilterBands = p.alloyFilterBands;
    l.hasAlloyBandTables = 1;
    for (int k = 0; k < 32; ++k) {
        // The 32 points include both ends: with s 0.2 and e 0.5, point 0 reads 0.2 and point 31
        // reads 0.5. Both tables then span just the layer's own part of the event.
        const float x = Clamp01(s + (float)k / 31.0f * (e - s));
        l.alloyBandTable1[k] = CurveValueAt(ev, x);
        l.alloyBandTable2[k] = Clamp01(IntensityValueAt(ev, x));
    }
}

// Where in a source of `duration` a section of secLen best follows the target envelope.
float BestEnvelopeOffset(const LibraryFile& file, float secLen, const float target[16], uint32_t& seed)
{
    // Spare is how far the section's start can move inside the file. With 0.01 s or less there is
    // nothing to search, and the section starts at 0.
    float spare = file.duration - secLen;
    if (spare <= 0.01f) return 0.0f;
    const std::vector<float> envelope = SourceEnvelope(file.path, 20);
    // With no envelope to compare, the start is drawn at random. This is the one path here that
    // advances the seed.
    if (envelope.empty()) return PassRandom(seed) * spare;
    const float limit = std::min(300.0f, file.duration);
    // The envelope covers the first 300 s at most, so starts are limited to sections that end
    // within it. A 10 s section of a 400 s file has its spare cut from 390 to 290.
    if (file.duration > limit) spare = std::max(limit - secLen, 0.0f);
    // About ten starts for each second of spare, held to 10..50. A spare of 2 s gives 20 starts
    // about 0.105 s apart, while 290 s gives 50 starts about 5.9 s apart.
    const int m = std::clamp((int)(spare * 10.0f), 10, 50);
    float best = -1.0f, offset = 0.0f;
    for (int q = 0; q < m; ++q) {
        const float p = m > 1 ? (float)q * spare / (float)(m - 1) : 0.0f;
        float bins[16];
        EnvelopeBins(envelope, file.duration, p, secLen, bins, 16);
        const float similarity = EnvelopeSimilarity(bins, target, 16);
        // The strict comparison keeps the earliest start when several match equally well.
        if (similarity > best) {
            best = similarity;
            offset = p;
        }
    }
    return offset;
}

}  // namespace

//-----------------------------------------------------------------------------
// Spot
//-----------------------------------------------------------------------------

void BuildSpotLayers(RecipeContext& ctx)
{
    const Event& ev = ctx.event;
    const float peakScaled = PeakScaled(ev);
    const float syncWeight = CurveValueAt(ev, ctx.syncPos);
    const float spreadC = Clamp01(ev.spread);
    // The inner max keeps the upper bound at 1 or more, because clamp needs its bounds in order. A
    // layer target of 0 still gives a count of 1.
    const int count = std::clamp(LevelFromValue(peakScaled), 1, std::max(1, std::min(ctx.layerTarget, ctx.maxLayers)));
    // Pinned layers count towards the total. With exactLayers set, a single pinned layer is enough
    // to add nothing more, but the count is still published.
    if ((ev.exactLayers && ctx.pinLayers > 0) || ctx.pinLayers >= count) {
        PublishLayerCount(ctx.project);
        return;
    }
    ChosenSources chosen;
    std::copy(ctx.occupancy, ctx.occupancy + 5, chosen.occupancy);
    const std::vector<SearchTerm> noTerms;

    // Starting at the pinned count continues the track numbers after the pinned layers and gives
    // each new layer its own place in the weight spread below.
    for (int r = ctx.pinLayers; r < count; ++r) {
        float w = syncWeight;
        // Fans the layers out around the weight at the sync point, by up to a quarter either way.
        // With three layers, spread 1 and sync weight 0.5, they get 0.25, 0.5 and 0.75.
        if (count > 1 && spreadC > 0.01f)
            w = Clamp01(((float)r / (float)(count - 1) - 0.5f) * spreadC * 0.5f + syncWeight);
        Layer l;
        l.startTime = ctx.anchor;
        l.duration = ev.duration;
        l.weight = w;
        l.eventIdx = ctx.eventIndex;
        l.track = r;
        l.procMode = 2;
        // Without candidates, each ordinal still gets a layer with no source, so the planned
        // number of layers shows up as placeholders.
        if (ctx.candidates.empty()) {
            l.name = "[Sketch] Spot";
            l.auxFlag1 = 1;  // placeholder
            FinishAndAppend(ctx, l, true);
            continue;
        }

        // The ranking ladder: each attempt asks less of the sounds than the one before.
        const float wj = JitterValue(w, ev.pitchVariation, ctx.seed);
        std::vector<RankedCandidate> list;
        int attempt = 0;
        // Attempt 0 uses the jittered weight, attempt 1 tries 0.15 above it and then 0.15 below if
        // that finds nothing, and attempt 2 passes -1 as the weight. From attempt 3 on, the search
        // terms and the comparison with sources already chosen are dropped too, and so is the
        // reuse penalty. The first attempt to leave a non-empty list ends the ladder.
        for (; attempt < 6; ++attempt) {
            const auto rank = [&](float weight) {
                if (attempt <= 2)
                    RankCandidates(ctx.project, list, ctx.candidates, weight, ev.duration, 0, ctx.terms, 16, peakScaled,
                                   chosen.Bands(), chosen.MeanFeature(), chosen.chosen);
                else
                    RankCandidates(ctx.project, list, ctx.candidates, 0.5f, ev.duration, 0, noTerms,
                                   attempt == 5 ? 24 : 16, 0.5f, nullptr, -1.0f, 0);
                if (attempt == 4)
                    for (RankedCandidate& c : list)
                        for (const UsedSection& u : ctx.eventSections)
                            if (u.path == c.file->path && !(c.file->duration > 1.5f * u.sourceDuration)) c.score = 0.0f;
                if (attempt <= 2) ApplyReusePenalty(ctx, list);
                DropUnscored(list);
            };
            if (attempt == 0) rank(wj);
            if (attempt == 1) {
                rank(Clamp01(wj + 0.15f));
                if (list.empty()) rank(Clamp01(wj - 0.15f));
            }
            if (attempt == 2) rank(-1.0f);
            if (attempt >= 3) rank(0.5f);
            if (!list.empty()) break;
        }
        // Pinned files lose their score after the ladder has stopped, so they still count towards
        // ending it.
        if (!ctx.pinnedFiles.empty())
            for (RankedCandidate& c : list)
                if (std::find(ctx.pinnedFiles.begin(), ctx.pinnedFiles.end(), c.file->path) != ctx.pinnedFiles.end())
                    c.score = 0.0f;
        // The target weight is passed on only when the list was ranked near it, in attempts 0 and
        // 1. Later lists were ranked without it, so they get -1.
        const int pick = PickCandidate(list, ctx.seed, attempt <= 1 && !ev.weightAny ? wj : -1.0f, 0.05f);
        // The ordinal is skipped, not retried, so its track number stays unused.
        if (pick < 0) continue;  // nothing for this ordinal
        const LibraryFile& file = *list[pick].file;

        SetLayerSource(l, file);
        // Joined again for each layer, because each pass through the loop records another section.
        const std::vector<UsedSection> used = JoinUsedSections(ctx);
        SectionFit fit;
        FitLayerToSound(fit, file, ev.duration, ShapeType_Spot, ctx.seed, nullptr, 1.0f, 0.5f, &used, nullptr);
        l.sourceOffset = fit.sourceOffset;
        l.sourceDuration = fit.sourceDuration;
        l.audioSyncOffset = fit.syncOffset;
        l.transient = 1;  // a single hit
        // The placement decides the start, duration, source offset and fades, replacing the fitted
        // offset set above. The source duration and sync offset stay as fitted.
        const SectionPlacement p =
            PlaceHitSection(fit, ev.time, ctx.anchor, ev.duration, fit.sourceDuration, kSpotRecipeHitFades);
        l.startTime = p.start;
        l.duration = p.duration;
        l.sourceOffset = p.sourceOffset;
        l.fadeIn = p.fadeIn;
        l.fadeOut = p.fadeOut;
        ApplyPitchVariation(l, ev.pitchVariation, ctx.seed);

        RecordSection(ctx, file, fit.sourceOffset, fit.sourceDuration);
        // Added after its own ranking, so this file influences only the ordinals that follow,
        // through the bands and mean feature passed in attempts 0 to 2.
        chosen.Add(file);
        FinishAndAppend(ctx, l, true);
    }
    PublishLayerCount(ctx.project);
}

//-----------------------------------------------------------------------------
// Alloy
//-----------------------------------------------------------------------------

void BuildAlloyLayers(RecipeContext& ctx)
{
    const Event& ev = ctx.event;
    if (ctx.pinLayers >= ctx.layerTarget) {
        PublishLayerCount(ctx.project);
        return;
    }
    const float spreadC = Clamp01(ev.spread);
    const float peakScaled = PeakScaled(ev);
    float lo, hi;
    WeightCurveRange(ev, lo, hi);
    const float range = hi - lo;
    // The wider the weight curve ranges, the more layers share it: a range of 0.5 gives three, 0.2
    // gives two and 0.1 gives one.
    const int n = range >= 0.45f ? 3 : range >= 0.15f ? 2 : 1;
    const float duration = ev.duration;

    for (int k = 0; k < n; ++k) {
        // Several layers sit evenly from the lowest to the highest weight, and a single one sits
        // halfway. A curve from 0.2 to 0.8 gives centres 0.2, 0.5 and 0.8.
        const float centre = n == 1 ? (hi + lo) * 0.5f : (float)k / (float)(n - 1) * range + lo;
        Layer l;
        l.startTime = ctx.anchor;
        l.duration = duration;
        l.weight = centre;
        l.eventIdx = ctx.eventIndex;
        l.track = ctx.pinLayers + k;
        SetAlloyFields(l, ctx, 0.0f, 1.0f);
        if (ctx.candidates.empty()) {
            l.name = "[Sketch] Alloy";
            l.auxFlag1 = 1;  // placeholder
        } else {
            const float jitterSpan = std::min(range * 0.35f, spreadC * 0.6f);
            float roleWeight[4];
            for (int j = 0; j < 4; ++j) {
                const float r = PassRandom(ctx.seed);
                // The four roles fan out around the centre before the random shift. With range 0.6
                // and spread 0.5 the span is min(0.21, 0.3), so a centre of 0.5 gives 0.395,
                // 0.465, 0.535 and 0.605 when r is 0.5.
                roleWeight[j] = Clamp01(((float)j / 3.0f - 0.5f) * jitterSpan + centre + (r - 0.5f) * 0.15f);
            }
            float target[16];
            TargetEnvelope16(ev, centre, 0.0f, 1.0f, target);
            // Slot 0 is null because the first role fills the layer's own source fields. The
            // branch on j must keep it from being dereferenced.
            LayerSourceRef* morph[4] = {nullptr, &l.alloyMid, &l.alloyHigh, &l.alloyEnv};
            bool anyFound = false;
            std::string mainName, midName;
            for (int j = 0; j < 4; ++j) {
                const LibraryFile* file = RankAndPick(ctx, roleWeight[j], duration, 0.5f, nullptr, -1.0f, 0);
                // A role without a match leaves its slot as it was, and the other roles are still
                // tried.
                if (!file) continue;
                anyFound = true;
                const float secLen = std::min(file->duration, duration);
                const float offset = BestEnvelopeOffset(*file, secLen, target, ctx.seed);
                if (j == 0) {
                    SetLayerSource(l, *file);
                    l.sourceOffset = offset;
                    l.sourceDuration = secLen;
                    mainName = file->name;
                } else {
                    *morph[j] = {file->path, file->fileId, offset, secLen, file->name};
                    if (j == 1) midName = file->name;
                }
                RecordSection(ctx, *file, offset, secLen);
            }
            l.name = anyFound ? MakeUcsSoundName(ctx.terms, mainName, midName, k) : "(no match)";
            // Created after the loop, once the main source's path is set, and shared so that both
            // fades can use the same decoded stretch.
            SourceReader source(l.filepath);
            const float a = FadeInLength(source, l.sourceOffset, duration);
            const float b = FadeOutLength(source, l.sourceOffset, duration, duration * 0.3f);
            const float span = std::max(0.001f, duration);
            float fi = 0.0f, fo = 0.0f;
            IntensityCurveFades(ev, Clamp01((l.startTime - ctx.anchor) / span),
                                Clamp01((l.startTime + l.duration - ctx.anchor) / span), 0.05f, l.duration, fi, fo);
            l.fadeIn = std::max(2.0f * fi, a);
            l.fadeOut = std::max(2.0f * fo, b);
            const float sum = l.fadeIn + l.fadeOut;
            // Fades may take up at most 85 % of the layer, and both shrink by the same factor so
            // their ratio holds. For a 2 s layer with fades of 1.2 and 0.8 s the limit is 1.7 s,
            // giving 1.02 and 0.68 s.
            if (sum > 0.85f * l.duration && sum > 0.0f) {
                l.fadeIn *= 0.85f * l.duration / sum;
                l.fadeOut *= 0.85f * l.duration / sum;
            }
            l.sourceDuration = duration;
        }
        l.fmt = LayerFormatForEvent(ev, ChannelCountCached(l.filepath));
        ApplyIntensityEnvelope(ev, l);
        // Each layer is loudest where the weight curve passes its centre and gives way to the
        // others elsewhere. A distance of 0.5 gives a factor of 0.37, and the floor of 0.05
        // applies beyond about 0.87. This multiplies the gains, so it has to follow the intensity
        // envelope.
        if (n > 1)
            for (int p = 0; p < 256; ++p) {
                const float x = Clamp01(((float)p / 255.0f * l.duration + l.startTime - ctx.anchor) / std::max(0.001f, duration));
                const float d = centre - CurveValueAt(ev, x);
                l.intGain[p] *= std::max(0.05f, std::exp(-4.0f * d * d));
            }
        AppendBuiltLayer(ctx.project, std::move(l));
    }

    // Extra layers on the loudest moments.
    if (peakScaled > 0.15f && !ctx.candidates.empty()) {
        ChosenSources chosen;
        std::copy(ctx.occupancy, ctx.occupancy + 5, chosen.occupancy);
        // The weight range alone sets n, so it can exceed either limit. The max with 0 then leaves
        // no extra layers.
        const int extra = std::min(std::max(0, ctx.maxLayers - n), std::max(0, ctx.layerTarget - ctx.pinLayers - n));
        for (int m = 0; m < extra; ++m) {
            // Thresholds rise evenly from 0.08: three extras at a peak of 0.8 get 0.08, 0.42 and
            // 0.76. At a low peak the last one can pass the peak, as 0.42 does for 0.4, and the
            // loop ends there.
            const float threshold = (float)m / (float)std::max(1, extra - 1) * peakScaled * 0.85f + 0.08f;
            if (threshold > peakScaled) break;
            float s, e;
            if (!IntensitySpan(ev, threshold, s, e)) continue;
            // Capping the start at 0.95 leaves room for the minimum length of 0.05, so the bounds
            // of the next clamp stay in order.
            const float s2 = std::clamp(s + (PassRandom(ctx.seed) - 0.5f) * 0.06f, 0.0f, 0.95f);
            const float e2 = std::clamp(e + (PassRandom(ctx.seed) - 0.5f) * 0.06f, s2 + 0.05f, 1.0f);
            const float start = ctx.anchor + duration * s2;
            const float len = (e2 - s2) * duration;
            if (len < 0.1f) continue;
            const float mid = (s2 + e2) * 0.5f;
            const float w = Clamp01(CurveValueAt(ev, mid) + (PassRandom(ctx.seed) - 0.5f) * spreadC * 0.4f);
            const float intensity = IntensityValueAt(ev, mid);
            const LibraryFile* file =
                RankAndPick(ctx, w, len, intensity, chosen.Bands(), chosen.MeanFeature(), chosen.chosen);
            if (!file) continue;

            Layer l;
            l.weight = w;
            l.eventIdx = ctx.eventIndex;
            l.track = ctx.pinLayers + n + m;
            SetAlloyFields(l, ctx, s2, e2);
            float target[16];
            TargetEnvelope16(ev, w, s2, e2, target);
            const std::vector<UsedSection> used = JoinUsedSections(ctx);
            SectionFit fit;
            FitLayerToSound(fit, *file, len, ev.shape, ctx.seed, ev.intensity, ev.intensityScale, ctx.syncPos, &used,
                            target);
            SetLayerSource(l, *file);
            l.name = MakeUcsSoundName(ctx.terms, file->name, "", m + 1);
            l.sourceOffset = fit.sourceOffset;
            l.sourceDuration = len;
            l.audioSyncOffset = fit.syncOffset;
            if (ev.shape == ShapeType_Spot || ev.shape == ShapeType_Bloom) {
                // This is where the section would have to start for its sync point to land on the
                // event's time. With event time 1.0, sync offset 1.3, anchor 0, length 2 and
                // duration 3, that is -0.3. The layer then starts at 0, skips 0.3 s of the source
                // and lasts 1.7 s.
                const float srcStart = ev.time - fit.syncOffset;
                l.startTime = std::max(ctx.anchor, srcStart);
                const float end = std::min(ctx.anchor + duration, srcStart + len);
                l.duration = std::max(end - l.startTime, 0.1f);
                if (l.startTime - srcStart > 0.0f) l.sourceOffset += l.startTime - srcStart;
            } else {
                // Other shapes have no single moment to hit, so the layer simply fills its
                // jittered span.
                l.startTime = start;
                l.duration = len;
            }
            const float q = TextureScore(*file);
            float fi = 0.0f, fo = 0.0f, ai = 0.0f, ao = 0.0f;
            IntensityCurveFades(ev, s2, e2, threshold, l.duration, fi, fo);
            // A higher texture score lengthens the curve fades, from 2 times at score 0 to 3.5
            // times at 1. The cap below grows with it, from 80 % to 92 % of the layer.
            fi *= q * 1.5f + 2.0f;
            fo *= q * 1.5f + 2.0f;
            WeightCurveFades(ev, ctx.anchor, *file, w, l.startTime, l.duration, ai, ao);
            l.fadeIn = std::max({ai, fi, fit.fadeIn});
            l.fadeOut = std::max({ao, fo, fit.fadeOut});
            const float cap = (q * 0.12f + 0.8f) * l.duration;
            const float sum = l.fadeIn + l.fadeOut;
            if (sum > cap && sum > 0.0f) {
                l.fadeIn *= cap / sum;
                l.fadeOut *= cap / sum;
            }
            l.auxFactor = q;
            // Recorded after the offset has been moved past any part cut off at the anchor.
            RecordSection(ctx, *file, l.sourceOffset, len);
            chosen.Add(*file);

            // Three morph sources near the layer's weight.
            LayerSourceRef* morph[3] = {&l.alloyMid, &l.alloyHigh, &l.alloyEnv};
            for (LayerSourceRef* ref : morph) {
                const float wm = Clamp01(w + (PassRandom(ctx.seed) - 0.5f) * spreadC * 0.5f);
                std::vector<RankedCandidate> list;
                RankCandidates(ctx.project, list, ctx.candidates, wm, len, ev.shape, ctx.terms, 16, 0.5f, nullptr, -1.0f,
                               0);
                ApplyReusePenalty(ctx, list);
                DropUnscored(list);
                if (list.empty()) continue;
                std::stable_sort(list.begin(), list.end(), RanksHigher);
                // Called only to advance the seed, whose upper bits then pick among the best
                // three. The list is known not to be empty here, so the modulus is at least 1.
                PassRandom(ctx.seed);
                const size_t index = (ctx.seed >> 16) % std::min<size_t>(3, list.size());
                const LibraryFile& source = *list[index].file;
                const float sectionLength = std::min(len, source.duration);
                const float spare = source.duration - sectionLength;
                // Morph sources of the extra layers start at a random point, without the envelope
                // search used for the base layers.
                const float offset = spare > 0.01f ? PassRandom(ctx.seed) * spare : 0.0f;
                *ref = {source.path, source.fileId, offset, sectionLength, source.name};
                RecordSection(ctx, source, offset, sectionLength);
            }
            FinishAndAppend(ctx, l, false);
        }
    }
    PublishLayerCount(ctx.project);
}
