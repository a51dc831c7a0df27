/*
 * Builds the layers of a wash by crossing two divisions of the event: nested loudness segments,
 * which decide how many layers sound at once, and runs of similar weight, which decide what they
 * sound like. BuildWashLayers cuts the segments, finds weight centres, picks a source pool for
 * each centre and divides the curve into runs with crossfades. It then splits each segment at the
 * run borders and makes one layer per piece. Random draws share ctx.seed, so changing their order
 * changes the result. Each path through the build ends by publishing the layer count.
 */
#include "build/wash_recipe.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "build/build_settings.h"
#include "build/recipe_helpers.h"
#include "build/section_fit.h"
#include "model/project.h"

using namespace recipe;

namespace {

constexpr int kMaxSegments = 32;
constexpr int kMaxWashLayers = 32;
// Checked only for the additional picks made while layers are placed. The picks for the centres
// come earlier and number at most five: four centres and one added between two of them.
constexpr int kMaxPools = 6;
constexpr int kPoints = 256;

// Start, end and centre are fractions of the event; threshold is a scaled intensity.
struct Segment {
    float start = 0.0f, end = 0.0f, threshold = 0.0f, centre = 0.0f;
};

// The part of a segment that one centre serves. The run indices give access to the crossfade
// behind the piece and to its starting lane.
struct Piece {
    int centre = 0;
    float a = 0.0f, b = 0.0f;  // seconds from the anchor
    int firstRun = 0, lastRun = 0;
};

// The nested loudness segments of the event, at most 32, the quietest level covering it all.
std::vector<Segment> CutSegments(const Event& ev, float peakScaled, int count)
{
    // For 128 slices of the event, levelMap holds how many layers should sound there and hits how
    // many segments already cover the slice.
    int levelMap[128], hits[128] = {};
    for (int b = 0; b < 128; ++b)
        levelMap[b] = std::min(LevelFromValue(IntensityValueAt(ev, ((float)b + 0.5f) / 128.0f)), count);
    std::vector<Segment> segs;
    // Thresholds climb from 3 to 92 percent of the peak, so the wide quiet spans are taken before
    // the narrow loud ones.
    const int steps = 4 * count;
    for (int m = 0; m < steps && (int)segs.size() < kMaxSegments; ++m) {
        const float threshold = peakScaled * 0.03f +
                                (float)m / (float)std::max(1, steps - 1) * (peakScaled * 0.92f - peakScaled * 0.03f);
        if (threshold > peakScaled) break;
        int runStart = -1;
        // Runs one step past the last point, where loud is false, so that a run lasting to the end
        // is closed too.
        for (int p = 0; p <= kPoints; ++p) {
            const bool loud = p < kPoints && ev.intensity[p] * ev.intensityScale >= threshold;
            if (loud && runStart < 0) runStart = p;
            if (loud || runStart < 0) continue;
            const int runEnd = p;
            const float s = (float)runStart / 256.0f, e = (float)runEnd / 256.0f;
            runStart = -1;
            if ((float)(runEnd - (int)(s * 256.0f)) / 256.0f * ev.duration < 0.08f) continue;
            const int lo = std::clamp((int)(s * 128.0f), 0, 127);
            // The small subtraction keeps an end on a slice border out of the next slice: 0.5
            // gives 63, not 64.
            const int hi = std::clamp((int)(e * 128.0f - 0.001f), lo, 127);
            for (int a = lo; a <= hi;) {
                // Slices that already have their number of layers are skipped, which splits a loud
                // run into the stretches that still need one.
                if (levelMap[a] <= hits[a]) {
                    ++a;
                    continue;
                }
                int b = a;
                while (b <= hi && levelMap[b] > hits[b]) ++b;
                if ((float)(b - a) / 128.0f * ev.duration >= 0.08f && (int)segs.size() < kMaxSegments) {
                    // Counted at once, so that the following thresholds see this segment when they
                    // compare with levelMap.
                    CountSpanHits(hits, 128, (float)a / 128.0f, (float)b / 128.0f);
                    segs.push_back({(float)a / 128.0f, (float)b / 128.0f, threshold, (float)(a + b) / 256.0f});
                }
                // Moves on even when the stretch was too short; b is past a here, because slice a
                // still needed a layer.
                a = b;
            }
        }
    }
    for (Segment& s : segs) {
        // Widens each side by a fifth of the length, at most 0.05: a segment of 0.1 grows by 0.02
        // a side, one of 0.5 by 0.05.
        const float pad = std::min(0.2f * (s.end - s.start), 0.05f);
        s.start = std::max(s.start - pad, 0.0f);
        s.end = std::min(s.end + pad, 1.0f);
        s.centre = (s.start + s.end) / 2.0f;
    }
    // Stretches the outermost segments of the lowest threshold to the event's ends, so that quiet
    // edges below the first threshold are covered.
    if (!segs.empty()) {
        float lowest = segs[0].threshold;
        for (const Segment& s : segs) lowest = std::min(lowest, s.threshold);
        int first = -1, last = -1;
        for (int k = 0; k < (int)segs.size(); ++k) {
            if (segs[k].threshold > lowest * 1.01f) continue;
            if (first < 0 || segs[k].start < segs[first].start) first = k;
            if (last < 0 || segs[k].end > segs[last].end) last = k;
        }
        segs[first].start = 0.0f;
        segs[first].centre = segs[first].end / 2.0f;
        // Comes after the start was set: if one segment is both first and last, it now spans 0..1
        // and its centre becomes 0.5.
        segs[last].end = 1.0f;
        segs[last].centre = (segs[last].start + 1.0f) / 2.0f;
    }
    return segs;
}

// Two to four weight centres where the weight stays long near one value.
std::vector<float> FindCentres(const Event& ev, const float* w, const float* I, float gate, float pointStep,
                               float minSeg, int nCentres, float syncPos)
{
    std::vector<float> centres;
    if (!ev.weightAny) {
        // Quiet points are masked from the start; points served by a found centre join them, so
        // each round looks at what is left.
        bool masked[kPoints];
        for (int p = 0; p < kPoints; ++p) masked[p] = I[p] < gate;
        for (int c = 0; c < nCentres; ++c) {
            float bestScore = 0.0f, bestV = -1.0f;
            // Tries 41 values in steps of 0.025 and scores each by the time the weight stays
            // within 0.12 of it.
            for (int m = 0; m <= 40; ++m) {
                const float v = (float)m / 40.0f;
                float score = 0.0f;
                for (int p = 0; p < kPoints;) {
                    if (masked[p] || std::fabs(w[p] - v) > 0.12f) {
                        ++p;
                        continue;
                    }
                    int q = p;
                    float sum = 0.0f;
                    for (; q < kPoints && !masked[q] && std::fabs(w[q] - v) <= 0.12f; ++q) {
                        float factor = 1.0f;
                        if (!centres.empty()) {
                            float d = 1.0f;
                            for (float cv : centres) d = std::min(d, std::fabs(w[q] - cv));
                            // Favours weights far from the centres found so far: a distance of
                            // 0.37 counts double, one up to 0.12 counts once.
                            factor = 1.0f + 4.0f * std::max(0.0f, d - 0.12f);
                        }
                        sum += factor * pointStep;
                    }
                    // Brief passes through the value do not count; only an unbroken stay of minSeg
                    // or longer adds to the score.
                    if ((float)(q - p) * pointStep >= minSeg) score += sum;
                    p = q;
                }
                if (score > bestScore + 0.0001f) {
                    bestScore = score;
                    bestV = v;
                }
            }
            // The first centre needs just a positive score, later ones at least minSeg, so a minor
            // stretch does not get a source of its own.
            if (bestV < 0.0f || (c > 0 && bestScore < minSeg)) break;
            float sum = 0.0f;
            int n = 0;
            for (int p = 0; p < kPoints; ++p)
                if (!masked[p] && std::fabs(w[p] - bestV) <= 0.12f) sum += w[p], ++n;
            // The mean of the points nearby replaces the grid value, which is only accurate to the
            // step size.
            const float centre = n > 0 ? sum / (float)n : bestV;
            centres.push_back(centre);
            // Masks around both values, because the mean may have moved away from the grid value
            // that collected the points.
            for (int p = 0; p < kPoints; ++p)
                if (std::fabs(w[p] - centre) <= 0.12f || std::fabs(w[p] - bestV) <= 0.12f) masked[p] = true;
        }
        // Averaging draws centres inwards, so the outer two are moved to within 0.05 of the loud
        // extremes: with a lowest weight of 0.1 a centre at 0.3 becomes 0.15.
        if (centres.size() > 1) {
            float lo = 1.0f, hi = 0.0f;
            for (int p = 0; p < kPoints; ++p)
                if (I[p] >= gate) lo = std::min(lo, w[p]), hi = std::max(hi, w[p]);
            float& low = *std::min_element(centres.begin(), centres.end());
            if (low > lo + 0.05f) low = lo + 0.05f;
            float& high = *std::max_element(centres.begin(), centres.end());
            if (high < hi - 0.05f) high = hi - 0.05f;
        }
    }
    // Reached by events that accept any weight and by curves without a long enough stay. The
    // loudness-weighted mean, or the value at the sync point for a silent curve, makes sure at
    // least one centre is returned.
    if (centres.empty()) {
        float sumI = 0.0f, sumIW = 0.0f;
        for (int p = 0; p < kPoints; ++p) sumI += I[p], sumIW += I[p] * w[p];
        centres.push_back(sumI > 0.0f ? sumIW / sumI : CurveValueAt(ev, syncPos));
    }
    return centres;
}

float RunLength(const WeightRun& r) { return (float)(r.end - r.first); }

}  // namespace

