/*
 * Chooses which stretch of a source file a layer plays, where its sync point lies and how it
 * fades. `FitLayerToSound` opens one reader and hands it to a strategy chosen by length and shape:
 * the whole file, a random stretch, a window matched to an envelope, or a pick among the active
 * sections. Sync offsets count from the start of the stretch, not of the file, so they are
 * measured after the start is settled. The two fade functions at the end work apart from this and
 * derive fades from the event's weight or intensity curve.
 */
#include "build/section_fit.h"

#include <algorithm>
#include <cmath>

#include "library/band_weights.h"
#include "build/pass_helpers.h"
#include "build/source_sections.h"
#include "library/library_manager.h"
#include "model/event.h"
#include "audio/envelope_match.h"

namespace {

// A span of the source file, in seconds from its beginning.
struct Stretch {
    float start = 0.0f;
    float length = 0.0f;
};

// Sync s clamped to 0 .. max(0, length); not a number gives 0.
float ClampedSync(float s, float length)
{
    // std::clamp would hand a NaN back, since comparisons with it are false. The inner max keeps
    // the upper bound from dropping below 0.
    return std::isnan(s) ? 0.0f : std::clamp(s, 0.0f, std::max(0.0f, length));
}

// The sync point and the fades that every strategy ends with.
void FinishFit(SectionFit& out, SourceReader& source, Stretch stretch, float sync)
{
    out.sourceOffset = stretch.start;
    out.sourceDuration = stretch.length;
    out.syncOffset = sync;
    // A sync point within 10 ms of the start leaves no lead-in to measure, so the whole length is
    // used instead.
    out.fadeIn = FadeInLength(source, stretch.start, sync > 0.01f ? sync : stretch.length);
    out.fadeOut = FadeOutLength(source, stretch.start, stretch.length, sync);
}

// Draws a start that leaves room for want, then adds a tail of 12 %, at most 0.3 s, cut at the
// file's end. For a 10 s file and a want of 2 the start lies in 0..8 and the length is 2.24, or
// less when the start is past 7.76.
void FitRandomStretch(SectionFit& out, const LibraryFile& file, SourceReader& source, float want, uint32_t& seed)
{
    const float D = file.duration;
    const float extra = std::min(0.12f * want, 0.3f);
    Stretch s;
    s.start = PassRandom(seed) * std::max(0.0f, D - want);
    s.length = std::min(want + extra, D - s.start);
    FinishFit(out, source, s, PeakOffset(source, s.start, s.length));
}

// Picks one active section by roulette over the section levels, then enters it at its start or,
// when it is much longer than needed, near its peak.
void FitSectionPick(SectionFit& out, const LibraryFile& file, SourceReader& source, float want, int shape,
                    uint32_t& seed, const std::vector<UsedSection>* used)
{
    const float D = file.duration;
    const std::string& path = file.path;
    const std::vector<SoundSection> sections = FindActiveSections(source, D, 0.05f);
    const float want2 = want + std::min(0.15f * want, 0.4f);  // a tail allowance
    if (sections.empty()) {
        // Without active sections the beginning of the file is used, and no draw is made.
        const Stretch s{0.0f, std::min(want2, D)};
        FinishFit(out, source, s, ClampedSync(PeakOffset(source, 0.0f, s.length), s.length));
        return;
    }

    // Sections already placed in this build keep 2 % of their weight.
    std::vector<float> weights(sections.size());
    double sum = 0.0;
    for (size_t i = 0; i < sections.size(); ++i) {
        const SoundSection& section = sections[i];
        float w = section.level;
        if (used) {
            for (const UsedSection& u : *used) {
                if (u.path != path) continue;
                const float overlap = std::min(u.sourceOffset + u.sourceDuration, section.end) -
                                      std::max(u.sourceOffset, section.start);
                // Overlaps up to 30 ms do not count as reuse. The break applies the factor once
                // however many earlier uses overlap, and if every section is used their relative
                // odds stay as they were.
                if (overlap > 0.03f) {
                    w *= 0.02f;
                    break;
                }
            }
        }
        weights[i] = w;
        sum += w;
    }
    // A single section, or a sum of 0, takes the first one without a draw. Otherwise, levels 0.6
    // (already used) and 0.4 become 0.012 and 0.4; a draw of 0.5 gives a goal of 0.206, which the
    // second section reaches.
    size_t chosen = 0;
    if (sections.size() >= 2 && sum > 0.0) {
        const double goal = PassRandom(seed) * sum;
        double running = 0.0;
        for (size_t i = 0; i < sections.size(); ++i) {
            running += weights[i];
            if (running >= goal) {
                chosen = i;
                break;
            }
        }
    }

    const float a = sections[chosen].start, b = sections[chosen].end;
    Stretch s{a, std::min(want2, b - a)};
    if (b - a > 1.1f * want2) {
        // Enter a long section so that its peak falls at 40 % of the wanted length.
        const float c = a + PeakOffset(source, a, b - a) - 0.4f * want;
        // The latest start that still leaves want2 inside the section. For a section 2..12 with
        // its peak at 7 and a want of 2, want2 is 2.3, latest is 9.7 and the start becomes 7 - 0.8
        // = 6.2.
        const float latest = std::max(b - want2, a);
        s.start = (std::isnan(c) || c < a) ? a : std::min(c, latest);
        s.length = std::min(b - s.start, want2);
    }
    s.start = std::max(s.start, 0.0f);
    s.length = std::max(std::min(D - s.start, s.length), 0.04f);
    const float sync = shape == ShapeType_Spot ? OnsetOffset(source, s.start, s.length)
                                               : PeakOffset(source, s.start, s.length);
    FinishFit(out, source, s, ClampedSync(sync, s.length));
}

// Scores one window of the source against the 16 target bins by mixing how close the loudest bins
// lie with the correlation of the shapes. With the window's peak in bin 4 (0.281), a targetPeak of
// 0.406, a correlation of 0.6 and a peakWeight of 0.3, the score is 0.3 * 0.875 + 0.7 * 0.6 =
// 0.68.
float MatchScore(const std::vector<float>& envelope, float searched, float offset, float want, const float* target,
                 float peakWeight, float targetPeak)
{
    float bins[16];
    EnvelopeBins(envelope, searched, offset, want, bins, 16);
    const float c = EnvelopeCorrelation(bins, target, 16);
    int k = 0;
    // Of equally loud bins the earliest counts as the peak; with nothing above 0 it is bin 0.
    float best = std::max(0.0f, bins[0]);
    for (int i = 1; i < 16; ++i)
        if (bins[i] > best) {
            best = bins[i];
            k = i;
        }
    return peakWeight * (1.0f - std::fabs(((float)k + 0.5f) * 0.0625f - targetPeak)) + (1.0f - peakWeight) * c;
}

// Slides a window of want seconds over the source, coarsely and then finely around the best hit,
// and keeps the offset with the highest `MatchScore`. A given target takes precedence over the
// curve. The generator is drawn from only when this falls back to a random stretch.
void FitEnvelopeMatch(SectionFit& out, const LibraryFile& file, SourceReader& source, float want, uint32_t& seed,
                      const float* curve, float curveScale, float defaultPeakPosition, const float* target)
{
    const float D = file.duration;
    const float extra = std::min(0.12f * want, 0.3f);
    float slack = D - want;
    if ((!curve && !target) || !(slack > 0.01f)) return FitRandomStretch(out, file, source, want, seed);
    float T[16];
    if (target) std::copy(target, target + 16, T);
    else ResampleCurve(curve, curveScale, T, 16);
    const std::vector<float> envelope = SourceEnvelope(source, 20);
    if (envelope.empty()) return FitRandomStretch(out, file, source, want, seed);

    const float peakWeight = target ? 0.25f : 0.3f;
    const float searched = std::min(D, 300.0f);
    if (D > 300.0f) slack = std::max(searched - want, 0.0f);  // stay within the analysed audio
    // The default position survives only when no bin of T exceeds -1, as with NaN bins.
    float targetPeak = defaultPeakPosition;
    float highest = -1.0f;
    for (int i = 0; i < 16; ++i)
        if (T[i] > highest) {
            highest = T[i];
            targetPeak = ((float)i + 0.5f) * 0.0625f;
        }

    // About 20 offsets per second of slack, within 12 to 240. A slack of 3 s gives 60 offsets
    // 0.051 s apart, the last one at the slack itself; a slack of 290 s is capped at 240 offsets
    // 1.21 s apart.
    const int steps = (int)std::clamp<double>(std::trunc((double)slack * 20.0), 12.0, 240.0);
    const float step = slack / (float)(steps - 1);
    float best = 0.0f, bestScore = -1.0f;
    for (int i = 0; i < steps; ++i) {
        const float offset = (float)i * step;
        const float score = MatchScore(envelope, searched, offset, want, T, peakWeight, targetPeak);
        if (score > bestScore) {
            bestScore = score;
            best = offset;
        }
    }
    if (step > 0.01f) {
        // Quarter steps up to three either way, as a fourth would land on a coarse neighbour. An
        // improvement moves best at once, so the remaining tries count from the new position.
        for (int j : {-3, -2, -1, 1, 2, 3}) {
            float offset = best + (float)j * step * 0.25f;
            offset = std::isnan(offset) ? 0.0f : std::clamp(offset, 0.0f, std::max(0.0f, slack));
            const float score = MatchScore(envelope, searched, offset, want, T, peakWeight, targetPeak);
            if (score > bestScore) {
                bestScore = score;
                best = offset;
            }
        }
    }
    const Stretch s{best, std::min(want + extra, D - best)};
    FinishFit(out, source, s, ClampedSync(PeakOffset(source, s.start, s.length), s.length));
}

float Clamp01(float v)
{
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

// The used list matters only to the section pick, and curve and target only to the envelope match.
// The stretch can come out shorter than want, so a caller has to limit the layer's length to it.
void FitLayerToSound(SectionFit& out, const LibraryFile& file, float want, int shape, uint32_t& seed,
                     const float* curve, float curveScale, float defaultPeakPosition,
                     const std::vector<UsedSection>* used, const float* target)
{
    const float D = file.duration;
    SourceReader source(file.path);  // one open and, mostly, one decode for the whole fit
    if (want >= D) {
        const Stretch s{0.0f, D};
        const float sync = shape == ShapeType_Spot ? OnsetOffset(source, 0.0f, D) : PeakOffset(source, 0.0f, D);
        FinishFit(out, source, s, sync);
        return;
    }
    // A fill has no moment to line up: the sync point stays 0, no tail is added, and the fade-out
    // is measured from the middle.
    if (shape == ShapeType_Fill) {
        const float start = PassRandom(seed) * (D - want);
        out.sourceOffset = start;
        out.sourceDuration = want;
        out.syncOffset = 0.0f;
        out.fadeIn = FadeInLength(source, start, want);
        out.fadeOut = FadeOutLength(source, start, want, 0.5f * want);
        return;
    }
    if (shape == ShapeType_Bloom || shape == ShapeType_Contour) {
        FitEnvelopeMatch(out, file, source, want, seed, curve, curveScale, defaultPeakPosition, target);
        return;
    }
    FitSectionPick(out, file, source, want, shape, seed, used);
}

// Fades a layer longer at an end where the event's weight curve lies further from the layer's
// target weight. Each of 48 points gets a closeness that is 1 on target and falls with the squared
// distance; the first and last are compared with the best.
void WeightCurveFades(const Event& event, float eventStart, const LibraryFile& file, float targetWeight,
                      float layerStart, float layerLength, float& fadeIn, float& fadeOut)
{
    const float dur = std::max(event.duration, 0.001f);
    const float u0 = Clamp01((layerStart - eventStart) / dur);
    const float u1 = Clamp01((layerStart + layerLength - eventStart) / dur);
    const float span = std::max(u1 - u0, 0.001f);
    float m[48];
    float best = 0.0f;
    for (int j = 0; j < 48; ++j) {
        const float u = Clamp01(((float)j + 0.5f) / 48.0f * span + u0);
        const float value = CurveValueAt(event, u);
        m[j] = std::exp(-5.0f * (targetWeight - value) * (targetWeight - value));
        best = std::max(best, m[j]);
    }
    const float q = TextureScore(file);
    // Happens only when the curve stays more than about 0.96 away from the target.
    if (best < 0.01f) {  // the weight curve never comes near the target
        fadeIn = fadeOut = 0.4f * layerLength;
        return;
    }
    const float scale = layerLength * (0.35f * q + 0.15f);
    // With a distance of 0.5 at the start, m[0] is 0.29; if best is 1, q is 0 and the layer lasts
    // 4 s, the fade-in is 0.71 * 0.6 = 0.43 s.
    fadeIn = std::max((1.0f - m[0] / best) * scale, 0.2f * q + 0.04f);
    fadeOut = std::max((1.0f - m[47] / best) * scale, 0.2f * q + 0.06f);
    const float limit = (0.12f * q + 0.8f) * layerLength;
    // The minimum fades alone can overfill a short layer: at 0.1 s and q = 0 they sum to 0.1
    // against a limit of 0.08, so they shrink to 0.032 and 0.048.
    if (fadeIn + fadeOut > limit) {
        const float k = limit / (fadeIn + fadeOut);
        fadeIn *= k;
        fadeOut *= k;
    }
}

// Walks inward from both ends in steps of 1/256 until the intensity reaches the threshold, and
// turns the distance covered into a fade. If it is never reached, both walks cross the whole span
// and each fade normally ends at its cap of 40 % of the layer.
void IntensityCurveFades(const Event& event, float u0, float u1, float level, float layerLength, float& fadeIn,
                         float& fadeOut)
{
    // Lies above level for any level below 1, so a layer that begins where the curve crosses its
    // own level still fades in over the rise: 0.05 gives 0.43.
    const float threshold = 0.4f + 0.6f * level;
    float a = 0.0f, b = 0.0f;
    if (u1 > u0) {
        for (int i = 0;; ++i) {
            const float u = u0 + (float)i / 256.0f;
            if (!(u < u1) || IntensityValueAt(event, u) >= threshold) break;
            a = u - u0;
        }
        for (int i = 0;; ++i) {
            const float u = u1 - (float)i / 256.0f;
            if (!(u > u0) || IntensityValueAt(event, u) >= threshold) break;
            b = u1 - u;
        }
    }
    const float span = std::max(u1 - u0, 0.01f);
    // A walk of 0.125 in a span of 0.5 gives a quarter of the layer, so 1 s of 4. Fades are at
    // least 10 ms in and 20 ms out.
    fadeIn = a / span * layerLength;
    fadeIn = fadeIn >= 0.01f ? std::min(fadeIn, std::max(0.4f * layerLength, 0.01f)) : 0.01f;
    fadeOut = b / span * layerLength;
    fadeOut = fadeOut >= 0.02f ? std::min(fadeOut, std::max(0.4f * layerLength, 0.02f)) : 0.02f;
}
