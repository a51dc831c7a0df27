/*
 * Works out how much each layer should yield where many sound at once, as decibel cuts turned into
 * linear multipliers. Density and fine ducking count layers into time bins, then sample those bins
 * back along each layer; hero clearance works from event times and the EQ from pairwise overlaps.
 * The fine pass multiplies the density and clearance curves into deconGain, so both must be
 * current before it runs. Muted layers neither get a cut nor add to the crowding. Loudness is read
 * from the layer's own gain settings, not from these curves, so one cut doesn't change how the
 * next pass ranks layers.
 */
#include "render/post_passes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "library/band_weights.h"
#include "model/project.h"

namespace {

// Points per gain curve, spread evenly over a layer with both ends included. The layer's curve
// arrays are written at all of these indices.
constexpr int kPoints = 32;
// Bins are sized from project times: like every buffer of the render engine they stop at three hours.
constexpr double kMaxTimelineSeconds = 10800.0;

float LayerGain(const Layer& layer)
{
    return layer.layerGain * layer.userVolume;
}

// Null when the index is out of range. The pointer refers into project.events, so it must not be
// kept across a change to that vector.
const Event* EventOf(const Project& project, const Layer& layer)
{
    if (layer.eventIdx < 0 || layer.eventIdx >= static_cast<int>(project.events.size())) return nullptr;
    return &project.events[layer.eventIdx];
}

bool IsHero(const Project& project, const Layer& layer)
{
    const Event* e = EventOf(project, layer);
    return e && e->hero;
}

// Dividing by kPoints - 1 puts point 0 on the start and the last point on the end: a 3.1 s layer
// is sampled every 0.1 s.
float PointTime(const Layer& layer, int j, float offset = 0.0f)
{
    return offset + layer.startTime + static_cast<float>(j) / (kPoints - 1) * layer.duration;
}

// A bin index for a time, clamped into [0, last].
int BinOf(double t, double binsPerSecond, int last)
{
    const double b = std::floor(t * binsPerSecond);
    // The negated test sends NaN to bin 0 along with negative times. The upper limit is compared
    // as a double, before the cast, so a huge time can't overflow the int.
    if (!(b > 0.0)) return 0;
    return b > last ? last : static_cast<int>(b);
}

// The extra bin holds the end time itself: 10 s at 4 bins per second gives 41 bins, 0 to 40.
int BinCount(double end, double binsPerSecond)
{
    return static_cast<int>(std::floor(std::min(end, kMaxTimelineSeconds) * binsPerSecond)) + 1;
}

// Centred mean over 2 radius + 1 points, fewer at the ends.
void SmoothCurve(const float in[kPoints], float out[kPoints], int radius)
{
    // Needs separate arrays, since later points still read the unsmoothed neighbours. With radius
    // 2, point 0 averages three values and point 2 averages five.
    for (int j = 0; j < kPoints; ++j) {
        float sum = 0.0f;
        int n = 0;
        for (int k = std::max(0, j - radius); k <= std::min(kPoints - 1, j + radius); ++k) {
            sum += in[k];
            ++n;
        }
        out[j] = sum / n;
    }
}

bool AnyBelow(const float curve[kPoints], float limit)
{
    for (int j = 0; j < kPoints; ++j)
        if (curve[j] < limit) return true;
    return false;
}

// Expects u within 0 to 1 and doesn't clamp it. The slope is zero at both ends, so ramps join flat
// parts without a corner: 0.25 gives about 0.156, 0.5 gives 0.5.
float Smoothstep(float u)
{
    return u * u * (3.0f - 2.0f * u);
}

}  // namespace