// Looks for a centre at least 0.15 inside both values and nearest to their middle, or gives -1.
// For 0.2 and 0.8 the window is 0.35 to 0.65; values less than 0.3 apart leave no window.
int FindBridgeCentre(const std::vector<float>& centres, float a, float b)
{
    const float lo = std::min(a, b) + 0.15f, hi = std::max(a, b) - 0.15f, mid = (a + b) / 2.0f;
    int best = -1;
    for (int c = 0; c < (int)centres.size(); ++c)
        if (centres[c] >= lo && centres[c] <= hi && (best < 0 || std::fabs(centres[c] - mid) < std::fabs(centres[best] - mid)))
            best = c;
    return best;
}

// Measures how long the weight takes from a tenth to nine tenths of the way from a to b, walking
// outwards from the border between runs j and j + 1 and staying inside those two. Run j + 1 must
// exist and a must differ from b, since the difference is a divisor.
float RunTransitionTime(const float* w, float pointStep, const std::vector<WeightRun>& runs, int j, float a, float b)
{
    const auto frac = [&](int p) { return (w[p] - a) / (b - a); };
    const int q = runs[j + 1].first;
    int back = q;
    while (back - 1 >= runs[j].first && frac(back - 1) > 0.1f) --back;
    int fwd = q;
    while (fwd < runs[j + 1].end - 1 && frac(fwd) < 0.9f) ++fwd;
    return (float)(fwd - back) * pointStep;
}

