/*
 * Turns one event into layers in two ways: scattered short grains whose number follows the
 * intensity curve, or a stack of layers that each span the part of the event above a loudness
 * threshold. For each layer, both rank and pick a file, fit a stretch of it with
 * `FitLayerToSound`, then record that stretch in the context so that later picks and fits are
 * steered off it. The draws come from ctx.seed in sequence, so adding, dropping or reordering one
 * shifts the later choices of the pass. A layer without candidates or a match is still appended,
 * under a placeholder name.
 */
#include "build/scatter_generic_recipes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "build/recipe_helpers.h"
#include "build/section_fit.h"
#include "model/project.h"

using namespace recipe;

void BuildScatterLayers(RecipeContext& ctx)
{
    const Event& ev = ctx.event;
    // Negated so that a NaN duration ends here too.
    if (!(ev.duration > 0.0f)) {
        PublishLayerCount(ctx.project);
        return;
    }
    // Slots of about 60 ms: a 1 s event gets 16 slots of 0.0625 s. Events shorter than 60 ms keep
    // one slot, so the division below is never by zero.
    const int slots = std::max(1, (int)(ev.duration / 0.06f));
    const float slotLen = ev.duration / (float)slots;
    const float grainLen = std::clamp(ev.duration * 0.08f, 0.05f, 0.4f);
    const int maxGrains = 12 * ctx.maxLayers;
    const float spreadC = Clamp01(ev.spread);
    ChosenSources chosen;  // grains neither avoid nor fill bands
    int grains = 0, grainIndex = 0;

    for (int k = 0; k < slots && grains < maxGrains; ++k) {
        const float x = ((float)k + 0.5f) / (float)slots;
        const float I = IntensityValueAt(ev, x);
        // Grains wanted in this slot, 30 per second at intensity 1. With slotLen 0.0625 that is
        // 1.875: one grain, and a second when the draw is below 0.875. Intensity 0.25 gives 0.23,
        // so roughly one such slot in four gets a grain.
        const float expected = std::pow(std::max(I, 0.0f), 1.5f) * 30.0f * slotLen;
        const float whole = std::floor(expected);
        const float r = PassRandom(ctx.seed);
        int n = expected - whole > r ? (int)whole + 1 : (int)whole;
        n = std::min(n, ctx.maxLayers);
        for (int g = 0; g < n && grains < maxGrains; ++g) {
            const float pos = std::clamp(x + (PassRandom(ctx.seed) - 0.5f) * slotLen / ev.duration, 0.0f, 0.98f);
            const float w = Clamp01(CurveValueAt(ev, pos) + (PassRandom(ctx.seed) - 0.5f) * spreadC * 0.6f);
            // Louder moments get shorter grains. With grainLen 0.08 and intensity 1 the draw spans
            // 0.036 to 0.108 s, and the low end is raised to 0.04.
            const float grainDur =
                std::clamp((1.0f - 0.25f * I) * (PassRandom(ctx.seed) * 1.2f + 0.6f) * grainLen, 0.04f, 0.6f);
            Layer l;
            l.startTime = ctx.anchor + ev.duration * pos;
            l.duration = grainDur;
            l.weight = w;
            l.eventIdx = ctx.eventIndex;
            // Tracks are reused in turn. A maxLayers of 0 makes maxGrains 0, so this modulo is not
            // reached then.
            l.track = grainIndex++ % ctx.maxLayers;
            l.procMode = 2;
            l.layerGain = 0.4f + 0.6f * I;
            l.fadeIn = 0.005f;
            l.fadeOut = std::clamp(grainDur * 0.4f, 0.01f, 0.1f);
            if (ctx.candidates.empty()) {
                l.name = "[Sketch] Scatter";
                l.auxFlag1 = 1;  // placeholder
            } else {
                // The jittered weight only steers the ranking; l.weight keeps w.
                const float wj = JitterValue(w, ev.pitchVariation, ctx.seed);
                const LibraryFile* file =
                    RankAndPick(ctx, wj, grainDur, I, nullptr, chosen.MeanFeature(), chosen.chosen);
                if (!file) {
                    l.name = "(no match)";
                } else {
                    SetLayerSource(l, *file);
                    const std::vector<UsedSection> used = JoinUsedSections(ctx);
                    SectionFit fit;
                    FitLayerToSound(fit, *file, grainDur, ev.shape, ctx.seed, ev.intensity, ev.intensityScale, 0.5f,
                                    &used, nullptr);
                    l.sourceOffset = fit.sourceOffset;
                    l.sourceDuration = fit.sourceDuration;
                    l.audioSyncOffset = fit.syncOffset;
                    // Has to follow the source fields above, because it moves the stretch they
                    // describe.
                    ApplyPitchVariation(l, ev.pitchVariation, ctx.seed);
                    float usable = l.sourceDuration;
                    // Pitching up uses the source faster: at +12 semitones a 0.2 s stretch lasts
                    // 0.1 s. The layer may outlast the grain length by up to 15 %, but not this
                    // limit.
                    if (std::fabs(l.pitchVarShift) > 0.01f) usable /= std::exp2(l.pitchVarShift / 12.0f);
                    l.duration = std::min(grainDur + std::min(grainDur * 0.15f, 0.08f), usable);
                    RecordSection(ctx, *file, fit.sourceOffset, fit.sourceDuration);
                    chosen.AddFeature(*file);
                }
            }
            l.hasIntGain = 0;  // a grain's level is its layerGain
            FinishAndAppend(ctx, l, false);
            grains += 1;
        }
    }
    PublishLayerCount(ctx.project);
}

