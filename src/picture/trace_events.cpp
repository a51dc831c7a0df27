/*
 * Finds events in the composite curve and gives them type, timing, strength and rank.
 * DetectTraceEvents makes up to four passes: a pass collects narrow peaks and broad swells, drops
 * duplicates, then damps the curve around its finds so that the next pass can see weaker activity.
 * The passes overwrite composite and adaptiveThr in the shared frame table, so the final stage
 * first restores the saved curves. Only then are background events marked, regular runs merged and
 * the events ranked, in that order.
 */
#include <algorithm>
#include <cmath>

#include "picture/trace_detection.h"

namespace {

// A local maximum of a curve. The creator sets index and value; MeasurePeak adds the prominence
// and the width in seconds.
struct Candidate {
    int32_t index = 0;
    float value = 0.0f;
    float prominence = 0.0f;
    float width = 0.0f;
};

// std::clamp lets NaN through because its comparisons fail, so NaN is replaced first.
float ClampOr(float v, float lo, float hi, float ifNaN)
{
    if (std::isnan(v)) return ifNaN;
    return std::clamp(v, lo, hi);
}

// Truncates to the frame at or before the time: 1.99 s at 25 fps is 49.75, so frame 49. With n = 0
// it still returns 0, so a caller must check for an empty table before indexing.
int32_t FrameIndexAt(float time, float fps, int32_t n)
{
    const float x = time * fps;
    const float xc = std::isfinite(x) ? std::clamp(x, -1.0e9f, 1.0e9f) : 0.0f;
    return std::clamp<int32_t>(int32_t(xc), 0, std::max(0, n - 1));
}

// Prominence of the peak at i (value c) against the lower of the two minima before higher
// ground on either side, and its width at half that prominence.
void MeasurePeak(const std::vector<float>& v, Candidate& cand, float invFps)
{
    const int32_t n = int32_t(v.size());
    const int32_t i = cand.index;
    const float c = cand.value;
    float leftMin = c, rightMin = c;
    for (int32_t j = i - 1; j >= 0; j--) {
        leftMin = std::min(leftMin, v[size_t(j)]);
        if (v[size_t(j)] > c) break;
    }
    for (int32_t j = i + 1; j < n; j++) {
        rightMin = std::min(rightMin, v[size_t(j)]);
        if (v[size_t(j)] > c) break;
    }
    // The base is the higher of the two minima. In 1, 5, 2, 4, 1 the peak 4 has minima 2 and 1, so
    // its prominence is 4 - 2 = 2.
    cand.prominence = c - std::max(leftMin, rightMin);
    const float level = c - 0.5f * cand.prominence;
    int32_t a = i, b = i;
    while (a > 0 && v[size_t(a - 1)] > level) a--;
    while (b < n - 1 && v[size_t(b + 1)] > level) b++;
    // Counts steps between the outermost frames above the half level, so a peak only one frame
    // wide has width 0.
    cand.width = float(b - a) * invFps;
}

// The span an event covers: the stretch of the composite above 15 % of the candidate's
// prominence over its base.
float EventSpan(const std::vector<TraceFrame>& fr, const Candidate& cand, float invFps)
{
    const int32_t n = int32_t(fr.size());
    // For a value of 0.8 and a prominence of 0.5 the base is 0.3 and the level 0.375. The level is
    // lower than in MeasurePeak, so the span takes in more of the rise and decay.
    const float level = (cand.value - cand.prominence) + 0.15f * cand.prominence;
    int32_t a = cand.index, b = cand.index;
    while (a > 0 && fr[size_t(a - 1)].composite > level) a--;
    while (b < n - 1 && fr[size_t(b + 1)].composite > level) b++;
    return float(b - a) * invFps;
}

float WeightCenterOf(const TraceFrame& f, const TraceModel& model)
{
    // Brighter and warmer frames move the centre up, motion moves it down: brightness 0.5, motion
    // 0.2 and neutral colour give 0.35 + 0.15 - 0.03 = 0.47.
    float w = 0.7f * f.brightness + 0.15f - 0.15f * f.motion + 0.05f * f.colorTemp;
    if (model.valid) w += model.weightBias;
    return ClampOr(w, 0.05f, 0.95f, 0.05f);
}

void FillCurve(const TraceState& state, TraceEvent& e)
{
    // Duration and sync offset must be final before this runs, since they choose the stretch. An
    // event at 5 s with duration 2 and offset 1 gets the curve from 4 s to 6 s.
    const float start = std::max(0.0f, e.time - e.suggestedSyncOffset);
    const float end = std::min(state.analysis->durationSec, start + e.suggestedDuration);
    BuildTraceCurve(state, start, end, e.intensityCurve, 256);
    e.hasIntensityCurve = 1;
    e.accepted = 1;
}

// Keeps the strongest candidates: walking by prominence, each kept one suppresses the later
// ones too close to it. Returns the kept ones in prominence order.
template <typename TooClose>
std::vector<Candidate> SuppressNeighbours(std::vector<Candidate> cands, TooClose tooClose)
{
    std::sort(cands.begin(), cands.end(),
              [](const Candidate& a, const Candidate& b) { return a.prominence > b.prominence; });
    std::vector<bool> suppressed(cands.size(), false);
    std::vector<Candidate> kept;
    for (size_t i = 0; i < cands.size(); i++) {
        // A suppressed candidate suppresses nothing itself: if B is too close to A, and C is close
        // to B but not to A, then C stays.
        if (suppressed[i]) continue;
        kept.push_back(cands[i]);
        for (size_t j = i + 1; j < cands.size(); j++)
            if (!suppressed[j] && tooClose(cands[i], cands[j])) suppressed[j] = true;
    }
    return kept;
}

std::vector<int32_t> ShotOfFrame(const std::vector<int32_t>& boundaries, int32_t n)
{
    // Gives the shot of a frame by direct lookup, which spares a search through the boundaries for
    // each frame.
    std::vector<int32_t> shot(size_t(std::max(0, n)), 0);
    for (size_t k = 0; k + 1 < boundaries.size(); k++)
        for (int32_t f = boundaries[k]; f < boundaries[k + 1] && f < n; f++) shot[size_t(f)] = int32_t(k);
    return shot;
}

}  // namespace