void ApplyDensityPass(Project& project)
{
    auto& layers = project.layers;
    // Cleared ahead of the early returns; otherwise the fine pass could fold in a curve from an
    // earlier run.
    for (Layer& layer : layers) layer.hasDensityGain = 0;
    if (layers.empty() || project.events.empty()) return;
    double end = 0.0;
    for (const Layer& l : layers)
        if (!l.muted) end = std::max(end, static_cast<double>(l.startTime) + l.duration);
    if (!(end > 0.0)) return;
    const int bins = BinCount(end, 4.0), last = bins - 1;
    std::vector<int> counts(static_cast<size_t>(bins), 0);
    std::vector<double> gainSums(static_cast<size_t>(bins), 0.0);
    for (const Layer& l : layers) {
        if (l.muted) continue;
        const int first = BinOf(l.startTime, 4.0, last);
        const int stop = BinOf(static_cast<double>(l.startTime) + l.duration, 4.0, last);
        // Both end bins are counted: a layer from 0 to 1 s fills bins 0 to 4. Heroes count towards
        // the crowding although they are not cut below.
        for (int b = first; b <= stop; ++b) {
            counts[b]++;
            gainSums[b] += LayerGain(l);
        }
    }
    std::vector<float> density(static_cast<size_t>(bins));
    for (int b = 0; b < bins; ++b) {
        int sum = 0, n = 0;
        // Averages up to nine quarter-second bins around b, so a brief pile-up weighs less than a
        // lasting one. At the timeline's ends the mean is over the bins that exist.
        for (int k = std::max(0, b - 4); k <= std::min(last, b + 4); ++k) {
            sum += counts[k];
            ++n;
        }
        density[b] = static_cast<float>(sum) / n;
    }
    for (Layer& l : layers) {
        if (l.muted || IsHero(project, l)) continue;
        const float g = LayerGain(l);
        float factors[kPoints];
        for (int j = 0; j < kPoints; ++j) {
            const int b = BinOf(PointTime(l, j), 4.0, last);
            const float d = density[b];
            if (d <= 4.0f) {
                factors[j] = 1.0f;
                continue;
            }
            // The cut grows from nothing at a density of 4 to its full size at 8.
            float over = (d - 4.0f) * 0.25f;
            over = std::isnan(over) ? 0.0f : std::clamp(over, 0.0f, 1.0f);
            float rel;
            if (counts[b] > 0) {
                const double mean = gainSums[b] / counts[b];
                rel = mean > 0.001 ? static_cast<float>(g / mean) : 1.0f;
            } else {
                rel = g;
            }
            // Layers quiet against the bin's mean yield more. At density 6, over is 0.5: a layer
            // at the mean gets f = 0.3 and loses 0.6 dB (0.933), one at a fifth of it gets f = 1
            // and loses 2 dB (0.794).
            float f = 1.3f - rel;
            f = std::isnan(f) ? 0.3f : std::clamp(f, 0.3f, 1.0f);
            factors[j] = std::pow(10.0f, -4.0f * over * f / 20.0f);
        }
        // A curve that stays within about 0.1 dB of unity is dropped. densityGain then keeps its
        // old contents, so it means something only while the flag is set.
        if (!AnyBelow(factors, 0.99f)) continue;
        SmoothCurve(factors, l.densityGain, 2);
        l.hasDensityGain = 1;
    }
}

