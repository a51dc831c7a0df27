/*
 * Shared steps of the build: seeded random draws, curve lookups, pitch variation, narrowing and
 * drawing from ranked candidates, coverage counts, and the placement of a fitted section on the
 * timeline. The random helpers advance a state the caller owns, so the same state and the same
 * order of calls give the same results. The two placement functions share PlaceSpan for the
 * position and LimitFades for the final fade lengths, and differ in where their fades come from.
 */
#include "build/pass_helpers.h"

#include <algorithm>
#include <cmath>

#include "library/library_manager.h"
#include "model/event.h"
#include "model/event_curves.h"
#include "model/layer.h"

namespace {

float Clamp01(float v)
{
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// Moves the layer's start past a head that lies before the hit, common to both placements.
SectionPlacement PlaceSpan(const SectionFit& fit, float eventTime, float anchor, float duration, float usable,
                           float& end)
{
    const float srcStart = eventTime - fit.syncOffset;  // where the section's first sample lands
    const float start = std::max(anchor - 0.12f, srcStart);
    // With the event at 5, a sync of 1, the anchor at 4.5, a duration of 2 and 3 usable seconds,
    // the source would run from 4 to 7. The layer gets 4.38 to 6.62, and its source offset moves
    // on by 0.38.
    end = std::min(anchor + duration + 0.12f, srcStart + usable);
    SectionPlacement p;
    p.start = start;
    p.duration = std::max(end - start, 0.1f);
    p.sourceOffset = fit.sourceOffset;
    if (start > srcStart) p.sourceOffset += start - srcStart;
    return p;
}

float FadeFloor(float dur, float factor, float minimum)
{
    const float f = dur * factor;
    return f > minimum ? f : minimum;
}

void LimitFades(SectionPlacement& p, float cap)
{
    // Scaling both fades keeps their proportion: 0.6 and 0.4 on a 1 second layer with a cap of
    // 0.75 become 0.45 and 0.3.
    const float sum = p.fadeIn + p.fadeOut;
    if (sum > cap * p.duration) {
        const float scale = cap * p.duration / sum;
        p.fadeIn *= scale;
        p.fadeOut *= scale;
    }
}

}  // namespace

float PassRandom(uint32_t& state)
{
    // Unsigned overflow wraps by definition here. The upper 16 bits are used because the low bits
    // of such a generator repeat quickly; the result can be exactly 0 or exactly 1.
    state = state * 1103515245u + 12345u;
    return (float)(state >> 16) / 65535.0f;
}

float JitterValue(float value, float amount, uint32_t& state)
{
    // A negative value means no target and passes through unchanged. Neither early return advances
    // the state. At an amount of 1, a value of 0.5 ends up within 0.35..0.65.
    if (value < 0.0f || amount < 0.001f) return value;
    const float r = PassRandom(state);
    return Clamp01(value + (r - 0.5f) * 2.0f * 0.15f * amount);
}

int LevelFromValue(float v)
{
    if (v >= 1.0f) return 5;
    if (v >= 0.75f) return 4;
    if (v >= 0.5f) return 3;
    if (v >= 0.25f) return 2;
    return 1;
}

float CurveValueAt(const Event& event, float x)
{
    return Clamp01(SampleCurve256(event.weight, x) + event.weightOffset);
}

float IntensityValueAt(const Event& event, float x)
{
    return SampleCurve256(event.intensity, x) * event.intensityScale;
}

int LayerFormatForEvent(const Event& event, int sourceChannels)
{
    // Overrides 0 and 1 are taken as they are; with other values the source decides, two or more
    // channels giving 1.
    if (event.fmtOverride == 0) return 0;
    if (event.fmtOverride == 1) return 1;
    return sourceChannels >= 2 ? 1 : 0;
}

void ApplyPitchVariation(Layer& layer, float amount, uint32_t& state)
{
    if (amount < 0.001f) return;
    const float r = PassRandom(state);
    // An amount of 0.5 allows up to 12 semitones either way. The shift is added to pitchShift, so
    // a caller that varies a layer again must subtract the old pitchVarShift first.
    const float shift = (2.0f * r - 1.0f) * amount * 24.0f;
    layer.pitchVarShift = shift;
    layer.pitchShift += shift;
    const float ratio = std::pow(2.0f, shift / 12.0f);
    if (std::fabs(ratio - 1.0f) < 0.001f) return;
    layer.sourceDuration *= ratio;
    // The synced moment lies audioSyncOffset into the stretch; at the new speed it comes
    // audioSyncOffset * (ratio - 1) later in the source, so the stretch starts that much later.
    const float d = layer.audioSyncOffset * (ratio - 1.0f);
    // The start moves back so that the synced moment stays put: offset 1, sync 0.5 and ratio 2
    // give offset 0.5, and 0.5 seconds at double speed again reach source position 1.5.
    if (layer.sourceOffset - d >= 0.0f) {
        layer.sourceOffset -= d;
        return;
    }
    const float oldSync = layer.audioSyncOffset;
    // Too little source lies before the section, so it starts at 0 and the layer moves instead.
    // Offset 0.2, sync 0.5 and ratio 2 give a sync of 0.35 and a start 0.15 later, which leaves
    // the synced moment at the same time.
    const float newSync = (layer.audioSyncOffset + layer.sourceOffset) / ratio;
    layer.sourceOffset = 0.0f;
    layer.audioSyncOffset = newSync;
    layer.startTime += oldSync - newSync;
}

void NarrowByWeight(std::vector<RankedCandidate>& list, float t, float tolerance)
{
    if (t < 0.0f || list.size() < 2) return;
    // Maps 0..1 to 0.1..0.9. For t = 0.5, a tolerance of 0.05 and weights 0.48, 0.55 and 0.7, the
    // nearest is 0.02 away, so those within 0.07 stay: the first two.
    const float target = t * 0.8f + 0.1f;
    float d = 1.0f;
    for (const RankedCandidate& c : list) d = std::min(d, std::fabs(c.file->weight - target));
    std::vector<RankedCandidate> kept;
    kept.reserve(list.size());
    for (const RankedCandidate& c : list)
        if (std::fabs(c.file->weight - target) <= d + tolerance) kept.push_back(c);
    if (!kept.empty()) list.swap(kept);
}

void KeepBestTermMatches(std::vector<RankedCandidate>& list)
{
    float best = 0.0f;
    for (const RankedCandidate& c : list) best = std::max(best, c.termScore);
    // Only ties for the best term score stay; when every score is 0, the whole list does.
    list.erase(std::remove_if(list.begin(), list.end(), [best](const RankedCandidate& c) { return c.termScore < best; }),
               list.end());
}

int PickCandidate(std::vector<RankedCandidate>& list, uint32_t& state, float narrowTarget, float narrowTolerance)
{
    // The caller's list itself is filtered and sorted, so the returned index is valid for the list
    // as it is afterwards, not as it was passed in. Term matches are narrowed before weight, so a
    // better match outranks a closer weight.
    list.erase(std::remove_if(list.begin(), list.end(), [](const RankedCandidate& c) { return !(c.score > 0.0f); }),
               list.end());
    if (list.empty()) return -1;
    std::stable_sort(list.begin(), list.end(), RanksHigher);
    KeepBestTermMatches(list);
    NarrowByWeight(list, narrowTarget, narrowTolerance);
    double sum = 0.0;
    for (const RankedCandidate& c : list) sum += c.score;
    // A single survivor is returned without a draw, which leaves the state where it was.
    if (list.size() < 2 || !(sum > 0.0)) return 0;
    const double goal = PassRandom(state) * sum;
    double running = 0.0;
    for (size_t i = 0; i < list.size(); ++i) {
        running += list[i].score;
        if (running >= goal) return (int)i;
    }
    return 0;  // rounding left the goal above the running sum
}

void TargetEnvelope16(const Event& event, float c, float s, float e, float out[16])
{
    float peak = 0.0f;
    for (int k = 0; k < 16; ++k) {
        // Samples the middle of each of 16 equal slices of s..e. A curve weight 0.5 away from c
        // scales the intensity by 0.29, and the factor never drops below 0.05.
        const float x = ((float)k + 0.5f) / 16.0f * (e - s) + s;
        const float intensity = IntensityValueAt(event, x);
        const float w = CurveValueAt(event, x);
        out[k] = std::max(0.05f, std::exp(-5.0f * (c - w) * (c - w))) * intensity;
        peak = std::max(peak, out[k]);
    }
    if (peak > 1e-8f)
        for (int k = 0; k < 16; ++k) out[k] /= peak;
}

void CountSpanHits(int* counter, int n, float s, float e)
{
    if (n < 1) return;
    const int lo = std::clamp((int)((float)n * s), 0, n - 1);
    // The small subtraction keeps a span that ends on a slot's edge out of the next slot: with n =
    // 8, 0.25..0.5 counts slots 2 and 3. An empty span still counts one slot.
    const int hi = (int)((float)n * e - 0.001f);
    if (hi < lo) {
        counter[lo] += 1;
        return;
    }
    for (int i = lo; i <= std::min(hi, n - 1); ++i) counter[i] += 1;
}

bool PoolCanCover(const std::vector<PoolSpan>& uses, int p, float poolDuration, float s, float e)
{
    int count = 0;
    for (const PoolSpan& u : uses)
        if (u.pool == p && u.start < e && u.end > s) ++count;
    // A first use passes however short the pool is. With one overlapping use, a span of 2 needs a
    // pool duration of 3.6; spans that merely touch do not overlap.
    return count == 0 || poolDuration >= (e - s) * (float)(count + 1) * 0.9f;
}

SectionPlacement PlaceHitSection(const SectionFit& fit, float eventTime, float anchor, float duration, float usable,
                                 const HitFadeRule& rule)
{
    float end = 0.0f;
    SectionPlacement p = PlaceSpan(fit, eventTime, anchor, duration, usable, end);
    p.fadeIn = std::max(FadeFloor(p.duration, rule.a, rule.aMin), fit.fadeIn);
    p.fadeOut = std::max(FadeFloor(p.duration, rule.b, rule.bMin), fit.fadeOut);
    // Comes last, because raising the fades to their floors can push their sum over the cap.
    LimitFades(p, rule.cap);
    return p;
}

SectionPlacement PlaceContourSection(const SectionFit& fit, const Event& event, float anchor, float duration,
                                     float usable)
{
    float end = 0.0f;
    SectionPlacement p = PlaceSpan(fit, event.time, anchor, duration, usable, end);
    const float span = std::max(0.001f, duration);
    float curveIn = 0.0f, curveOut = 0.0f;
    // Positions are relative to the event's span and may fall slightly outside 0..1, since
    // PlaceSpan allows 0.12 seconds on either side.
    IntensityCurveFades(event, (p.start - anchor) / span, (end - anchor) / span, 0.01f, p.duration, curveIn,
                        curveOut);
    p.fadeIn = std::max(FadeFloor(p.duration, 0.08f, 0.02f), curveIn);
    p.fadeOut = std::max(FadeFloor(p.duration, 0.12f, 0.04f), curveOut);
    LimitFades(p, 0.75f);
    return p;
}