void MergeRegularRuns(const TraceState& state, std::vector<TraceEvent>& events)
{
    std::vector<bool> removed(events.size(), false);
    size_t runStart = 0;
    // A run is a stretch of neighbours of one type, no more than 1.2 s apart. The scan resumes
    // after its end, so an event belongs to one run only.
    while (runStart < events.size()) {
        size_t runEnd = runStart;
        while (runEnd + 1 < events.size() && events[runEnd + 1].type == events[runStart].type &&
               events[runEnd + 1].time - events[runEnd].time <= 1.2f)
            runEnd++;
        const size_t count = runEnd - runStart + 1;
        if (count >= 5) {
            double mu = 0.0;
            for (size_t i = runStart; i < runEnd; i++) mu += events[i + 1].time - events[i].time;
            mu /= double(count - 1);
            double var = 0.0;
            for (size_t i = runStart; i < runEnd; i++) {
                const double d = (events[i + 1].time - events[i].time) - mu;
                var += d * d;
            }
            // Spread of the gaps relative to their mean: gaps of 0.8, 1.0, 1.2 and 1.0 s give
            // about 0.14, within the limit of 0.22. A mean near zero yields 1.0, which fails the
            // test.
            const double cv = mu > 0.0001 ? std::sqrt(var / double(count - 1)) / mu : 1.0;
            double mi = 0.0;
            std::vector<float> intensities;
            for (size_t i = runStart; i <= runEnd; i++) {
                mi += events[i].intensity;
                intensities.push_back(events[i].intensity);
            }
            mi /= double(count);
            double sdSum = 0.0;
            for (float x : intensities) sdSum += (x - mi) * (x - mi);
            const double sd = std::sqrt(sdSum / double(count));
            std::vector<float> sorted = intensities;
            std::sort(sorted.begin(), sorted.end());
            const float med = sorted[count / 2];
            const float mx = sorted.back();
            // The comparison with the median catches a single accent that the spread alone would
            // miss. Four events at 0.5 and one at 0.9 have a relative spread of about 0.28, yet
            // 0.9 exceeds 1.6 x 0.5, so the run stays separate.
            const bool regular = cv <= 0.22 && mi > 0.0001 && sd / mi <= 0.5 && !(med > 0.0001f && mx > 1.6f * med);
            if (regular) {
                // The strongest event survives at its own time and stands for the run; among
                // equals it is the earliest.
                size_t keep = runStart;
                for (size_t i = runStart; i <= runEnd; i++)
                    if (events[i].intensity > events[keep].intensity) keep = i;
                TraceEvent& e = events[keep];
                const float first = events[runStart].time, last = events[runEnd].time;
                e.type = TraceEvent_Cluster;
                e.suggestedShape = 1;
                e.tier = 1;
                e.suggestedDuration = std::max(float(mu), last - first);
                const float intoRun = e.time - first;
                // The offset reaches back to the first event. For a run from 10 s to 14 s with its
                // strongest event at 12 s, the duration is 4 and the offset 2, so the curve covers
                // 10 s to 14 s.
                e.suggestedSyncOffset = intoRun < 0.0f ? 0.0f : std::min(std::max(0.0f, e.suggestedDuration), intoRun);
                // The curve still describes the single event's old span, so it is built again.
                FillCurve(state, e);
                for (size_t i = runStart; i <= runEnd; i++)
                    if (i != keep) removed[i] = true;
            }
        }
        runStart = runEnd + 1;
    }
    // Events are only flagged above and moved together here, so the indices of the runs stay valid
    // during the scan.
    size_t out = 0;
    for (size_t i = 0; i < events.size(); i++)
        if (!removed[i]) events[out++] = events[i];
    events.resize(out);
}