void BuildWashLayers(RecipeContext& ctx)
{
    const Event& ev = ctx.event;
    const float D = std::max(0.001f, ev.duration);
    const float peakScaled = PeakScaled(ev);
    // Pinned layers use up part of the allowance: a level of 5 with a target of 4 and one pinned
    // layer leaves 3.
    const int count = std::max(0, std::min(LevelFromValue(peakScaled), ctx.layerTarget) - ctx.pinLayers);
    if (count == 0) {
        PublishLayerCount(ctx.project);
        return;
    }
    const std::vector<Segment> segs = CutSegments(ev, peakScaled, count);

    float w[kPoints], I[kPoints];
    for (int p = 0; p < kPoints; ++p) {
        const float x = ((float)p + 0.5f) / 256.0f;
        w[p] = CurveValueAt(ev, x);
        I[p] = IntensityValueAt(ev, x);
    }
    const float pointStep = D / 256.0f;
    // The limits grow with the event. For 4 s they are a minRun of 0.4 s, a minSeg of 0.2 s and
    // four centres; for 1 s they are 0.25 s, 0.06 s and two.
    const float minRun = std::clamp(D * 0.1f, 0.25f, 1.0f);
    const float minSeg = std::clamp(D * 0.05f, 0.06f, 0.25f);
    const float gate = std::max(0.001f, peakScaled * 0.05f);
    const float margin = 0.15f;
    const int nCentres = std::clamp((int)(D * 0.5f + 2.0f), 2, 4);
    const auto segment = [&](const std::vector<float>& values) {
        return SegmentByWeightCentres(kPoints, I, gate, w, minRun, pointStep, minSeg, margin, values);
    };

    std::vector<float> centres = FindCentres(ev, w, I, gate, pointStep, minSeg, nCentres, ctx.syncPos);
    // A jump of 0.4 or more within 0.35 s gets a centre halfway, for example 0.5 between 0.2 and
    // 0.8, unless one lies there already. New centres go at the end, so the indices held by the
    // runs stay valid.
    if (!ev.weightAny && centres.size() > 1) {
        const std::vector<WeightRun> runs = segment(centres);
        for (int j = 0; j + 1 < (int)runs.size() && (int)centres.size() <= nCentres; ++j) {
            const float a = centres[runs[j].centre], b = centres[runs[j + 1].centre];
            if (std::fabs(a - b) >= 0.4f && RunTransitionTime(w, pointStep, runs, j, a, b) <= 0.35f &&
                FindBridgeCentre(centres, a, b) < 0)
                centres.push_back((a + b) / 2.0f);
        }
    }

    // Pools: one source per centre to begin with.
    WashState state;
    state.project = &ctx.project;
    state.event = &ev;
    state.terms = &ctx.terms;
    state.candidates = &ctx.candidates;
    state.seed = &ctx.seed;
    std::copy(ctx.occupancy, ctx.occupancy + 5, state.occupancy);
    state.centres = centres;
    state.centrePools.resize(centres.size());
    state.eventSections = &ctx.eventSections;
    state.passSections = &ctx.passSections;
    state.anchor = ctx.anchor;
    const bool haveCandidates = !ctx.candidates.empty();

    // The centres that take part in the final split; -10 marks one that is set aside and keeps the
    // indices in step with centres and centrePools.
    std::vector<float> eff = centres;
    std::vector<WeightRun> runs;
    if (haveCandidates) {
        runs = segment(centres);
        for (int c = 0; c < (int)centres.size(); ++c) {
            int longest = -1, points = 0;
            float sumI = 0.0f;
            for (const WeightRun& r : runs) {
                if (r.centre != c) continue;
                longest = std::max(longest, r.end - r.first);
                for (int p = r.first; p < r.end; ++p) sumI += I[p];
                points += r.end - r.first;
            }
            // Asks for a source that lasts the centre's longest run plus a second for crossfades,
            // but not longer than the event; a centre without a run asks for the whole event.
            const float d = longest >= 0 ? std::min((float)longest * pointStep + 1.0f, D) : D;
            const float intensity = points > 0 ? sumI / (float)points : peakScaled;
            const LibraryFile* file = PickWashSource(state, ev.weightAny ? -1.0f : centres[c], d, intensity, 5, nullptr);
            AddWashPool(state, c, file);
        }
        // A centre without a source, or whose source weighs within 0.05 of an earlier active
        // centre's, is set aside, as a switch between the two would hardly be heard as a change of
        // weight.
        for (int b = 0; b < (int)centres.size(); ++b) {
            const std::vector<int>& lb = state.centrePools[b];
            bool aside = lb.empty();
            for (int a = 0; a < b && !aside; ++a) {
                const std::vector<int>& la = state.centrePools[a];
                if (!la.empty() && eff[a] > -1.0f &&
                    std::fabs(state.pools[la[0]].weight - state.pools[lb[0]].weight) < 0.05f)
                    aside = true;
            }
            eff[b] = aside ? -10.0f : centres[b];
        }
    }
    // Without candidates or active centres a single run covers the event, so the code below has at
    // least one run to work with.
    const bool anyEffective = std::any_of(eff.begin(), eff.end(), [](float v) { return v > -1.0f; });
    if (haveCandidates && anyEffective)
        runs = segment(eff);
    else
        runs = {WeightRun{0, 0, kPoints}};

    // Bridge runs between far-apart neighbours that change quickly.
    if (!ev.weightAny && runs.size() > 1) {
        const int m = std::max(1, (int)std::ceil(minSeg / pointStep));
        const int k = std::max(1, (int)std::ceil(1.5f * minRun / pointStep));
        // Goes from back to front, so an inserted run does not shift the pairs still to be
        // visited.
        for (int j = (int)runs.size() - 2; j >= 0; --j) {
            const float a = eff[runs[j].centre], b = eff[runs[j + 1].centre];
            if (a < -1.0f || b < -1.0f || std::fabs(a - b) < 0.4f) continue;
            if (RunTransitionTime(w, pointStep, runs, j, a, b) > 0.35f) continue;
            // Both neighbours need one and a half times minRun, because the bridge takes its time
            // from them.
            if (RunLength(runs[j]) < (float)k || RunLength(runs[j + 1]) < (float)k) continue;
            const int c = FindBridgeCentre(eff, a, b);
            if (c < 0) continue;
            // The bridge lasts a fifth of the shorter neighbour within limits: two 2 s runs get
            // 0.4 s.
            const float span = std::clamp(0.2f * std::min(RunLength(runs[j]), RunLength(runs[j + 1])) * pointStep,
                                          std::max(0.2f, 1.25f * minSeg), 0.75f);
            const int L = std::max(m + 1, (int)std::round(span / pointStep));
            const int bs = runs[j + 1].first - L / 2, be = bs + L;
            // The bridge is centred on the old border and dropped if either neighbour would keep
            // fewer than m points.
            if (bs - runs[j].first >= m && runs[j + 1].end - be >= m) {
                runs[j].end = bs;
                runs[j + 1].first = be;
                runs.insert(runs.begin() + j + 1, WeightRun{c, bs, be});
            }
        }
    }

    // Crossfades between neighbouring runs.
    const int R = (int)runs.size();
    // Entry j belongs to the border between runs j and j + 1; the last entry stays 0.
    std::vector<float> crossfade(R, 0.0f);
    {
        float lower = std::clamp(D * 0.08f, 0.25f, 1.5f);
        if (std::isnan(lower)) lower = 0.25f;
        const float upper = std::max(lower, 4.0f);
        for (int j = 0; j + 1 < R; ++j) {
            const auto measure = [&](float a, float b) {
                // Equal centres are answered here, because RunTransitionTime would divide by zero.
                return std::fabs(a - b) <= 0.001f ? 0.0f : RunTransitionTime(w, pointStep, runs, j, a, b);
            };
            const float t = std::max(measure(centres[runs[j].centre], centres[runs[j + 1].centre]),
                                     measure(eff[runs[j].centre], eff[runs[j + 1].centre]));
            // Slower changes get longer crossfades: a transition of 1 s asks for 1.6 s.
            float cf = std::clamp(t * 1.5f + 0.1f, lower, upper);
            if (std::isnan(cf)) cf = lower;
            // Half of a crossfade lies on each side of its border, so an inner run gives up at
            // most 0.4 of its length at each end.
            cf = std::min(cf, (j + 2 < R ? 0.8f : 0.55f) * RunLength(runs[j + 1]) * pointStep);
            cf = std::min(cf, (j > 0 ? 0.8f : 0.55f) * RunLength(runs[j]) * pointStep);
            crossfade[j] = cf;
        }
    }

    std::vector<PoolSpan> uses;
    int washLayers = 0;
    const float minPiece = std::max(0.5f * minRun, 0.25f);
    for (int g = 0; g < (int)segs.size() && washLayers < kMaxWashLayers; ++g) {
        const Segment& seg = segs[g];
        // Both random values are drawn even when an edge stays at the event's border, which keeps
        // the number of draws per segment the same.
        const float r1 = PassRandom(ctx.seed);
        const float s2 = seg.start > 0.001f ? std::clamp(seg.start + (r1 - 0.5f) * 0.05f, 0.0f, 0.95f) : 0.0f;
        const float r2 = PassRandom(ctx.seed);
        const float e2 = seg.end >= 0.999f ? 1.0f : std::clamp(seg.end + (r2 - 0.5f) * 0.05f, s2 + 0.05f, 1.0f);
        const float segLen = (e2 - s2) * ev.duration;
        if (segLen < 0.08f) continue;
        const float level = IntensityValueAt(ev, seg.centre);
        float fi = 0.0f, fo = 0.0f;
        IntensityCurveFades(ev, s2, e2, seg.threshold, segLen, fi, fo);

        // The runs inside the segment, short ones merged into their neighbours.
        std::vector<Piece> pieces;
        const float lo = s2 * ev.duration, hi = e2 * ev.duration;
        for (int k = 0; k < R; ++k) {
            // The outer runs use the event's exact ends, free of the rounding in the point
            // positions.
            float a = k == 0 ? 0.0f : (float)runs[k].first * pointStep;
            float b = k == R - 1 ? ev.duration : (float)runs[k].end * pointStep;
            a = std::max(a, lo);
            b = std::min(b, hi);
            if (b - a > 0.001f) pieces.push_back({runs[k].centre, a, b, k, k});
        }
        if (pieces.empty()) pieces.push_back({runs[0].centre, lo, hi, 0, 0});
        const auto effOf = [&](const Piece& p) { return p.centre < (int)eff.size() ? eff[p.centre] : -10.0f; };
        while (pieces.size() >= 2) {
            int pick = -1;
            for (int k = 0; k < (int)pieces.size(); ++k) {
                const float len = pieces[k].b - pieces[k].a;
                if (len >= minPiece) continue;
                const Piece& neighbour = k == 0 ? pieces[1] : pieces[k - 1];
                // A piece between minSeg and minPiece survives if its centre differs clearly from
                // the neighbour it would join; a shorter one is merged regardless.
                if (len >= minSeg && std::fabs(effOf(neighbour) - effOf(pieces[k])) > 0.15f) continue;
                if (pick < 0 || len < pieces[pick].b - pieces[pick].a) pick = k;
            }
            if (pick < 0) break;
            if (pick == 0) {
                pieces[1].a = pieces[0].a;
            } else {
                pieces[pick - 1].b = pieces[pick].b;
                pieces[pick - 1].lastRun = pieces[pick].lastRun;
            }
            pieces.erase(pieces.begin() + pick);
            // A merge can bring two pieces of one centre together; they become one, so that no
            // crossfade leads from a centre to itself.
            for (int k = (int)pieces.size() - 1; k >= 1; --k)
                if (pieces[k - 1].centre == pieces[k].centre) {
                    pieces[k - 1].b = pieces[k].b;
                    pieces[k - 1].lastRun = pieces[k].lastRun;
                    pieces.erase(pieces.begin() + k);
                }
        }

        const int P = (int)pieces.size();
        const auto len = [&](int j) { return pieces[j].b - pieces[j].a; };
        std::vector<float> xf(std::max(0, P - 1), 0.0f);
        // The run crossfade is limited again, since a segment's edge may have cut the pieces
        // shorter than their runs.
        for (int j = 0; j + 1 < P; ++j)
            xf[j] = std::min({std::max(0.25f, crossfade[pieces[j].lastRun]), (j + 2 < P ? 0.8f : 0.55f) * len(j + 1),
                              (j > 0 ? 0.8f : 0.55f) * len(j)});
        // Keeps each crossfade within 44 percent of the extended piece, so two of them leave part
        // of it at full level. Lowering one also shortens the neighbouring piece, hence the
        // repeated rounds.
        for (int round = 0; round < 6; ++round) {
            bool changed = false;
            for (int j = 0; j < P; ++j) {
                const float xfL = j > 0 ? xf[j - 1] : 0.0f, xfR = j + 1 < P ? xf[j] : 0.0f;
                const float limit = 0.44f * (len(j) + 0.5f * (xfL + xfR));
                if (j > 0 && xf[j - 1] > limit) xf[j - 1] = limit, changed = true;
                if (j + 1 < P && xf[j] > limit) xf[j] = limit, changed = true;
            }
            if (!changed) break;
        }

        // Counts the earlier segments that cover this one's centre; the depth spreads stacked
        // layers over different sources and rows.
        int depth = 0;
        for (int h = 0; h < g; ++h)
            if (segs[h].start <= seg.centre && seg.centre <= segs[h].end) ++depth;
        int lane = pieces[0].firstRun & 1;

        // The lane flips with each piece, skipped ones included, so neighbours that overlap in a
        // crossfade get different rows.
        for (int j = 0; j < P && washLayers < kMaxWashLayers; ++j, lane ^= 1) {
            const Piece& piece = pieces[j];
            const bool first = j == 0, last = j == P - 1;
            const float xfL = first ? 0.0f : xf[j - 1], xfR = last ? 0.0f : xf[j];
            // Each side grows by half its crossfade, so two neighbours overlap by the whole of it.
            const float a2 = piece.a - xfL / 2.0f, b2 = piece.b + xfR / 2.0f, pieceLen = b2 - a2;
            if (pieceLen < 0.08f) continue;
            const float centreValue = piece.centre < (int)centres.size() ? centres[piece.centre] : 0.5f;
            Layer l;
            l.startTime = ctx.anchor + a2;
            l.duration = pieceLen;
            l.weight = centreValue;
            l.eventIdx = ctx.eventIndex;
            l.track = ctx.pinLayers + washLayers;
            l.procMode = g < 2 ? 0 : 2;
            l.packRow = (int16_t)(lane * 16 + std::min(depth, 15));

            if (!haveCandidates) {
                l.name = "[Sketch] Wash";
                l.auxFlag1 = 1;  // placeholder
                l.fadeIn = first ? std::max(0.04f, fi) : xfL;
                l.fadeOut = last ? std::max(0.06f, fo) : xfR;
                l.xfadeOut = !last;
            } else {
                if (piece.centre >= (int)state.centrePools.size() || state.centrePools[piece.centre].empty()) continue;
                // A copy, because newPick may add to this list or enlarge centrePools while the
                // values are still needed.
                const std::vector<int> list = state.centrePools[piece.centre];
                const WashPool& head = state.pools[list[0]];
                const int base = ctx.terms.empty() ? 2 : 1;
                // With search terms the limit is normally stage 1, which keeps them; without terms
                // it is 2. A head found at a later stage raises it to 2 at most.
                const int stageLimit = std::min(std::max(base, head.stage), 2);
                const float t = ev.weightAny ? -1.0f : head.weight;
                const auto newPick = [&] {
                    const LibraryFile* file = PickWashSource(state, t, pieceLen, level, stageLimit, nullptr);
                    return AddWashPool(state, piece.centre, file);
                };
                const int size = (int)list.size();
                int pool = -1;
                // A stacked layer first tries to get a second source, so that it does not double
                // the one beneath it.
                if (size == 1 && depth >= 1 && (int)state.pools.size() < kMaxPools) pool = newPick();
                if (pool < 0) {
                    for (int k = 0; k < size && pool < 0; ++k) {
                        // Starting at the depth makes stacked segments begin with different pools;
                        // the first that can cover the span wins.
                        const int e = list[(depth + k) % size];
                        if (PoolCanCover(uses, e, state.pools[e].file->duration, a2, b2)) pool = e;
                    }
                    if (pool < 0 && size < 3 && (int)state.pools.size() < kMaxPools) pool = newPick();
                    // With no free pool and no new pick, the pool is reused by depth although
                    // PoolCanCover refused it.
                    if (pool < 0) pool = list[depth % size];
                }
                const WashPool chosen = state.pools[pool];
                const LibraryFile& file = *chosen.file;

                SetLayerSource(l, file);
                const float q = TextureScore(file);
                l.auxFactor = q;
                // Only the last piece rings on past its end, by 18 to 43 percent of its length for
                // q from 0 to 1 and at most 0.8 s.
                const float tail = last ? std::min(0.8f, (q * 0.25f + 0.18f) * pieceLen) : 0.0f;
                const float u0 = Clamp01(a2 / D), u1 = Clamp01(b2 / D);
                float target[16];
                TargetEnvelope16(ev, chosen.weight, u0, u1, target);
                const std::vector<UsedSection> used = JoinUsedSections(ctx);
                SectionFit fit;
                FitLayerToSound(fit, file, pieceLen + tail, ev.shape, ctx.seed, ev.intensity, ev.intensityScale,
                                ctx.syncPos, &used, target);
                l.sourceOffset = fit.sourceOffset;
                l.sourceDuration = fit.sourceDuration;
                l.audioSyncOffset = fit.syncOffset;
                ApplyPitchVariation(l, ev.pitchVariation, ctx.seed);
                float secLen = l.sourceDuration;
                // Pitching up shortens the playing time: 2 s of source raised by 12 semitones last
                // 1 s.
                if (std::fabs(l.pitchVarShift) > 0.01f) secLen /= std::exp2(l.pitchVarShift / 12.0f);
                const float f = q * 1.5f + 2.0f;
                // A last piece may fall 10 percent short, as nothing follows it; an inner one must
                // reach its end for the crossfade.
                const float need = last ? 0.9f * pieceLen : pieceLen - 0.01f;
                float in, out;
                // A section that is too short is replaced by the whole file, and the layer keeps
                // the full piece length.
                if (extendShortSources && need > secLen) {
                    l.procMode = 1;
                    l.fillLoop = file.duration < 2.0f;
                    l.sourceOffset = 0.0f;
                    l.sourceDuration = file.duration;
                    l.fillChunks.clear();
                    in = std::max(0.2f * q + 0.04f, f * fi);
                    out = std::max(0.2f * q + 0.06f, f * fo);
                } else {
                    // Without extension the layer ends where its section runs out.
                    l.duration = std::min(pieceLen + tail, secLen);
                    float ai = 0.0f, ao = 0.0f;
                    WeightCurveFades(ev, ctx.anchor, file, chosen.weight, l.startTime, l.duration, ai, ao);
                    in = std::max(ai, f * fi);
                    out = std::max(ao, f * fo);
                    // A lone piece that its sound cannot fill is shifted so that the sound's sync
                    // point meets the event's, while staying inside the piece. Pieces with
                    // neighbours stay put, or their crossfades would no longer line up.
                    if (P == 1 && 0.9f * pieceLen > secLen && s2 <= ctx.syncPos && ctx.syncPos <= e2) {
                        const float lowStart = ctx.anchor + a2;
                        l.startTime = std::clamp(ctx.anchor + ctx.syncPos * ev.duration - l.audioSyncOffset, lowStart,
                                                 std::max(lowStart + pieceLen - l.duration, lowStart));
                    }
                }
                const float segEnd = ctx.anchor + e2 * ev.duration;
                // Whatever rings past the segment's end has to lie inside the fade-out.
                if (last && l.startTime + l.duration > segEnd) out = std::max(out, l.startTime + l.duration - segEnd);
                // A layer that ran out early does not meet its neighbour, so it gets its own
                // fade-out instead of the crossfade.
                const bool reachesEnd = l.startTime + l.duration >= ctx.anchor + a2 + pieceLen - 0.01f;
                l.fadeIn = first ? in : xfL;
                l.xfadeOut = !last && reachesEnd;
                l.fadeOut = l.xfadeOut ? xfR : out;
                // Fades shared with a neighbour stay; the others give way within the limit.
                const float limit = (q * 0.12f + 0.8f) * l.duration;
                const float fixed = (first ? 0.0f : l.fadeIn) + (l.xfadeOut ? l.fadeOut : 0.0f);
                const float free = (first ? l.fadeIn : 0.0f) + (l.xfadeOut ? 0.0f : l.fadeOut);
                if (free > 0.0f && fixed + free > limit) {
                    // For a 2 s layer with q = 0 the limit is 1.6 s; with 0.6 s fixed and 1.5 s
                    // free, the free fades shrink to two thirds.
                    const float scale = std::max(limit - fixed, 0.0f) / free;
                    if (first) l.fadeIn *= scale;
                    if (!l.xfadeOut) l.fadeOut *= scale;
                }
                // Recorded after the fallback above may have changed the section, so later fits
                // get the part that is really used.
                RecordSection(ctx, file, l.sourceOffset, l.sourceDuration);
                uses.push_back({pool, l.startTime - ctx.anchor, l.startTime - ctx.anchor + l.duration});
            }

            // Comes after the last change to start and length, since the envelope is sampled over
            // the layer's final span.
            ApplyIntensityEnvelope(ev, l);
            // A floor of 3 percent keeps the gain from reaching zero in silent parts of the curve.
            for (float& v : l.intGain) v = std::max(v, 0.03f);
            l.hasIntGain = 1;
            l.fmt = LayerFormatForEvent(ev, l.filepath.empty() ? 1 : ChannelCountCached(l.filepath));
            AppendBuiltLayer(ctx.project, std::move(l));
            // Counts only layers that were appended, so skipped pieces leave no gap in the track
            // numbers.
            ++washLayers;
        }
    }
    PublishLayerCount(ctx.project);
}