void ApplyHeroClearance(Project& project)
{
    auto& layers = project.layers;
    for (Layer& layer : layers) layer.hasClearanceGain = 0;
    if (!project.heroClearanceEnabled || layers.empty() || project.events.empty()) return;
    std::vector<float> heroTimes;
    for (const Event& e : project.events)
        if (e.hero) heroTimes.push_back(e.time);
    if (heroTimes.empty()) return;
    // The floor keeps the rising ramp's division away from zero when the span is zero or negative.
    const float lead = std::max(project.heroClearanceSpan, 0.02f);

    for (Layer& l : layers) {
        if (l.muted || !(l.duration > 0.0f)) continue;
        const Event* event = EventOf(project, l);
        // A layer without a valid event is left alone here, whereas the density pass treats it as
        // an ordinary non-hero layer.
        if (!event || event->hero) continue;
        const bool bed = event->shape == ShapeType_Fill || event->shape == ShapeType_Bed;
        // Depth is in decibels. With a project depth of 6, fills and beds drop 6 dB (0.50) and
        // other shapes 4.2 dB (0.62).
        const float depth = (bed ? 1.0f : 0.7f) * project.heroClearanceDepth;
        if (depth <= 0.01f) continue;
        float factors[kPoints];
        for (int j = 0; j < kPoints; ++j) {
            const float t = PointTime(l, j);
            float dip = 0.0f;
            for (float h : heroTimes) {
                // The dip rises over the lead, holds for 0.1 s from the hero and recovers over the
                // next 0.4 s. For a hero at 10 s with a 0.2 s lead, v is 0.5 at 9.9 s, 1 from 10.0
                // to 10.1 s, 0.5 at 10.3 s and 0 from 10.5 s.
                float v = 0.0f;
                if (t <= h - lead || t >= h + 0.5f)
                    v = 0.0f;
                else if (t < h)
                    v = Smoothstep((t - (h - lead)) / lead);
                else if (t <= h + 0.1f)
                    v = 1.0f;
                else
                    v = 1.0f - Smoothstep((t - (h + 0.1f)) / 0.4f);
                // The strongest dip wins instead of a sum, so heroes close together don't push the
                // cut past the chosen depth.
                dip = std::max(dip, v);
            }
            factors[j] = std::pow(10.0f, -dip * depth / 20.0f);
        }
        if (!AnyBelow(factors, 0.99f)) continue;
        SmoothCurve(factors, l.clearanceGain, 1);
        l.hasClearanceGain = 1;
    }
}

