/*
 * Looks for events whose weight curve reaches well past the weights of their layers' sources and
 * gives them one or two extra layers at that end. AddSupportLayers walks the events, Visits
 * decides which ones take part, and AddEventSupport measures the gap, ranks library files near the
 * missing weight and builds layers as changed copies of the event's longest one. New layers wait
 * in a pending list until every event is done, because AddEventSupport holds pointers into the
 * project's layer vector. Only then are they appended under the layers lock and the stable count
 * is stored.
 */
#include "build/support_layers.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "build/build_pass.h"
#include "build/candidate_ranking.h"
#include "build/recipe_helpers.h"
#include "build/section_fit.h"
#include "library/library_manager.h"
#include "library/search_query.h"
#include "model/project.h"
#include "model/track_layout.h"

namespace {

// Serves twice: as the distance the curve must reach beyond the layers before support is added,
// and as the largest distance of a picked file from the wanted weight.
constexpr float kSupportGap = 0.22f;

// A source weight (0.1..0.9) on the event-weight scale.
float EventScale(float srcW)
{
    // A source weight of 0.1 gives 0, 0.5 gives 0.5 and 0.9 gives 1; anything outside is clamped.
    return recipe::Clamp01((srcW - 0.1f) / 0.8f);
}

bool Visits(const Project& project, int32_t i, int32_t eventIndex, bool rangeOn, float rangeStart, float rangeEnd)
{
    // A single requested event skips both the lock test and the range test below.
    if (eventIndex >= 0) return i == eventIndex;
    const Event& ev = project.events[i];
    if (ev.locked) return false;
    // The events a range build rebuilt, so that none of them comes out without its support.
    return !rangeOn || EventOverlapsRange(ev, rangeStart, rangeEnd);
}

void AddEventSupport(Project& project, const std::vector<SoundLibrary>& libraries, int32_t e,
                     std::vector<Layer>& pending)
{
    const Event& ev = project.events[e];
    if ((ev.shape != ShapeType_Spot && ev.shape != ShapeType_Scatter) || ev.alloy || ev.weightAny) return;

    std::vector<const Layer*> own;
    int maxTrack = -1, count = 0;
    // Both start outside 0..1, so layerMax stays negative when no audible layer has a known source
    // weight, and the event is then left alone.
    float layerMin = 2.0f, layerMax = -1.0f;
    const Layer* longest = nullptr;
    for (const Layer& l : project.layers) {
        if (l.eventIdx != e) continue;
        if (l.support) return;  // built with its support already
        // Muted and placeholder layers are collected too, so their files are not picked again and
        // their tracks are not reused.
        own.push_back(&l);
        maxTrack = std::max(maxTrack, l.track);
        if (l.muted || l.auxFlag1 || l.filepath.empty()) continue;
        if (l.srcW >= 0.0f) {
            const float s = EventScale(l.srcW);
            layerMin = std::min(layerMin, s);
            layerMax = std::max(layerMax, s);
        }
        if (!longest || l.duration > longest->duration) longest = &l;
        count += 1;
    }
    // At most seven audible layers are accepted, so one support layer brings the event to eight at
    // the most.
    if (!longest || count < 1 || count > 7 || layerMax < 0.0f) return;

    float curveMin = 1.0f, curveMax = 0.0f, peak = 0.0f;
    for (int k = 0; k < kCurvePoints; ++k) {
        const float c = recipe::Clamp01(ev.weightOffset + ev.weight[k]);
        curveMin = std::min(curveMin, c);
        curveMax = std::max(curveMax, c);
        peak = std::max(peak, ev.intensity[k]);
    }
    const float level = recipe::Clamp01(peak * ev.intensityScale);

    float target, direction, gap;
    // The low end is tested first and wins when both ends are short. With a curve of 0.1..0.9 and
    // layers at 0.5..0.6 the target is 0.1 with a gap of 0.4, and the gap of 0.3 at the top gets
    // nothing.
    if (layerMin - curveMin > kSupportGap) {
        target = curveMin, direction = 1.0f, gap = layerMin - curveMin;
    } else if (curveMax - layerMax > kSupportGap) {
        target = curveMax, direction = -1.0f, gap = curveMax - layerMax;
    } else {
        return;
    }
    // The second layer needs a wide gap and room for two: six audible layers allow two more, seven
    // allow one.
    const int wanted = gap > 0.4f && count + 2 <= 8 ? 2 : 1;

    const int32_t bus = BusIndexForEvent(project.trackLayout, ev);
    ForgetRankingCaches(project);
    const char* filter = ev.libFilter[0] != 0 ? ev.libFilter : nullptr;
    std::vector<const LibraryFile*> candidates = ResolveMaterialFilter(libraries, bus, filter);
    // When the event's bus and filter give nothing, the search is repeated without either.
    if (candidates.empty()) candidates = ResolveMaterialFilter(libraries, -1, nullptr);
    if (candidates.empty()) return;
    project.weightAny = 0;

    const Layer model = *longest;  // the layer vector may grow below only through pending
    // A support layer is a sound of what the event asks for where one lies near the missing weight
    // (a low metal hit under metal hits, not a whoosh); any sound of that weight only when none does.
    const std::vector<SearchTerm> eventTerms = ParseSearchQuery(ev.keywords);
    const std::vector<SearchTerm> noTerms;
    std::vector<std::string> taken;
    for (int j = 0; j < wanted; ++j) {
        // The second layer steps 0.1 from the curve's end back towards the existing layers, for
        // example 0.1 and then 0.2.
        const float w = recipe::Clamp01(target + (float)j * direction * 0.1f);
        const LibraryFile* pick = nullptr;
        // The event's own terms go first; the pass without terms runs only when they are empty or
        // gave no pick.
        for (const std::vector<SearchTerm>* terms : {&eventTerms, &noTerms}) {
            if (pick || (terms == &eventTerms && eventTerms.empty())) continue;
            std::vector<RankedCandidate> ranked;
            RankCandidates(project, ranked, candidates, w, model.duration, ev.shape, *terms, 16, level, nullptr, -1.0f,
                           0);
            for (const RankedCandidate& c : ranked) {
                if (!c.file) continue;
                const std::string& path = c.file->path;
                const bool used =
                    std::any_of(own.begin(), own.end(), [&](const Layer* l) { return l->filepath == path; }) ||
                    std::find(taken.begin(), taken.end(), path) != taken.end();
                // The ranking may return files far from w, so the distance is checked here: for w
                // = 0.1 a file at 0.3 passes and one at 0.4 does not.
                if (used || std::fabs(EventScale(c.file->weight) - w) > kSupportGap) continue;
                pick = c.file;
                break;
            }
        }
        if (!pick) continue;
        taken.push_back(pick->path);

        // Position, length and the remaining settings come from the longest layer; what belonged
        // to its old sound is replaced or cleared below.
        Layer L = model;
        L.uid = DrawLayerUid();
        L.support = 1;
        L.track = maxTrack + 1 + j;
        L.candidates.clear();
        L.candidateIdx = -1;
        L.name = pick->name;
        L.filepath = pick->path;
        L.fileId = pick->fileId;
        // The two weights use different scales: weight is the wanted event weight, srcW the file's
        // own weight that EventScale converts.
        L.weight = w;
        L.srcW = recipe::Clamp01(pick->weight);
        L.muted = 0;
        L.auxFlag1 = 0;
        L.hasFillGain = L.hasDeconGain = L.hasEqGains = L.hasDensityGain = L.hasClearanceGain = 0;
        L.fillChunks.clear();
        L.pitchShift = L.pitchVarShift = 0.0f;
        L.deconOffset = 0.0f;
        L.xfadeOut = 0;
        L.packRow = -1;

        // Mixing in j and the event index gives the layers of one build different seeds, while the
        // same build generation repeats them.
        uint32_t seed = ((uint32_t)j * 0x9E37u + (uint32_t)e * 0x9E3779B1u) ^ project.buildGeneration.load();
        const float pos = ev.duration > 0.0f ? recipe::Clamp01(ev.syncOffset / ev.duration) : 0.5f;
        SectionFit fit;
        FitLayerToSound(fit, *pick, L.duration, ev.shape, seed, ev.intensity, ev.intensityScale, pos, nullptr,
                        nullptr);
        L.sourceOffset = fit.sourceOffset;
        L.sourceDuration = fit.sourceDuration;
        L.audioSyncOffset = fit.syncOffset;
        // The fades have floors: a 1 s layer gets at least 0.02 s in and 0.04 s out, a 0.3 s layer
        // at least 0.01 s and 0.03 s.
        L.fadeIn = std::max(L.duration * 0.02f > 0.01f ? L.duration * 0.02f : 0.01f, fit.fadeIn);
        L.fadeOut = std::max(L.duration * 0.04f > 0.03f ? L.duration * 0.04f : 0.03f, fit.fadeOut);
        const float sum = L.fadeIn + L.fadeOut;
        // Both fades together may take 80 percent of the layer. Two fades of 0.6 s in a 1 s layer
        // are scaled to 0.4 s each.
        if (sum > 0.8f * L.duration && sum > 0.0f) {
            const float scale = 0.8f * L.duration / sum;
            L.fadeIn *= scale;
            L.fadeOut *= scale;
        }
        L.fmt = LayerFormatForEvent(ev, ChannelCountCached(L.filepath));
        pending.push_back(std::move(L));
    }
}

}  // namespace

void AddSupportLayers(Project& project, const std::vector<SoundLibrary>& libraries, int32_t eventIndex,
                      float rangeStart, float rangeEnd)
{
    if (!project.supportLayers || project.events.empty() || project.layers.empty()) return;
    // A negative start or an end not after the start means no range, so the range does not limit
    // the events.
    const bool rangeOn = rangeStart >= 0.0f && rangeEnd > rangeStart;
    std::vector<Layer> pending;
    for (int32_t i = 0; i < (int32_t)project.events.size(); ++i)
        if (Visits(project, i, eventIndex, rangeOn, rangeStart, rangeEnd))
            AddEventSupport(project, libraries, i, pending);
    if (pending.empty()) return;
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    for (Layer& l : pending) project.layers.push_back(std::move(l));
    // Stored after the appends and still under the lock, so the count covers the new layers.
    project.stableLayerCount.store((int32_t)project.layers.size());
}
