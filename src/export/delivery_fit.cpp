/*
 * Fits a session's layers onto the tracks its busses declare, folding overlapping layers together
 * until they fit or no admissible pair is left. FitToDelivery works on a copy of the layers: it
 * groups each declaring bus's tracks into pools of one format, assigns layers to the nearest pool
 * and lets MergeUntilFits alternate PackIntoTracks with BestPair and FoldPair. Placements gather
 * in a DeliveryFitWork and are written back as track numbers once the fitted layout is known.
 * Folded layers stay in the list and point to comp layers appended after them, so indices stay
 * valid. Rendering and the report come last.
 */
#include "export/delivery_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "export/channel_plan.h"
#include "library/band_weights.h"
#include "model/event_intervals.h"
#include "audio/spatial_format.h"
#include "model/selection.h"
#include "base/session_log.h"

DeliveryFit liveDeliveryFit;
bool DeliveryPreviewValid = false;

namespace {

const char* Plural(int32_t count) { return count == 1 ? "" : "s"; }

bool EventValid(const std::vector<Event>& events, int32_t e) { return e >= 0 && e < (int32_t)events.size(); }

// A layer whose event index is out of range counts as not muted, so it can still be delivered.
bool EventMuted(const std::vector<Event>& events, const Layer& layer)
{
    return EventValid(events, layer.eventIdx) && events[layer.eventIdx].muted;
}

// A layer the fit would deliver: sounding, with a file, in an event that is not muted.
bool Deliverable(const std::vector<Event>& events, const Layer& layer)
{
    return !layer.muted && !layer.filepath.empty() && !EventMuted(events, layer);
}

int32_t ClampFormat(int32_t fmt) { return std::clamp(fmt, 0, 3); }

// Keeps loops over trackGroups within 0 to kMaxBusTrackGroups even when the stored count is
// negative or too large.
int32_t GroupCount(const Bus& bus) { return std::clamp(bus.trackGroupCount, 0, kMaxBusTrackGroups); }

// A layer with procMode 1 does not count as transient however short it is; otherwise 0.75 s is the
// longest that does.
bool IsTransient(const Layer& l) { return l.procMode != 1 && l.duration <= 0.75f; }

// The attribute lets the compiler check the arguments against the format string. It needs this
// separate declaration because GCC does not accept it in this position on a definition.
void AppendLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendLine(std::string& out, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut, so a very long name shortens its line rather than
    // overrunning the buffer.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

// The rules BestPair applies in one attempt. The four rule flags forbid mixing unlike layers, or
// touching protected ones; spectral asks for a profile distance of at most 0.3, and sameEvent for
// a common event. A false flag lifts its restriction.
struct Pass {
    const char* label;
    bool protectedRule, lowRule, heroRule, transientRule, spectral, sameEvent;
};

// Order matters: MergeUntilFits takes the first pass that offers a pair, so a rule is given up
// only when stricter passes find nothing. Transients go first, then heroes, then the protected and
// low-band rules together. Even the last pass keeps BestPair's fixed conditions: some overlap, the
// same group and no foldPin of 1.
const Pass kPasses[] = {
    {"spectral merge", true, true, true, true, true, false},
    {"event comp", true, true, true, true, false, true},
    {"cross-event merge", true, true, true, true, false, false},
    {"last resort: transient with its tail", true, true, true, false, false, false},
    {"last resort: hero with non-hero", true, true, false, false, false, false},
    {"last resort: separability given up to fit", false, false, false, false, false, false},
};

// A negative target means none and is tested before the cast, since -1 would otherwise turn into
// 4294967295 and could equal a uid.
bool UidMatches(int32_t target, uint32_t uid) { return target >= 0 && (uint32_t)target == uid; }

// The best admissible pair among the candidates under one pass; false when there is none.
bool BestPair(const DeliveryFitWork& work, const std::vector<int32_t>& candidates, const Pass& pass, int32_t& outA,
              int32_t& outB)
{
    const std::vector<Layer>& layers = work.fit->layers;
    const std::vector<Event>& events = *work.events;
    // Lower scores are better, so the search starts above any score it expects to meet.
    double best = 1e30;
    bool found = false;
    for (size_t i = 0; i < candidates.size(); i++) {
        for (size_t j = i + 1; j < candidates.size(); j++) {
            const int32_t ia = candidates[i], ib = candidates[j];
            const Layer& a = layers[ia];
            const Layer& b = layers[ib];
            if (ia == ib || a.foldPin == 1 || b.foldPin == 1 || a.group != b.group) continue;
            const float ab = OverlapFraction(a, b);
            // A fold only frees track time where its members sound together, so pairs without
            // overlap are passed over.
            if (!(ab > 0.0f)) continue;
            if (pass.protectedRule && (work.protectedLayers.count(ia) || work.protectedLayers.count(ib))) continue;
            if (pass.lowRule && IsDominantBand(a) != IsDominantBand(b)) continue;
            if (pass.heroRule && LayerEventIsHero(events, a) != LayerEventIsHero(events, b)) continue;
            if (pass.transientRule && IsTransient(a) != IsTransient(b)) continue;
            const float distance = ProfileDistance(a, b);
            // Written as a negated comparison so that a NaN distance is rejected too.
            if (pass.spectral && !(distance <= 0.3f)) continue;
            const bool sameEvent = a.eventIdx == b.eventIdx;
            if (pass.sameEvent && !sameEvent) continue;
            // The larger of the two fractions is used, so a short layer lying inside a long one
            // counts as full overlap. For example, distance 0.2 with overlap 1 scores 0.2 / 1.25 =
            // 0.16; a shared event makes it 0.096, a foldPin of 2 then 0.024, and a matching
            // foldTarget 0.0012.
            double score = distance / (std::max(ab, OverlapFraction(b, a)) + 0.25);
            if (sameEvent) score *= 0.6;
            if (a.foldPin == 2 || b.foldPin == 2) score *= 0.25;
            if (UidMatches(a.foldTarget, b.uid) || UidMatches(b.foldTarget, a.uid)) score *= 0.05;
            // The strict comparison keeps the earlier pair in candidate order on equal scores. A
            // distance of 0 scores 0 whatever the factors, so the first such pair wins.
            if (score < best) {
                best = score;
                outA = ia;
                outB = ib;
                found = true;
            }
        }
    }
    return found;
}

// Index of the fold record this layer is the comp of, or -1 for a plain layer. The role is tested
// first because a comp absorbed by another changes to role 1 while its emptied record still names
// it.
int32_t FindComp(const DeliveryFit& fit, int32_t layer)
{
    if (fit.layers[layer].foldRole != 2) return -1;
    for (size_t c = 0; c < fit.foldComps.size(); c++)
        if (fit.foldComps[c].compLayer == layer) return (int32_t)c;
    return -1;
}

void RemoveMember(std::vector<int32_t>& members, int32_t layer)
{
    members.erase(std::remove(members.begin(), members.end(), layer), members.end());
}

// Position of the bus's first track in the whole delivery, following the layout's bus order.
int32_t BusFirstTrack(const TrackLayout& layout, int32_t bus)
{
    // With bus order {1, 0}, 4 tracks on bus 0 and 2 on bus 1, bus 0 starts at track 2 and bus 1
    // at track 0.
    int32_t first = 0;
    const int32_t count = std::clamp(layout.busCount, 0, kMaxBusses);
    for (int32_t p = 0; p < count; p++) {
        int32_t b = layout.busOrder[p];
        // An order entry that names no bus falls back to the bus at its own position.
        if (b < 0 || b >= count) b = p;
        if (b == bus) return first;
        first += BusTrackCount(layout, b);
    }
    return first;
}

// Appends to fit.report, which FitToDelivery has left empty on this path. It runs after
// RenderComps because the fold times and the too-long warning come from rendering.
void WriteReport(DeliveryFit& fit, const DeliveryFitWork& work, const TrackLayout& layout)
{
    std::string& r = fit.report;
    const int32_t busCount = std::clamp(layout.busCount, 0, kMaxBusses);
    int32_t declaring = 0;
    for (int32_t b = 0; b < busCount; b++)
        if (layout.busses[b].trackGroupCount >= 1) declaring++;
    AppendLine(r, "Delivery: %d bus%s declare%s tracks\n", declaring, declaring == 1 ? "" : "ses",
               declaring == 1 ? "s" : "");
    const int32_t folds = (int32_t)fit.foldComps.size();
    AppendLine(r, "Session %d tracks -> delivery %d tracks, %d fold%s\n\n", fit.sessionTracks, fit.deliveryTracks,
               folds, Plural(folds));
    r += "Busses\n";
    for (int32_t b = 0; b < busCount; b++) {
        const Bus& bus = layout.busses[b];
        if (bus.trackGroupCount <= 0) {
            // A free bus is counted in the fitted layout, where its lanes are unchanged; a
            // declaring bus shows its declaration and the tracks actually taken.
            const int32_t tracks = BusTrackCount(fit.fittedLayout, b);
            AppendLine(r, "  %-20s free  (%d track%s, as the session)\n", bus.name, tracks, Plural(tracks));
            continue;
        }
        std::string declaration;
        for (int32_t g = 0; g < GroupCount(bus); g++) {
            if (g > 0) declaration += " + ";
            declaration += std::to_string(bus.trackGroups[g].n) + " " + TrackFormatName(bus.trackGroups[g].fmt);
        }
        int32_t used = 0;
        // A pool's figure is its highest occupied position plus one. PackIntoTracks takes the
        // first free track, so no position below that one is empty, and adding up the bus's pools
        // gives its tracks in use.
        for (size_t p = 0; p < work.pools.size(); p++)
            if (work.pools[p].bus == b) used += work.usedTracks[p];
        AppendLine(r, "  %-20s declares %-24s  %d used\n", bus.name, declaration.c_str(), used);
    }
    if (!fit.foldComps.empty()) {
        r += "\nFolds\n";
        for (const FoldComp& comp : fit.foldComps) {
            // A record emptied by FoldPair when its comp joined another has nothing to list.
            if (comp.members.empty() || comp.compLayer < 0 || comp.compLayer >= (int32_t)fit.layers.size()) continue;
            AppendLine(r, "  %s  (%s, %d layers)\n", fit.layers[comp.compLayer].name.c_str(), comp.label.c_str(),
                       (int32_t)comp.members.size());
            for (int32_t m : comp.members) {
                const Layer& member = fit.layers[m];
                AppendLine(r, "      %-40s  %7.2fs  %5.2fs\n", member.name.c_str(), member.startTime, member.duration);
            }
        }
        r += "\nEvery folded clip carries the Revert-to-Source manifest of its\nmembers, so it can be exploded back "
             "into them - in-project, or from\nthe exported BWAV after a round trip through Pro Tools.\n";
    }
    if (!fit.compsTooLong.empty()) {
        const int32_t n = (int32_t)fit.compsTooLong.size();
        AppendLine(r, "\n*** WARNING: %d fold%s too long to hold in memory - %s layers ship unfolded:\n", n,
                   Plural(n), n == 1 ? "its" : "their");
        for (int32_t c : fit.compsTooLong)
            AppendLine(r, "      %-40s  %7.2fs  %5.2fs\n", fit.layers[c].name.c_str(), fit.layers[c].startTime,
                       fit.layers[c].duration);
    }
    if (fit.unplacedCount > 0)
        AppendLine(r,
                   "\n*** WARNING: %d layer%s could not be placed and are NOT in this\ndelivery. Raise the declaration "
                   "on the bus that is full, or bounce\nevents together on the timeline.\n",
                   fit.unplacedCount, Plural(fit.unplacedCount));
}

// Renders each live comp into a voice and copies the result's timing, fades and envelope back to
// the comp layer. Members without audio, or all members of a comp that gives no frames, return to
// role 0. It needs the comps' final format and track, which are read here.
void RenderComps(DeliveryFit& fit, const MixEngine& engine, int sampleRate, bool volumeAutomation)
{
    for (FoldComp& comp : fit.foldComps) {
        // Passes over emptied records and comps that have lost role 2, such as one FitToDelivery
        // could not place and marked 3.
        if (comp.members.empty() || comp.compLayer < 0 || fit.layers[comp.compLayer].foldRole != 2) continue;
        MixVoice voice;
        float fadeIn = 0.0f, fadeOut = 0.0f;
        bool hasEnvelope = false;
        float envelope[256] = {};
        std::vector<int32_t> missing;
        // The comp feeds the LFE as its first member would on its track.
        const int32_t format = fit.layers[comp.compLayer].fmt;
        const float lfeSend = ExportChannelPlan(fit.layers[comp.members[0]], format).lfeSend ? kLfeSendGain : 0.0f;
        RenderFoldComp(comp, engine, sampleRate, format, lfeSend, voice, fadeIn, fadeOut,
                       volumeAutomation, &hasEnvelope, envelope, &missing);
        fit.membersWithoutAudio.insert(fit.membersWithoutAudio.end(), missing.begin(), missing.end());
        for (int32_t m : missing) {
            fit.layers[m].foldRole = 0;
            fit.layers[m].compIndex = -1;
            LogLine("[Delivery] fold member %d had no cached audio - shipping it unfolded\n", m);
        }
        Layer& compLayer = fit.layers[comp.compLayer];
        // No frames means there is nothing to deliver for the comp: it leaves with role 3, its
        // members return, and no voice is stored. An over-budget render takes the same way out and
        // is also listed for the report.
        if (voice.frameCount < 1) {
            // Members without cached audio were let go above; the count is of all the comp's members,
            // every one of which now ships unfolded.
            for (int32_t m : comp.members) {
                if (fit.layers[m].foldRole != 1) continue;
                fit.layers[m].foldRole = 0;
                fit.layers[m].compIndex = -1;
            }
            compLayer.foldRole = 3;
            LogLine("[Delivery] fold comp %d had no audio - %d member(s) reverted to unfolded\n", comp.compLayer,
                    int(comp.members.size()));
            if (voice.overBudget) {
                fit.compsTooLong.push_back(comp.compLayer);
                LogLine("[Delivery] fold comp %d: %.0f s is too long to hold whole\n", comp.compLayer, voice.duration);
            }
            continue;
        }
        voice.layerIndex = comp.compLayer;
        voice.layerUid = compLayer.uid;
        voice.bus = compLayer.group;
        voice.track = compLayer.groupTrack;
        voice.eventIndex = compLayer.eventIdx;
        // The rendered span replaces the one FoldPair worked out from the members' times.
        compLayer.startTime = voice.startTime;
        compLayer.duration = voice.duration;
        compLayer.fadeIn = fadeIn;
        compLayer.fadeOut = fadeOut;
        if (hasEnvelope) {
            std::copy(envelope, envelope + 256, compLayer.intGain);
            compLayer.hasIntGain = 1;
        }
        // The move comes last because it may empty the voice whose fields are read above.
        fit.compVoices.push_back(std::move(voice));
    }
}

}  // namespace

const char* TrackFormatName(int32_t fmt)
{
    switch (fmt) {
    case 0: return "mono";
    case 1: return "stereo";
    case 2: return "5.1";
    case 3: return "7.1";
    default: return "?";
    }
}

int32_t BusDeclaredTracks(const Bus& bus)
{
    int32_t total = 0;
    for (int32_t g = 0; g < GroupCount(bus); g++) total += bus.trackGroups[g].n;
    return total;
}

// A bus without lanes takes no tracks even if it declares some. Otherwise the larger count wins: 3
// lanes with 5 declared give 5, and 6 lanes with 4 declared give 6.
int32_t BusTrackCount(const TrackLayout& layout, int32_t busIndex)
{
    if (busIndex < 0 || busIndex >= kMaxBusses) return 0;
    const Bus& bus = layout.busses[busIndex];
    if (bus.laneCount == 0) return 0;
    return std::max(bus.laneCount, BusDeclaredTracks(bus));
}

int32_t SessionTrackCount(const TrackLayout& layout)
{
    int32_t total = 0;
    for (int32_t b = 0; b < layout.busCount && b < kMaxBusses; b++) total += BusTrackCount(layout, b);
    return total;
}

// Finds the format of the bus's track n, counted from 0 with the groups laid end to end. With 2
// stereo tracks followed by one 5.1, n = 1 gives stereo and n = 2 gives 5.1, while n = 3 returns
// false and leaves format untouched.
bool BusTrackFormat(const Bus& bus, int32_t n, int32_t& format)
{
    if (n < 0) return false;
    int32_t first = 0;
    for (int32_t g = 0; g < GroupCount(bus); g++) {
        const BusTrackGroup& group = bus.trackGroups[g];
        if (group.n <= 0) continue;
        if (n < first + group.n) {
            format = ClampFormat(group.fmt);
            return true;
        }
        first += group.n;
    }
    return false;
}

// The share of a's duration that b covers, from 0 to 1, so the order of arguments matters: for a 1
// s layer inside a 4 s one it is 1 one way round and 0.25 the other. BestPair therefore asks both
// ways.
float OverlapFraction(const Layer& a, const Layer& b)
{
    const float overlap = std::min(a.startTime + a.duration, b.startTime + b.duration) - std::max(a.startTime, b.startTime);
    if (!(overlap > 0.0f)) return 0.0f;
    // The floor of 0.01 s keeps a zero or tiny duration from dividing by nothing.
    const float f = overlap / std::max(0.01f, a.duration);
    // Infinite times can still give NaN, which the clamp would pass through into the pair scores.
    if (std::isnan(f)) return 0.0f;
    return std::clamp(f, 0.0f, 1.0f);
}

// Straight-line distance between the two five-band profiles after normalising, so it is 0 for
// equal ones. BestPair both limits it and scores by it.
float ProfileDistance(const Layer& a, const Layer& b)
{
    float pa[5], pb[5];
    NormalizeBandProfile(a, pa);
    NormalizeBandProfile(b, pb);
    float sum = 0.0f;
    for (int i = 0; i < 5; i++) sum += (pa[i] - pb[i]) * (pa[i] - pb[i]);
    return std::sqrt(sum);
}

// Places the members greedily on n tracks and returns true only when all found a place. The map is
// rebuilt on each call and holds every member: a position from 0 to n - 1, or -1 for one left
// over. Positions count within the pool and are not yet the bus's track numbers.
bool PackIntoTracks(const std::vector<Layer>& layers, const std::vector<Event>& events,
                    const std::vector<int32_t>& members, int32_t n, std::map<int32_t, int32_t>& map)
{
    map.clear();
    if (members.empty()) return true;
    if (n < 1) {
        for (int32_t m : members) map[m] = -1;
        return false;
    }
    // Event groups in order of their earliest start; inside a group by status, gain, start, index.
    std::map<int32_t, std::vector<int32_t>> groups;
    for (int32_t m : members) groups[layers[m].eventIdx].push_back(m);
    std::vector<std::pair<float, int32_t>> groupOrder;
    for (const auto& entry : groups) groupOrder.push_back({MinLayerField(groups, layers, entry.first), entry.first});
    // Pairs compare by start first and event index second, so events that start together keep a
    // fixed order.
    std::sort(groupOrder.begin(), groupOrder.end());
    std::vector<int32_t> order;
    for (const auto& [earliest, event] : groupOrder) {
        std::vector<int32_t>& list = groups[event];
        std::vector<int32_t> status(list.size());
        // Status is worked out once per layer here, not again in each comparison of the sort.
        for (size_t i = 0; i < list.size(); i++) status[i] = LayerStatus(layers, events, list[i]);
        std::vector<size_t> idx(list.size());
        for (size_t i = 0; i < idx.size(); i++) idx[i] = i;
        std::sort(idx.begin(), idx.end(), [&](size_t x, size_t y) {
            const Layer& lx = layers[list[x]];
            const Layer& ly = layers[list[y]];
            if (status[x] != status[y]) return status[x] < status[y];
            if (std::fabs(lx.layerGain - ly.layerGain) > 0.001f) return lx.layerGain > ly.layerGain;
            if (lx.startTime != ly.startTime) return lx.startTime < ly.startTime;
            return list[x] < list[y];
        });
        for (size_t i : idx) order.push_back(list[i]);
    }
    // The far-negative end lets an empty track accept any start time, including a negative one.
    std::vector<double> trackEnd(n, -1e30);
    bool all = true;
    for (int32_t m : order) {
        const Layer& l = layers[m];
        int32_t placed = -1;
        for (int32_t t = 0; t < n; t++) {
            // Only a track's latest end is kept, so a layer must start after what is already there
            // and gaps before it are not reused. If a louder layer of equal status in the same
            // event, at 5 s, goes onto a single track first, a quieter one at 0 s finds no place.
            if (trackEnd[t] <= (double)l.startTime + kTrackTouchSeconds) {
                placed = t;
                // The touch tolerance lets a very short layer begin and finish just before the
                // current end; the maximum stops the end from moving back.
                trackEnd[t] = std::max(trackEnd[t], (double)l.startTime + (double)l.duration);
                break;
            }
        }
        map[m] = placed;
        if (placed < 0) all = false;
    }
    return all;
}

// Sweeps over start and end marks and returns the earliest moment at which the most members sound
// together. Spans 0-4, 1-3 and 2-5 give a running count of 1, 2, 3 and so the answer 2. An empty
// list gives 0.
double PeakOverlapTime(const std::vector<Layer>& layers, const std::vector<int32_t>& members)
{
    std::vector<std::pair<double, int>> marks;
    for (int32_t m : members) {
        marks.push_back({layers[m].startTime, +1});
        marks.push_back({(double)layers[m].startTime + layers[m].duration, -1});
    }
    // Starts before ends at equal times.
    std::sort(marks.begin(), marks.end(), [](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first < y.first;
        // Layers that merely touch therefore count as overlapping at that instant, which
        // MergeUntilFits allows for.
        return x.second > y.second;
    });
    int running = 0, best = 0;
    double at = 0.0;
    for (const auto& [time, step] : marks) {
        running += step;
        if (running > best) {
            best = running;
            at = time;
        }
    }
    return at;
}

// Folds two layers and keeps the layer roles, the fold records and the pool's member list in step.
// Two plain layers get a new comp, a comp takes in a plain layer, and of two comps the one at a
// absorbs the other. Records thus list session layers and not comps, and each call makes the
// member list one entry shorter.
void FoldPair(DeliveryFit& fit, int32_t a, int32_t b, const TrackPool& pool, const char* label,
              std::vector<int32_t>& members)
{
    const int32_t ca = FindComp(fit, a), cb = FindComp(fit, b);
    int32_t target;
    if (ca < 0 && cb < 0) {
        // The comp starts as a copy of a and so inherits its event, group and format. Pins, gains,
        // fill and candidates are reset so that a's own settings do not carry over.
        Layer comp = fit.layers[a];
        comp.uid = DrawLayerUid();
        comp.foldRole = 2;
        comp.compIndex = -1;
        comp.foldPin = 0;
        comp.foldTarget = -1;
        comp.muted = 0;
        comp.procMode = 0;
        comp.fadeIn = 0.0f;
        comp.layerGain = comp.userVolume = comp.normGain = 1.0f;
        comp.hasFillGain = comp.hasDeconGain = comp.hasIntGain = comp.hasEqGains = 0;
        comp.deconOffset = 0.0f;
        comp.fillChunks.clear();
        comp.candidates.clear();
        comp.candidateIdx = -1;
        // The comp's index is the size before it is appended. Layers are referred to by index
        // because the push_back may move the whole array.
        const int32_t index = (int32_t)fit.layers.size();
        fit.layers.push_back(std::move(comp));
        for (int32_t m : {a, b}) {
            fit.layers[m].foldRole = 1;
            fit.layers[m].compIndex = index;
            RemoveMember(members, m);
        }
        members.push_back(index);
        FoldComp record;
        record.members = {a, b};
        record.compLayer = index;
        record.pool = pool;
        record.label = label;
        fit.foldComps.push_back(std::move(record));
        target = (int32_t)fit.foldComps.size() - 1;
    } else if (ca >= 0 && cb >= 0) {
        FoldComp& into = fit.foldComps[ca];
        FoldComp& from = fit.foldComps[cb];
        for (int32_t m : from.members) {
            into.members.push_back(m);
            // Members are pointed straight at the absorbing comp, so they do not depend on the one
            // that goes away.
            fit.layers[m].compIndex = into.compLayer;
        }
        // The emptied record stays in the list; rendering and the report skip records without
        // members.
        from.members.clear();
        // Role 1 makes the absorbed comp an ordinary folded layer: FindComp no longer finds it and
        // it is not looked for among the unplaced.
        fit.layers[from.compLayer].foldRole = 1;
        fit.layers[from.compLayer].compIndex = into.compLayer;
        RemoveMember(members, from.compLayer);
        target = ca;
    } else {
        target = ca >= 0 ? ca : cb;
        const int32_t other = ca >= 0 ? b : a;
        FoldComp& into = fit.foldComps[target];
        into.members.push_back(other);
        fit.layers[other].foldRole = 1;
        fit.layers[other].compIndex = into.compLayer;
        RemoveMember(members, other);
    }
    const FoldComp& comp = fit.foldComps[target];
    // The span is taken afresh over all members, each shifted by its deconOffset. Members at
    // 1.0-2.0 s and 1.5-3.0 s with no offset give a start of 1.0 and a duration of 2.0. Later
    // packing steps use this span.
    double start = 1e30, end = -1e30;
    for (int32_t m : comp.members) {
        const Layer& l = fit.layers[m];
        start = std::min(start, (double)l.startTime + l.deconOffset);
        end = std::max(end, (double)l.startTime + l.duration + l.deconOffset);
    }
    Layer& compLayer = fit.layers[comp.compLayer];
    compLayer.startTime = (float)start;
    compLayer.duration = std::max(0.001f, (float)(end - start));
    // The number counts the members besides the first, so three members give the first one's name
    // and "+2".
    compLayer.name = fit.layers[comp.members[0]].name + " +" + std::to_string(comp.members.size() - 1);
}

// Packs the pool and folds one pair at a time until everything fits or no pass offers a pair.
// Placed layers enter the pool's track map. Leftovers go to carry; when carry is null they simply
// stay out of the map, which is how FitToDelivery later recognises them as unplaced.
void MergeUntilFits(DeliveryFitWork& work, int32_t pool, std::vector<int32_t>& members, std::vector<int32_t>* carry)
{
    DeliveryFit& fit = *work.fit;
    const int32_t n = (int32_t)work.pools[pool].tracks.size();
    std::map<int32_t, int32_t> map;
    bool packed = PackIntoTracks(fit.layers, *work.events, members, n, map);
    // Each fold takes one entry off members, so the loop ends by itself on shorter lists; the step
    // limit bounds long ones.
    for (int step = 0; !packed && step < 4097; step++) {
        // Looks 0.1 ms past the peak, so a layer that ends exactly where another starts is not
        // taken for one that sounds with it.
        const double t = PeakOverlapTime(fit.layers, members) + 0.0001;
        std::vector<int32_t> candidates;
        for (int32_t m : members) {
            const Layer& l = fit.layers[m];
            if (l.startTime <= t && t < (double)l.startTime + l.duration) candidates.push_back(m);
        }
        // When the peak was only a touch or a very short overlap, fewer than two layers remain
        // here, and the whole pool is searched instead.
        if (candidates.size() < 2) candidates = members;
        int32_t a = -1, b = -1;
        const Pass* chosen = nullptr;
        for (const Pass& pass : kPasses) {
            if (BestPair(work, candidates, pass, a, b)) {
                chosen = &pass;
                break;
            }
        }
        // With nothing left to fold, the last packing stands and its -1 entries become the
        // leftovers.
        if (!chosen) break;
        FoldPair(fit, a, b, work.pools[pool], chosen->label, members);
        // The whole pool is packed again because the new comp's longer span can change where the
        // others go.
        packed = PackIntoTracks(fit.layers, *work.events, members, n, map);
    }
    for (const auto& [layer, track] : map) {
        if (track < 0) {
            if (carry) carry->push_back(layer);
            continue;
        }
        work.trackMaps[pool][layer] = track;
        work.usedTracks[pool] = std::max(work.usedTracks[pool], track + 1);
    }
}

// Returns early, with the layers at full width, when source channels are kept or no bus declares
// tracks. Without an engine, or with renderComps false, comps are placed but not rendered and keep
// the span FoldPair gave them.
void FitToDelivery(DeliveryFit& fit, const std::vector<Layer>& layers, const std::vector<Event>& events,
                   const TrackLayout& layout, const MixEngine* engine, int sampleRate, bool keepSourceChannels,
                   bool renderComps, bool volumeAutomation)
{
    // Clears the results of an earlier run. The layers, events and layout passed in must therefore
    // not be fit's own, or they would be emptied before they are read.
    fit = DeliveryFit();
    fit.layers = layers;
    // Indices below this count are session layers; those from it upwards are comps added by
    // FoldPair.
    fit.sessionLayerCount = (int32_t)layers.size();
    for (Layer& l : fit.layers) {
        l.foldRole = 0;
        l.compIndex = -1;
        if (EventMuted(events, l)) l.muted = 1;
    }
    const int32_t busCount = std::clamp(layout.busCount, 0, kMaxBusses);
    fit.sessionTracks = SessionTrackCount(layout);
    fit.fittedLayout = layout;
    for (int32_t b = 0; b < busCount; b++) fit.busNames.push_back(layout.busses[b].name);
    fit.deliveryTracks = fit.sessionTracks;

    if (keepSourceChannels) {
        fit.report = "Delivery: Channels = \"Keep source channels\" - every layer ships with its own channels, at "
                     "full width (" +
                     std::to_string(fit.sessionTracks) +
                     " tracks). Nothing folded, nothing converted. Bus declarations apply to \"Conform to layout\" "
                     "deliveries and are not used by this export.\n";
        return;
    }
    bool anyDeclares = false;
    for (int32_t b = 0; b < busCount; b++) anyDeclares |= layout.busses[b].trackGroupCount > 0;
    if (!anyDeclares) {
        fit.report = "Delivery: no bus declares tracks - the session ships at full width (" +
                     std::to_string(fit.sessionTracks) + " tracks).\n";
        return;
    }
    fit.declarationsApplied = true;

    DeliveryFitWork work;
    work.fit = &fit;
    work.events = &events;
    std::vector<std::vector<int32_t>> busPools(busCount);
    for (int32_t b = 0; b < busCount; b++) {
        const Bus& bus = layout.busses[b];
        int32_t next = 0;
        for (int32_t g = 0; g < GroupCount(bus); g++) {
            const BusTrackGroup& group = bus.trackGroups[g];
            if (group.n <= 0) continue;
            const int32_t format = ClampFormat(group.fmt);
            int32_t pool = -1;
            for (int32_t p : busPools[b])
                if (work.pools[p].format == format) pool = p;
            // Groups of the same format share one pool even when they are not adjacent. Two stereo
            // tracks, one mono and one more stereo give a stereo pool with bus tracks 0, 1 and 3
            // and a mono pool with track 2.
            if (pool < 0) {
                pool = (int32_t)work.pools.size();
                work.pools.push_back({b, format, {}});
                busPools[b].push_back(pool);
            }
            for (int32_t k = 0; k < group.n; k++) work.pools[pool].tracks.push_back(next++);
        }
    }
    work.trackMaps.resize(work.pools.size());
    work.usedTracks.assign(work.pools.size(), 0);
    auto busHasPools = [&](int32_t bus) { return bus >= 0 && bus < busCount && !busPools[bus].empty(); };

    std::vector<std::vector<int32_t>> assigned(work.pools.size());
    for (int32_t i = 0; i < fit.sessionLayerCount; i++) {
        const Layer& l = fit.layers[i];
        if (!Deliverable(events, l) || !busHasPools(l.group)) continue;
        const int32_t channels = FormatChannelCount(l.fmt);
        int32_t best = -1, bestScore = 0;
        for (int32_t p : busPools[l.group]) {
            const int32_t format = work.pools[p].format;
            // Doubling the channel difference makes it outweigh the format penalty. With channel
            // counts of 1, 2 and 6, a stereo layer scores 0 for a stereo pool, 3 for mono and 9
            // for 5.1. Equal scores go to the pool declared first.
            const int32_t score = 2 * std::abs(FormatChannelCount(format) - channels) + (format != l.fmt ? 1 : 0);
            if (best < 0 || score < bestScore) {
                best = p;
                bestScore = score;
            }
        }
        assigned[best].push_back(i);
    }

    // Heroes keep their short hits and their loudest layer apart until the last resort.
    std::map<int32_t, int32_t> loudestOfHero;
    for (int32_t i = 0; i < fit.sessionLayerCount; i++) {
        const Layer& l = fit.layers[i];
        if (!EventValid(events, l.eventIdx) || !events[l.eventIdx].hero) continue;
        if (IsTransient(l)) work.protectedLayers.insert(i);
        auto it = loudestOfHero.find(l.eventIdx);
        // On equal gain the first layer of the event stays the loudest.
        if (it == loudestOfHero.end() || l.layerGain > fit.layers[it->second].layerGain) loudestOfHero[l.eventIdx] = i;
    }
    for (const auto& [event, layer] : loudestOfHero) work.protectedLayers.insert(layer);

    // Pools are filled in the order of their first declaration, and what one cannot hold is
    // offered to the next of the same bus. Leftovers only move forward, so the last pool gets no
    // carry list.
    for (int32_t b = 0; b < busCount; b++) {
        std::vector<int32_t> carry;
        for (size_t k = 0; k < busPools[b].size(); k++) {
            const int32_t p = busPools[b][k];
            std::vector<int32_t> members = assigned[p];
            // Carried entries may be comps made in the previous pool; they can be folded further
            // here and take this pool's format when tracks are written back.
            members.insert(members.end(), carry.begin(), carry.end());
            std::sort(members.begin(), members.end());
            members.erase(std::unique(members.begin(), members.end()), members.end());
            carry.clear();
            if (members.empty()) continue;
            const bool last = k + 1 == busPools[b].size();
            MergeUntilFits(work, p, members, last ? nullptr : &carry);
        }
    }

    auto placedAnywhere = [&](int32_t layer) {
        for (const auto& map : work.trackMaps)
            if (map.count(layer)) return true;
        return false;
    };
    // Runs over the comps too. Role 3 keeps an unplaced comp from being rendered, and track -1
    // keeps an unplaced layer off every delivery track.
    for (int32_t i = 0; i < (int32_t)fit.layers.size(); i++) {
        Layer& l = fit.layers[i];
        if (l.foldRole == 1 || l.foldRole == 3 || !Deliverable(events, l) || !busHasPools(l.group)) continue;
        if (placedAnywhere(i)) continue;
        l.foldRole = 3;
        l.groupTrack = 0;
        l.track = -1;
        fit.unplacedCount++;
    }

    for (int32_t b = 0; b < busCount; b++) {
        Bus& bus = fit.fittedLayout.busses[b];
        // BusTrackCount takes the larger of lanes and declaration, so the lane count has to be
        // overwritten: a bus with 8 lanes that declares 4 would otherwise still count 8. The track
        // positions below depend on this having been done.
        if (bus.trackGroupCount > 0) bus.laneCount = std::max(1, BusDeclaredTracks(bus));
    }
    fit.deliveryTracks = SessionTrackCount(fit.fittedLayout);

    for (size_t p = 0; p < work.pools.size(); p++) {
        const TrackPool& pool = work.pools[p];
        const int32_t first = BusFirstTrack(fit.fittedLayout, pool.bus);
        for (const auto& [layer, t] : work.trackMaps[p]) {
            Layer& l = fit.layers[layer];
            // Turns the position in the pool into the bus's track number. In a pool with tracks 0,
            // 1 and 3, position 2 is bus track 3, and on a bus that starts at delivery track 5 it
            // becomes track 8.
            l.groupTrack = pool.tracks[t];
            l.track = first + l.groupTrack;
            if (l.fmt != pool.format) {
                // The former format is saved before it is overwritten, as DescribeDeliveredFormat
                // needs both to word the change.
                l.srcFmt = l.fmt;
                l.fmt = pool.format;
            }
        }
    }

    // A free bus ships its lanes as they are, but where a declaring bus before it shrank or grew
    // its lanes now start elsewhere in the delivery: the writers find a layer by its track.
    for (int32_t i = 0; i < fit.sessionLayerCount; i++) {
        Layer& l = fit.layers[i];
        if (l.track < 0 || l.group < 0 || l.group >= busCount || busHasPools(l.group)) continue;
        l.track = BusFirstTrack(fit.fittedLayout, l.group) + l.groupTrack;
    }

    // Gives folded session layers the place of the comp that holds them, which is only known after
    // the loop over the pools. The walk along compIndex stops after 8 links, so a circular chain
    // could not hang it.
    for (int32_t i = 0; i < fit.sessionLayerCount; i++) {
        Layer& l = fit.layers[i];
        if (l.foldRole != 1) continue;
        int32_t comp = l.compIndex;
        for (int links = 0; links < 8 && comp >= 0 && comp < (int32_t)fit.layers.size() &&
                            fit.layers[comp].foldRole == 1 && fit.layers[comp].compIndex >= 0;
             links++)
            comp = fit.layers[comp].compIndex;
        if (comp < 0 || comp >= (int32_t)fit.layers.size()) continue;
        l.compIndex = comp;
        l.group = fit.layers[comp].group;
        l.groupTrack = fit.layers[comp].groupTrack;
        l.track = fit.layers[comp].track;
    }

    // Rendering reads the comps' final format and track, so it cannot run earlier, and the report
    // reads what rendering changed.
    if (renderComps && engine) RenderComps(fit, *engine, sampleRate, volumeAutomation);
    WriteReport(fit, work, layout);
}
