/*
 * Builds the looping layers of a Fill event. The event's weight range, or 0..1 when a small
 * filtered set serves as a palette, is split into evenly spaced centres, and each centre gets one
 * layer with a file and a 128-point gain curve. A file that is taken goes into the chosen sources
 * and the recorded sections, so the ranking for the next centre depends on the picks before it.
 */
#include "build/fill_recipe.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "build/recipe_helpers.h"
#include "model/project.h"

using namespace recipe;

namespace {

// Roulette among the first eight entries from the project's fill-pick counter, the clock and a
// value of this call, so that two Fill layers of one pass rarely draw alike; the pass generator is
// left alone.
int FillPick(Project& project, const std::vector<RankedCandidate>& list, uint32_t callValue)
{
    // Expects the list sorted best first. With scores 50, 30 and 20, a draw of 0.6 sets the goal
    // at 60, which the running sum first reaches at the second entry. An empty list also gives 0,
    // so the caller must check for that before indexing.
    const int t = std::min<int>(8, (int)list.size());
    float sum = 0.0f;
    for (int k = 0; k < t; ++k) sum += list[k].score;
    if (!(sum > 0.0f) || t <= 1) return 0;
    project.fillPickCount += 1;
    const uint32_t s = (project.fillPickCount * 0x9E3779B1u) ^ buildSeedClock() ^ callValue;
    const float r = (float)(((s * 1103515245u + 12345u) >> 16) & 0xFFFFu) / 65535.0f;
    float running = 0.0f;
    for (int k = 0; k < t; ++k) {
        running += list[k].score;
        if (running >= r * sum) return k;
    }
    return 0;
}

void FillGainCurve(const Event& ev, float centre, float width, float out[128])
{
    float boost = 1.0f;
    if (centre < 0.3f) boost = (0.3f - centre) * 1.5f + 1.0f;
    else if (centre > 0.8f) boost = (centre - 0.8f) * 0.8f + 1.0f;
    float g[128];
    for (int p = 0; p < 128; ++p) {
        // Distance is counted in layer widths: before the boost the bell is 0.64 at half a width
        // and 0.17 at a full one, so neighbouring layers overlap.
        const float d = std::fabs(centre - CurveValueAt(ev, (float)p / 127.0f)) / width;
        g[p] = std::clamp(std::exp(-1.8f * d * d) * boost, 0.0f, 2.8f);
    }
    // Forward then backward smoothing, averaged, so the curve leads and lags alike.
    const float a = std::clamp(1.0f - std::exp(-2.0f * ev.duration / 127.0f), 0.005f, 1.0f);
    // Between its limits the step a keeps the smoothing time at half a second whatever the event's
    // length: 10 seconds give about 0.146 per point.
    float f[128];
    float y = g[0];
    for (int p = 0; p < 128; ++p) {
        y += (g[p] - y) * a;
        f[p] = y;
    }
    y = f[127];
    for (int p = 127; p >= 0; --p) {
        y += (f[p] - y) * a;
        out[p] = (y + f[p]) / 2.0f;
    }
}

}  // namespace