void RankTraceEvents(TraceAnalysis& t)
{
    const int32_t n = int32_t(t.frames.size());
    const std::vector<int32_t> b = FindShotBoundaries(t.frames);
    // Even without frames the boundaries are {0, 0}, which still counts as one shot.
    const size_t shotCount = std::max<size_t>(1, b.size() - 1);
    auto shotIndexAt = [&](float time) {
        const int32_t f = FrameIndexAt(time, t.analysisFps, n);
        for (size_t k = 0; k + 1 < b.size(); k++)
            if (b[k] <= f && f < b[k + 1]) return int32_t(k);
        return 0;
    };

    // The layers are ranked apart, so background events do not push foreground ones down.
    std::vector<size_t> fg, bg;
    for (size_t i = 0; i < t.events.size(); i++) (t.events[i].traceLayer == 0 ? fg : bg).push_back(i);

    std::vector<float> shotMax(shotCount, 0.0f), value(t.events.size(), 0.0f);
    float globalMax = 0.0f;
    for (size_t i : fg) {
        TraceEvent& e = t.events[i];
        e.shotIndex = shotIndexAt(e.time);
        value[i] = 0.6f * e.intensity + 0.4f * e.confidence;
        const size_t s = std::min(size_t(std::max(0, e.shotIndex)), shotCount - 1);
        shotMax[s] = std::max(shotMax[s], value[i]);
        globalMax = std::max(globalMax, value[i]);
    }
    if (globalMax < 1e-5f) globalMax = 1.0f;
    std::vector<float> salience(t.events.size(), 0.0f);
    for (size_t i : fg) {
        const float sm = shotMax[std::min(size_t(std::max(0, t.events[i].shotIndex)), shotCount - 1)];
        // Half compares with the whole run, half with the event's own shot, so the best event of a
        // quiet shot can outrank a middling one elsewhere. With a global maximum of 0.8, a value
        // of 0.4 that leads its shot scores 0.25 + 0.5 = 0.75, while 0.5 in the loudest shot
        // scores 0.625.
        salience[i] = 0.5f * value[i] / globalMax + 0.5f * (sm > 1e-5f ? value[i] / sm : 1.0f);
    }
    std::sort(fg.begin(), fg.end(), [&](size_t a, size_t c) { return salience[a] > salience[c]; });
    // The salience stored is the rank, not the score: three events get 1, 0.5 and 0 however close
    // their scores are.
    for (size_t r = 0; r < fg.size(); r++)
        t.events[fg[r]].depthSalience = fg.size() == 1 ? 1.0f : 1.0f - float(r) / float(fg.size() - 1);

    for (size_t i : bg) t.events[i].shotIndex = shotIndexAt(t.events[i].time);
    std::sort(bg.begin(), bg.end(), [&](size_t a, size_t c) { return t.events[a].intensity > t.events[c].intensity; });
    // Background ranks by intensity alone and ends at 0.1 rather than 0: three events get 1, 0.55
    // and 0.1.
    for (size_t r = 0; r < bg.size(); r++)
        t.events[bg[r]].depthSalience =
            bg.size() == 1 ? 1.0f : 0.1f + 0.9f * (1.0f - float(r) / float(bg.size() - 1));

    for (TraceEvent& e : t.events) {
        if (n == 0 || !(t.maxComposite > 0.0f)) {
            e.sliceHeight = 0.0f;
            continue;
        }
        const int32_t i = FrameIndexAt(e.time, t.analysisFps, n);
        // The event's time may lie between frames or on the impact frame beside the peak, so the
        // highest of five frames is used.
        float localMax = 0.0f;
        for (int32_t j = std::max(0, i - 2); j <= std::min(n - 1, i + 2); j++)
            localMax = std::max(localMax, t.frames[size_t(j)].composite);
        // The exponent lifts low events on the drawn curve: half the maximum is drawn at about
        // 0.61.
        e.sliceHeight = std::pow(std::clamp(localMax / t.maxComposite, 0.0f, 1.0f), 0.72f);
    }
}