// Works from the lowest threshold to the highest, so early layers are long and later ones close in
// on the loudest part. A silent event stops at the first threshold and gets no layers.
void BuildGenericLayers(RecipeContext& ctx)
{
    const Event& ev = ctx.event;
    const float peakScaled = PeakScaled(ev);
    const float spreadC = Clamp01(ev.spread);
    const int count = std::max(1, std::min(ctx.layerTarget, ctx.maxLayers));
    ChosenSources chosen;
    std::copy(ctx.occupancy, ctx.occupancy + 5, chosen.occupancy);

    for (int m = 0; m < count; ++m) {
        // With 4 layers and a peak of 1 the thresholds are 0.05, 0.34, 0.64 and 0.93. They rise
        // with m, so once one exceeds the peak the rest would too.
        const float threshold = (float)m / (float)std::max(1, count - 1) * peakScaled * 0.88f + 0.05f;
        if (threshold > peakScaled) break;
        float s, e;
        if (!IntensitySpan(ev, threshold, s, e)) continue;
        // Stopping s2 at 0.95 keeps the lower bound s2 + 0.05 of the next clamp from passing its
        // upper bound of 1.
        const float s2 = std::clamp(s + (PassRandom(ctx.seed) - 0.5f) * 0.05f, 0.0f, 0.95f);
        const float e2 = std::clamp(e + (PassRandom(ctx.seed) - 0.5f) * 0.05f, s2 + 0.05f, 1.0f);
        const float len = (e2 - s2) * ev.duration;
        if (len < 0.06f) continue;
        const float mid = (s2 + e2) / 2.0f;
        const float I = IntensityValueAt(ev, mid);
        float w = CurveValueAt(ev, mid);
        // Fans the weights out around the curve: 4 layers at full spread are shifted by -0.25,
        // -0.125, 0 and +0.125.
        if (count > 1) w = Clamp01(((float)m / (float)count - 0.5f) * spreadC * 0.5f + w);

        Layer l;
        l.startTime = ctx.anchor + ev.duration * s2;
        l.duration = len;
        l.weight = w;
        l.eventIdx = ctx.eventIndex;
        l.track = m;
        l.procMode = 2;
        if (ctx.candidates.empty()) {
            l.name = "[Sketch] Layer";
            l.auxFlag1 = 1;  // placeholder
        } else if (const LibraryFile* file =
                       RankAndPick(ctx, w, len, I, chosen.Bands(), chosen.MeanFeature(), chosen.chosen)) {
            SetLayerSource(l, *file);
            const std::vector<UsedSection> used = JoinUsedSections(ctx);
            SectionFit fit;
            FitLayerToSound(fit, *file, len, ev.shape, ctx.seed, ev.intensity, ev.intensityScale, 0.5f, &used,
                            nullptr);
            l.sourceOffset = fit.sourceOffset;
            l.sourceDuration = fit.sourceDuration;
            // The layer starts at its span instead of lining up a peak, so the fit's sync point
            // and fades are not used.
            l.audioSyncOffset = 0.0f;
            IntensityCurveFades(ev, s2, e2, threshold, len, l.fadeIn, l.fadeOut);
            l.duration = std::min(len, fit.sourceDuration);
            RecordSection(ctx, *file, fit.sourceOffset, fit.sourceDuration);
            chosen.Add(*file);
        } else {
            l.name = "(no match)";
        }
        FinishAndAppend(ctx, l, true);
    }
    PublishLayerCount(ctx.project);
}