void BuildFillLayers(RecipeContext& ctx)
{
    const Event& ev = ctx.event;
    Project& project = ctx.project;
    const float frameLen = 1.0f / std::max(1.0f, project.fps);
    float meanI = 0.0f;
    for (float v : ev.intensity) meanI += v * ev.intensityScale;
    meanI /= 256.0f;
    float lo, hi;
    WeightCurveRange(ev, lo, hi);
    float range = hi - lo;
    // A filtered event with no more files than the layer limit skips the ranking and uses its
    // files directly, the least bright on the lowest centre.
    const bool paletteMode =
        !ctx.candidates.empty() && (int)ctx.candidates.size() <= ctx.maxLayers && ev.libFilter[0] != 0;
    const int want = std::max(0, ctx.layerTarget - ctx.pinLayers);

    std::vector<const LibraryFile*> palette;
    int n = 0;
    if (paletteMode) {
        palette = ctx.candidates;
        std::stable_sort(palette.begin(), palette.end(),
                         [](const LibraryFile* a, const LibraryFile* b) { return a->brightness < b->brightness; });
        n = std::min(std::max(1, want), (int)palette.size());
        lo = 0.0f;
        hi = 1.0f;
        range = 1.0f;
    } else {
        if (range < 0.05f) {
            // A nearly flat curve is widened so that the centres do not crowd together: 0.50..0.52
            // becomes 0.45..0.57.
            lo = std::max(lo - 0.05f, 0.0f);
            hi = std::min(hi + 0.05f, 1.0f);
            range = hi - lo;
        }
        if (ev.fillLayers > 0) {
            n = std::min({ev.fillLayers, ctx.maxLayers, std::max(1, want)});
        } else {
            const int cap = std::max(1, std::min(want, ctx.maxLayers));
            // One layer per 0.12 of range, rounded, and at least three, but the cap wins: a range
            // of 0.6 asks for 5, and a want of 4 leaves 4.
            n = std::min(std::max(3, (int)(range / 0.12f + 0.5f)), cap);
        }
    }
    // Without this, max(1, want) would still add a layer when the pinned ones already fill the
    // target.
    if (ctx.pinLayers > 0 && want == 0) n = 0;
    const float step = n > 1 ? range / (float)(n - 1) : range;
    // FillGainCurve divides by this, so it must stay above zero.
    const float width = std::max(0.05f, step);
    ChosenSources chosen;
    std::copy(ctx.occupancy, ctx.occupancy + 5, chosen.occupancy);

    for (int k = 0; k < n; ++k) {
        const float centre = n == 1 ? (hi + lo) / 2.0f : (float)k / (float)(n - 1) * range + lo;
        const float xfade = frameLen * (float)std::max(0, ev.sceneCrossfade);
        Layer l;
        l.startTime = ctx.anchor;
        l.duration = ev.duration + xfade;
        l.weight = centre;
        l.eventIdx = ctx.eventIndex;
        l.track = ctx.pinLayers + k;
        l.procMode = 1;
        l.fadeIn = l.fadeOut = xfade;

        const LibraryFile* file = nullptr;
        if (paletteMode) {
            file = palette[k % palette.size()];
        } else if (ctx.candidates.empty()) {
            l.name = "[Sketch] Fill";
            l.auxFlag1 = 1;  // placeholder
            l.sourceDuration = ev.duration;
        } else {
            std::vector<RankedCandidate> list;
            RankCandidates(project, list, ctx.candidates, centre, ev.duration, ShapeType_Fill, ctx.terms, 32, meanI,
                           chosen.Bands(), chosen.MeanFeature(), chosen.chosen);
            // The penalty changes the scores, so the list is sorted again before FillPick looks at
            // its first eight entries.
            ApplyReusePenalty(ctx, list);
            DropUnscored(list);
            std::stable_sort(list.begin(), list.end(), RanksHigher);
            KeepBestTermMatches(list);
            NarrowByWeight(list, centre, 0.05f);
            if (list.empty()) {
                l.name = "(no match)";
                l.sourceDuration = ev.duration;
            } else {
                file = list[FillPick(project, list, l.uid)].file;
            }
        }
        if (file) {
            SetLayerSource(l, *file);
            l.sourceOffset = 0.0f;
            l.sourceDuration = file->duration;
            RecordSection(ctx, *file, 0.0f, file->duration);
            chosen.Add(*file);
        }
        FillGainCurve(ev, centre, width, l.fillGain);
        l.hasFillGain = 1;
        l.hasIntGain = 0;
        // Has to follow the source fields, since it rescales sourceDuration and may move the
        // offset and the start.
        ApplyPitchVariation(l, ev.pitchVariation, ctx.seed);
        FinishAndAppend(ctx, l, false);
    }
    PublishLayerCount(project);
}