void DetectTraceEvents(TraceState& state, const TraceParams& params, const std::vector<float>& savedComposite,
                       const std::vector<float>& savedThreshold, float maxComp0)
{
    TraceAnalysis& t = *state.analysis;
    std::vector<TraceFrame>& fr = t.frames;
    std::vector<TraceEvent>& events = t.events;
    const TraceModel& model = state.model;
    const int32_t n = int32_t(fr.size());
    const float invFps = 1.0f / std::max(1.0f, t.analysisFps);
    const std::vector<int32_t> shots = FindShotBoundaries(fr);

    // w holds the activity not yet explained by events. It is damped after a pass and becomes the
    // composite of the next.
    std::vector<float> w(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) w[size_t(i)] = fr[size_t(i)].composite;
    std::vector<float> comp(static_cast<size_t>(n)), sweep(static_cast<size_t>(n));

    for (int32_t p = 0; p < 4; p++) {
        if (p > 0) {
            float maxW = 0.0f;
            for (float x : w) maxW = std::max(maxW, x);
            // Stops once what remains is below 6 % of the original peak, before leftovers are
            // taken for events.
            if (maxW < 0.06f * maxComp0) break;
            for (int32_t i = 0; i < n; i++) fr[size_t(i)].composite = std::max(0.0f, w[size_t(i)]);
            // The old thresholds belong to the undamped curve. The factor is stricter than the 1.2
            // of the first pass, and accentThr stays as it was because the final stage compares it
            // with the restored curve.
            ComputeLocalThresholds(fr, shots, params, t.analysisFps, 1.35f, false);
        }
        const size_t passStart = events.size();
        const float minGap = std::max(3.0f * invFps, model.valid ? model.minGap : params.minEventGap);
        // Later passes let events lie closer together: for a minGap of 0.25 s at 25 fps the gap is
        // 0.25, then 0.125, then 0.08 s, where the two-frame floor takes over.
        const float mergeGap = std::max(2.0f * invFps, p == 0 ? minGap : (0.5f / float(p)) * minGap);
        float maxC = 0.0f;
        for (int32_t i = 0; i < n; i++) {
            comp[size_t(i)] = fr[size_t(i)].composite;
            maxC = std::max(maxC, comp[size_t(i)]);
        }
        const float maxCn = std::max(0.001f, maxC);
        const float floorC = std::max(0.0001f, 0.02f * maxC);
        // A pass measures strength against its own maximum, so without these factors a weak late
        // find would look as strong as a first one. In the second pass they are 0.5, about 0.59
        // and about 0.67.
        const float fI = 1.0f / float(p + 1), fG = 1.0f / (0.7f * float(p) + 1.0f), fC = 1.0f / (0.5f * float(p) + 1.0f);

        // Peaks of the working curve.
        std::vector<Candidate> peaks;
        for (int32_t i = 1; i <= n - 2; i++) {
            const float c = comp[size_t(i)];
            // On a flat top only the first frame qualifies. The loop leaves out the first and last
            // frame, which lack a neighbour.
            if (!(c > comp[size_t(i - 1)] && c >= comp[size_t(i + 1)])) continue;
            const float thr = std::max(0.006f * maxC, fr[size_t(i)].adaptiveThr);
            // Concentrated motion lowers the bar by up to 35 %: a threshold of 0.2 becomes 0.13 at
            // a foregroundMass of 1.
            bool take = c > (1.0f - 0.35f * fr[size_t(i)].foregroundMass) * thr;
            if (!take) {
                float lowest = c;
                // Second chance for a peak under a high local threshold: it counts if it rises
                // more than 8 % of the pass's maximum above the lowest value within three frames.
                for (int32_t j = std::max(0, i - 3); j <= std::min(n - 1, i + 3); j++) lowest = std::min(lowest, comp[size_t(j)]);
                take = c - lowest > 0.08f * maxC;
            }
            if (!take) continue;
            Candidate cand{i, c, 0.0f, 0.0f};
            MeasurePeak(comp, cand, invFps);
            peaks.push_back(cand);
        }
        peaks = SuppressNeighbours(std::move(peaks), [&](const Candidate& a, const Candidate& b) {
            return std::fabs(fr[size_t(a.index)].time - fr[size_t(b.index)].time) < mergeGap;
        });
        // SuppressNeighbours returns prominence order; back in time order, the merge below keeps
        // the earlier of two equally intense peaks.
        std::sort(peaks.begin(), peaks.end(), [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
        float maxProm = 0.0f;
        for (const Candidate& c : peaks) maxProm = std::max(maxProm, c.prominence);
        if (maxProm < 0.001f) maxProm = 1.0f;

        for (const Candidate& cand : peaks) {
            const int32_t i = cand.index;
            // F stays the frame of the curve's peak, even when the event's time moves to a nearby
            // impact frame.
            const TraceFrame& F = fr[size_t(i)];
            TraceEvent e;
            // Short peaks become spots and wider ones clusters; later passes draw the line at 0.3
            // s instead of 0.5 s.
            const bool isSpot = cand.width < (p == 0 ? 0.5f : 0.3f);
            int32_t idx = i;
            bool refineOnImpact = false;
            if (isSpot) {
                int32_t bestJ = -1;
                float best = 0.0f;
                // A sudden change shows first on the frame where the impact rises: a flash's
                // onset, not the equal impact of its end on the next frame.
                for (int32_t j = std::max(1, i - 2); j <= std::min(n - 2, i + 2); j++) {
                    const float im = fr[size_t(j)].impact;
                    if (im > fr[size_t(j - 1)].impact && im >= fr[size_t(j + 1)].impact && im > best) {
                        best = im;
                        bestJ = j;
                    }
                }
                // An impact of 0.05 or less does not move the event; it keeps the curve's peak and
                // is refined between frames below.
                if (bestJ >= 0 && best > 0.05f) {
                    idx = bestJ;
                    refineOnImpact = true;
                }
            }
            e.time = fr[size_t(idx)].time;
            // An impact is a change between two frames: the frame that first shows it is the
            // event's own, with nothing in between to interpolate.
            if (!refineOnImpact && idx > 0 && idx < n - 1) {
                auto y = [&](int32_t k) { return comp[size_t(k)]; };
                const float y0 = y(idx - 1), y1 = y(idx), y2 = y(idx + 1);
                const float d = y0 - 2.0f * y1 + y2;
                // The vertex of the parabola through three samples gives the time between frames:
                // 2, 4, 3 have d = -3 and a shift of 1/6 frame towards the higher neighbour. A
                // nearly straight line has no usable vertex and is skipped.
                if (std::fabs(d) > 1e-6f) e.time += std::clamp(0.5f * (y0 - y2) / d, -1.0f, 1.0f) * invFps;
            }
            e.type = isSpot ? TraceEvent_Spot : TraceEvent_Cluster;
            e.suggestedShape = isSpot ? 0 : 1;
            e.tier = 0;
            e.peelLayer = p;
            e.confidence = (cand.prominence / maxProm) * fC;
            e.intensity = ClampOr((cand.value / maxCn) * fI, 0.0f, 1.0f, 0.0f);
            e.suggestedGain = ClampOr(((cand.prominence / maxProm) * 0.85f + 0.15f) * fG, 0.05f, 1.0f, 0.05f);
            e.suggestedWeightCenter = WeightCenterOf(F, model);
            e.visForeground = F.foregroundMass;
            e.visPanX = F.panX;
            e.visSpread = F.spatialSpread;
            e.visCameraMotion = F.cameraMotion;
            e.visBrightness = F.brightness;
            const float span = EventSpan(fr, cand, invFps);
            if (isSpot) {
                e.suggestedDuration = p == 0 ? ClampOr(span, 0.3f, 2.5f, 0.3f) : ClampOr(0.7f * span, 0.2f, 1.5f, 0.2f);
                // The model's scale comes after the limits, so a scaled duration may lie outside
                // them.
                if (model.valid) e.suggestedDuration *= model.spotDurScale;
                e.suggestedSyncOffset = 0.0f;
                e.suggestedSpread = 0.0f;
            } else {
                e.suggestedDuration = p == 0 ? ClampOr(span, 0.6f, 6.0f, 0.6f) : ClampOr(0.7f * span, 0.4f, 4.0f, 0.4f);
                if (model.valid) e.suggestedDuration *= model.sweepDurScale;
                // A cluster is centred on its time, whereas a spot starts at it.
                e.suggestedSyncOffset = 0.5f * e.suggestedDuration;
                e.suggestedSpread = ClampOr(0.2f * cand.width, 0.1f, 0.5f, 0.1f);
            }
            FillCurve(state, e);
            events.push_back(e);
        }

        // Sweeps: broad swells of a more strongly smoothed curve.
        const int32_t r = std::max(3, int32_t(0.75f * t.analysisFps));
        // The mean runs 0.75 s either way, 18 frames at 25 fps, so short peaks flatten out and
        // long swells remain.
        for (int32_t i = 0; i < n; i++) {
            const int32_t lo = std::max(0, i - r), hi = std::min(n - 1, i + r);
            double sum = 0.0;
            for (int32_t j = lo; j <= hi; j++) sum += comp[size_t(j)];
            sweep[size_t(i)] = float(sum / double(hi - lo + 1));
        }
        std::vector<Candidate> swells;
        // The top is compared with five frames on either side, hence the margin at both ends. The
        // small tolerance admits several frames of a flat top, which the suppression below thins
        // out.
        for (int32_t i = 5; i <= n - 6; i++) {
            const float s = sweep[size_t(i)];
            bool top = s >= 2.0f * floorC;
            for (int32_t k = -5; k <= 5 && top; k++)
                if (k != 0 && sweep[size_t(i + k)] > s + 0.0005f) top = false;
            if (!top) continue;
            Candidate cand{i, s, 0.0f, 0.0f};
            MeasurePeak(sweep, cand, invFps);
            swells.push_back(cand);
        }
        const float sweepApart = p == 0 ? 1.0f : 0.5f;
        swells = SuppressNeighbours(std::move(swells), [&](const Candidate& a, const Candidate& b) {
            // Wide swells need more room: widths of 3 s and 1 s must lie at least 1.5 s apart,
            // even where the fixed distance is 1 s.
            return float(std::abs(a.index - b.index)) * invFps < std::max(sweepApart, 0.5f * std::max(a.width, b.width));
        });
        const float minW = p == 0 ? 0.5f : 0.3f;
        float maxSweepProm = 0.0f;
        // Swells too narrow to become events are left out, so they do not lower the confidence of
        // the others.
        for (const Candidate& c : swells)
            if (c.width >= minW) maxSweepProm = std::max(maxSweepProm, c.prominence);
        if (maxSweepProm < 0.001f) maxSweepProm = 1.0f;
        for (const Candidate& cand : swells) {
            if (cand.width < minW) continue;
            const TraceFrame& F = fr[size_t(cand.index)];
            // The smoothing spreads a short peak into a swell around it: a swell next to an event
            // already found (of either kind) is that event again.
            bool covered = false;
            // The list already holds this pass's peaks and the swells accepted before this one. An
            // event lasting 4 s covers swells within 1.2 s of it, a short one those within 0.5 s.
            for (const TraceEvent& other : events)
                if (std::fabs(other.time - F.time) < std::max(0.5f, 0.3f * other.suggestedDuration)) covered = true;
            if (covered) continue;
            TraceEvent e;
            e.time = F.time;
            e.type = TraceEvent_Cluster;
            e.suggestedShape = 1;
            e.tier = 0;
            e.peelLayer = p;
            e.suggestedDuration = ClampOr(1.1f * cand.width, p == 0 ? 0.8f : 0.4f, 8.0f, p == 0 ? 0.8f : 0.4f);
            if (model.valid) e.suggestedDuration *= model.sweepDurScale;
            e.suggestedSyncOffset = 0.5f * e.suggestedDuration;
            e.suggestedSpread = ClampOr(0.08f * e.suggestedDuration, 0.1f, 0.5f, 0.1f);
            e.confidence = (cand.prominence / maxSweepProm) * fC;
            e.intensity = ClampOr((cand.value / maxCn) * fI, 0.0f, 1.0f, 0.0f);
            // The confidence already carries fC, so a swell's gain falls faster from pass to pass
            // than a peak's.
            e.suggestedGain = ClampOr((e.confidence * 0.8f + 0.2f) * fG, 0.05f, 1.0f, 0.05f);
            e.suggestedWeightCenter = WeightCenterOf(F, model);
            FillCurve(state, e);
            events.push_back(e);
        }

        // Drop what an earlier pass already found, then merge close events of this pass.
        std::vector<bool> removed(events.size(), false);
        // Only events of this pass can be flagged here, so earlier finds keep their place and
        // passStart remains valid after the compaction.
        for (size_t i = events.size(); i-- > passStart;)
            for (size_t j = 0; j < passStart; j++)
                if (std::fabs(events[j].time - events[i].time) < minGap) {
                    removed[i] = true;
                    break;
                }
        for (size_t i = passStart; i < events.size(); i++) {
            if (removed[i]) continue;
            for (size_t j = i + 1; j < events.size(); j++) {
                if (removed[j] || !(std::fabs(events[j].time - events[i].time) < mergeGap)) continue;
                // The more intense event wins and a tie keeps the one found first. Once event i
                // loses, the inner loop ends so that it removes no others.
                if (events[i].intensity >= events[j].intensity) {
                    removed[j] = true;
                } else {
                    removed[i] = true;
                    break;
                }
            }
        }
        size_t out = 0;
        for (size_t i = 0; i < events.size(); i++)
            if (!removed[i]) events[out++] = events[i];
        events.resize(out);

        // Without new events nothing would be damped, and the next pass would search the same
        // curve again.
        if (p > 0 && events.size() == passStart) break;
        if (p < 3) {
            for (size_t k = passStart; k < events.size(); k++) {
                const TraceEvent& e = events[k];
                const float radius = std::max(0.3f, 0.6f * e.suggestedDuration);
                for (int32_t f = 0; f < n; f++) {
                    const float d = std::fabs(fr[size_t(f)].time - e.time);
                    // Damping is strongest at the event and fades out smoothly, so it leaves no
                    // step that could pass for a peak: the curve keeps 10 % at the centre, about
                    // 71 % at half the radius and about 99 % at the edge.
                    if (d < radius) w[size_t(f)] *= 1.0f - 0.9f * std::exp(-4.5f * (d / radius) * (d / radius));
                }
            }
            for (float& x : w) x = std::max(0.0f, x);
        }
    }

    // Final stage: the curves as measured, background events, regular runs, ranking.
    float maxComp = 0.0f;
    for (int32_t i = 0; i < n; i++) {
        // From here on the measured curve counts again: the background test, the rebuilt run
        // curves and the drawn heights all read it.
        fr[size_t(i)].composite = savedComposite[size_t(i)];
        fr[size_t(i)].adaptiveThr = savedThreshold[size_t(i)];
        maxComp = std::max(maxComp, savedComposite[size_t(i)]);
    }
    // A run without activity gets 1, so the division in RankTraceEvents stays defined.
    t.maxComposite = maxComp < 0.001f ? 1.0f : maxComp;

    const std::vector<int32_t> shotOf = ShotOfFrame(shots, n);
    std::vector<float> shotPeak(shots.size(), 0.0f);
    for (int32_t i = 0; i < n; i++)
        shotPeak[size_t(shotOf[size_t(i)])] = std::max(shotPeak[size_t(shotOf[size_t(i)])], fr[size_t(i)].composite);

    const int32_t rb = std::max(2, int32_t(0.5f * t.analysisFps));
    for (TraceEvent& e : events) {
        if (e.traceLayer != 0 || n == 0) continue;
        const int32_t i = FrameIndexAt(e.time, t.analysisFps, n);
        float localMax = 0.0f, minAccent = 1e9f, maxFg = 0.0f;
        for (int32_t j = std::max(0, i - 2); j <= std::min(n - 1, i + 2); j++) {
            localMax = std::max(localMax, fr[size_t(j)].composite);
            // The lowest accent threshold and the highest foregroundMass nearby are used, so a
            // doubtful event tends to stay in the foreground.
            minAccent = std::min(minAccent, fr[size_t(j)].accentThr);
            maxFg = std::max(maxFg, fr[size_t(j)].foregroundMass);
        }
        float localMin = localMax;
        for (int32_t j = std::max(0, i - rb); j <= std::min(n - 1, i + rb); j++)
            localMin = std::min(localMin, fr[size_t(j)].composite);
        // Share of the peak lost within about half a second: from 0.5 down to 0.45 is 0.1, under
        // the limit of 0.2, so the event is part of steady activity and goes to the background.
        const float drop = localMax > 1e-6f ? (localMax - localMin) / localMax : 0.0f;
        // Faint needs both: below the relaxed accent threshold and below 35 % of its shot's peak.
        // A modest event in a quiet shot therefore stays in front.
        const bool faint = localMax < (1.0f - 0.35f * maxFg) * minAccent &&
                           localMax < 0.35f * shotPeak[size_t(shotOf[size_t(i)])];
        if (drop < 0.2f || faint) {
            e.traceLayer = 1;
            e.tier = 1;
        }
    }

    auto byTime = [](const TraceEvent& a, const TraceEvent& b) { return a.time < b.time; };
    // MergeRegularRuns measures gaps between neighbours in the list, and the passes append their
    // finds one after another, so sorting must come first.
    std::sort(events.begin(), events.end(), byTime);
    MergeRegularRuns(state, events);
    std::sort(events.begin(), events.end(), byTime);
    // Ranking comes last because merging removes events, and the rank steps depend on how many are
    // left.
    RankTraceEvents(t);
    t.numFrames = n;
    t.valid = 1;
}