void ApplyFinePass(Project& project)
{
    auto& layers = project.layers;
    double end = 0.0;
    for (const Layer& l : layers)
        if (!l.muted) end = std::max(end, static_cast<double>(l.deconOffset) + l.startTime + l.duration);
    if (!(end > 0.0)) return;
    constexpr double kBinsPerSecond = 20.0;  // 50 ms bins
    const int bins = BinCount(end, kBinsPerSecond), last = bins - 1;

    // Stagger: layers of one event that start together are spread over a few milliseconds.
    struct Group {
        // Later layers are compared with this start, not with the latest member, so a group can't
        // creep along: starts at 0, 10 and 20 ms form one group of two and one of one.
        float firstStart;
        std::vector<int> members;
    };
    std::vector<Group> groups;
    std::unordered_map<int32_t, std::vector<int>> groupsByEvent;
    for (int i = 0; i < static_cast<int>(layers.size()); ++i) {
        Layer& l = layers[i];
        if (l.muted) continue;
        // Layers that end up alone in a group, or in a hero group skipped below, keep this zero.
        l.deconOffset = 0.0f;
        // Holds indices into groups rather than pointers, because groups may reallocate as it
        // grows.
        std::vector<int>& candidates = groupsByEvent[l.eventIdx];
        int joined = -1;
        for (int g : candidates)
            if (std::fabs(groups[g].firstStart - l.startTime) < 0.015f) {
                joined = g;
                break;
            }
        if (joined < 0) {
            joined = static_cast<int>(groups.size());
            groups.push_back({l.startTime, {}});
            candidates.push_back(joined);
        }
        groups[joined].members.push_back(i);
    }
    for (Group& group : groups) {
        const int n = static_cast<int>(group.members.size());
        if (n < 2) continue;
        // Members share one event index, so the first one answers for the group. With the fine
        // pass disabled, hero groups are staggered too.
        if (project.finePassEnabled && IsHero(project, layers[group.members[0]])) continue;
        // The loudest layer comes first and stays at offset zero as the anchor. Stability keeps
        // equal gains in layer order, which makes the offsets repeatable.
        std::stable_sort(group.members.begin(), group.members.end(),
                         [&](int a, int b) { return LayerGain(layers[a]) > LayerGain(layers[b]); });
        const float ref = LayerGain(layers[group.members[0]]);
        for (int j = 1; j < n; ++j) {
            Layer& l = layers[group.members[j]];
            const float rel = ref > 0.001f ? LayerGain(l) / ref : 1.0f;
            // Quieter layers move further, and odd places go late while even ones go early by 0.6
            // of the amount. For gains 1.0 and 0.5, the second layer gets 5 + 5 + 7.5 = 17.5 ms
            // late.
            const float off = 0.005f + 0.01f * j / n + 0.015f * (1.0f - rel);
            l.deconOffset = (j % 2 == 1) ? off : -0.6f * off;
        }
    }

    // Band ownership: per bin and band the loudest layer owns it; hero layers take it over.
    struct BandBin {
        float sums[5] = {};
        int owner[5] = {-1, -1, -1, -1, -1};
        float ownerEnergy[5] = {};
        int count = 0;
    };
    std::vector<BandBin> grid(static_cast<size_t>(bins));
    std::vector<uint8_t> heroLayer(layers.size(), 0);
    std::vector<std::array<float, 5>> bandWeights(layers.size());
    for (int i = 0; i < static_cast<int>(layers.size()); ++i) {
        const Layer& l = layers[i];
        if (l.muted) continue;
        BandWeightsFromPosition(l.weight, bandWeights[i].data());
        heroLayer[i] = IsHero(project, l) ? 1 : 0;
        const float g = LayerGain(l);
        // Uses the offsets just set, so the stagger has to be finished first; the curve sampling
        // below adds the same offset.
        const double start = static_cast<double>(l.deconOffset) + l.startTime;
        const int first = BinOf(start, kBinsPerSecond, last);
        const int stop = BinOf(start + l.duration, kBinsPerSecond, last);
        for (int b = first; b <= stop; ++b) {
            BandBin& bin = grid[b];
            bin.count++;
            for (int k = 0; k < 5; ++k) {
                const float e = g * bandWeights[i][k];
                bin.sums[k] += e;
                const int owner = bin.owner[k];
                const bool ownerHero = owner >= 0 && heroLayer[owner];
                // A hero takes the band from any non-hero, however loud, and from a quieter hero;
                // a non-hero can't take it back. A hero at 0.1 thus displaces an owner at 0.8, and
                // ownerEnergy falls to 0.1. Equal energies leave the earlier layer in place.
                const bool take = heroLayer[i] ? (owner < 0 || e > bin.ownerEnergy[k] || !ownerHero)
                                               : (e > bin.ownerEnergy[k] && !ownerHero);
                if (take) {
                    bin.owner[k] = i;
                    bin.ownerEnergy[k] = e;
                }
            }
        }
    }

    static const float kBandFactor[5] = {1.4f, 0.7f, 0.5f, 1.0f, 1.4f};
    for (int i = 0; i < static_cast<int>(layers.size()); ++i) {
        Layer& l = layers[i];
        if (l.muted) continue;
        if (heroLayer[i]) {
            l.hasDeconGain = 0;
            continue;
        }
        // A second loop is needed because owners and sums are final only after every unmuted layer
        // has been entered in the grid.
        const auto& bw = bandWeights[i];
        float fine[kPoints];
        for (int j = 0; j < kPoints; ++j) {
            const int b = BinOf(PointTime(l, j, l.deconOffset), kBinsPerSecond, last);
            const BandBin& bin = grid[b];
            float cut = 0.0f;
            if (bin.count > 1)
                for (int k = 0; k < 5; ++k) {
                    if (bw[k] < 0.05f || bin.owner[k] == i || bin.sums[k] < 0.01f) continue;
                    // Compares the band's total with its owner's share. Owner 0.4 and total 1.2
                    // give r = 3, so 0.75 of 6 dB; a layer with weight 0.5 in band 0 adds 4.5 ×
                    // 0.5 × 1.4 = 3.15 dB. The ratio's part is full from r = 3.5.
                    const float r = bin.sums[k] / std::max(0.01f, bin.ownerEnergy[k]);
                    if (r > 1.5f) cut += std::min(1.0f, (r - 1.5f) * 0.5f) * 6.0f * bw[k] * kBandFactor[k];
                }
            // The bands' cuts add up, but the sum stops at 9 dB, a factor of about 0.35.
            fine[j] = std::pow(10.0f, -std::min(cut, 9.0f) / 20.0f);
        }
        const bool fineCut = AnyBelow(fine, 0.99f);
        if (!fineCut && !l.hasDensityGain && !l.hasClearanceGain) {
            l.hasDeconGain = 0;
            continue;
        }
        float smoothed[kPoints];
        if (fineCut) SmoothCurve(fine, smoothed, 1);
        for (int j = 0; j < kPoints; ++j) {
            // The other two curves were smoothed when written, so only the fine curve is smoothed
            // here. Multiplying the factors adds their decibels, and the 9 dB cap doesn't bound
            // the combined result.
            float v = fineCut ? smoothed[j] : 1.0f;
            if (l.hasDensityGain) v *= l.densityGain[j];
            if (l.hasClearanceGain) v *= l.clearanceGain[j];
            l.deconGain[j] = v;
        }
        l.hasDeconGain = 1;
    }
}

void ComputeDeconflictEq(Project& project)
{
    auto& layers = project.layers;
    for (Layer& l : layers) {
        // Unity gains are written before the early returns, so muted layers and empty timelines
        // end up neutral as well.
        std::fill(l.eqGains, l.eqGains + 5, 1.0f);
        l.hasEqGains = 0;
    }
    if (layers.empty()) return;
    double end = 0.0;
    for (const Layer& l : layers)
        if (!l.muted) end = std::max(end, static_cast<double>(l.startTime) + l.duration);
    if (!(end > 0.0)) return;

    // Unmuted layers sorted by start: the layers overlapping one layer lie in a short run of it.
    std::vector<int> order;
    std::vector<std::array<float, 5>> bandWeights(layers.size());
    float longest = 0.0f;
    for (int i = 0; i < static_cast<int>(layers.size()); ++i)
        if (!layers[i].muted) {
            order.push_back(i);
            BandWeightsFromPosition(layers[i].weight, bandWeights[i].data());
            longest = std::max(longest, layers[i].duration);
        }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return layers[a].startTime < layers[b].startTime; });

    for (int a : order) {
        Layer& la = layers[a];
        // Overlap is judged from the plain start times, without the fine pass's stagger.
        const float startA = la.startTime, endA = la.startTime + la.duration;
        const float gA = LayerGain(la);
        double over[5] = {};
        double cover = 0.0;
        // Every layer that can overlap A starts after startA - longest and before endA.
        auto it = std::lower_bound(order.begin(), order.end(), startA - longest,
                                   [&](int i, float t) { return layers[i].startTime < t; });
        for (; it != order.end() && layers[*it].startTime < endA; ++it) {
            const int b = *it;
            if (b == a) continue;
            const Layer& lb = layers[b];
            const float overlap = std::min(endA, lb.startTime + lb.duration) - std::max(startA, lb.startTime);
            if (!(overlap > 0.0f)) continue;
            // The share of A's length that B covers: 1 s of overlap on a 2 s layer is 0.5. The
            // floor limits the share for very short layers.
            const double ov = overlap / std::max(0.01f, la.duration);
            cover += ov;
            for (int k = 0; k < 5; ++k) over[k] += LayerGain(lb) * ov * bandWeights[b][k];
        }
        // Shares add up across layers, so two that each cover a quarter of A reach the limit, and
        // cover can exceed 1.
        if (cover < 0.5) continue;
        const auto& bwA = bandWeights[a];
        for (int k = 0; k < 5; ++k) {
            // Band k is cut once the overlapping energy passes 1.5 times A's own. With 0.4 for A
            // and 1.2 over it the ratio is 3, amount is 0.5 and the cut 3 dB (0.708); it stops at
            // 6 dB from a ratio of 4.5. Heroes get no exemption here.
            if (!(over[k] > 1.5 * bwA[k] * gA) || bwA[k] <= 0.05f) continue;
            const double amount = std::min(1.0, (over[k] / std::max(0.01f, bwA[k] * gA) - 1.5) / 3.0);
            la.eqGains[k] = static_cast<float>(std::pow(10.0, -6.0 * amount / 20.0));
            la.hasEqGains = 1;
        }
    }
}
