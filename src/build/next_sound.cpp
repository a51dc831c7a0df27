/*
 * Replaces the sound of a single layer and steps through the sounds it had before. A request
 * stores the live sound in the history, ranks the candidates, draws one by weighted chance, fits
 * it on a private copy of the layer and writes that copy back. The layers lock is held for the
 * copy at the start and for the write at the end, not for the ranking between them, so the index
 * is checked both times. Stepping through the history only copies stored entries and needs no
 * library.
 */
#include "build/next_sound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "library/band_weights.h"
#include "build/build_pass.h"
#include "build/build_settings.h"
#include "build/candidate_ranking.h"
#include "build/pass_helpers.h"
#include "build/section_fit.h"
#include "library/library_manager.h"
#include "library/search_query.h"
#include "model/project.h"
#include "model/track_layout.h"

namespace {

float Clamp01(float v)
{
    // NaN needs its own test, because the comparisons in std::clamp are false for it and would let
    // it through.
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// Turns the layer into a loop of the whole file from its start.
void MakeLoop(Layer& l, float fileDuration)
{
    // Mode 1 is also what NextSoundForLayer tests: a layer left in it takes its next file whole
    // instead of having a section fitted.
    l.procMode = 1;
    l.fillLoop = fileDuration < 2.0f;
    l.sourceOffset = 0.0f;
    l.sourceDuration = fileDuration;
    l.fillChunks.clear();
}

// The new sound's section, placement and fades, written into l (a copy of the layer).
void FitNewSound(Layer& l, const Event& ev, const LibraryFile& file, uint32_t& seed, float rate,
                 const std::vector<UsedSection>& used)
{
    const float anchor = ev.time - ev.syncOffset;
    const float end = anchor + ev.duration;
    // A Contour layer that lies within its event, give or take half a second, keeps its own window
    // instead of being placed anew. With an event from 10 to 14, a layer from 9.6 to 12 qualifies
    // and one starting at 9.4 does not.
    const bool keepWindow = ev.shape == ShapeType_Contour && l.startTime >= anchor - 0.5f &&
                            l.startTime + l.duration <= end + 0.5f;
    const float wanted = keepWindow ? l.duration : ev.duration;
    const float oldStart = l.startTime, oldDuration = l.duration;

    SectionFit fit;
    FitLayerToSound(fit, file, wanted, ev.shape, seed, nullptr, 1.0f, 0.5f, &used, nullptr);
    const float t = TextureScore(file);
    l.auxFactor = t;
    l.sourceOffset = fit.sourceOffset;
    l.sourceDuration = fit.sourceDuration;
    l.audioSyncOffset = fit.syncOffset;
    // Seconds the section lasts on the timeline at the pitched speed: 3 seconds of source at a
    // rate of 2 last 1.5.
    const float usable = fit.sourceDuration / rate;
    const float d = file.duration;

    if (keepWindow) {
        l.startTime = oldStart;
        l.duration = oldDuration;
        // Looping needs both the section and the whole file to be too short: for a 4 second
        // window, each has to be under 3.6 seconds.
        if (extendShortSources && d > 0.0f && oldDuration > 0.0f && 0.9f * oldDuration > fit.sourceDuration &&
            0.9f * oldDuration > d) {
            MakeLoop(l, d);
        } else {
            // With t at 0, a 4 second window may grow by 0.72 to 4.72 seconds, but never past the
            // playable length, which can also make it shorter than before.
            l.duration = std::min(oldDuration + std::min(0.8f, (0.25f * t + 0.18f) * oldDuration), usable);
            // The floor keeps an event of zero length from dividing by zero in the two curve
            // positions below.
            const float D = std::max(0.001f, ev.duration);
            const float u0 = Clamp01((oldStart - anchor) / D), u1 = Clamp01((oldStart + l.duration - anchor) / D);
            float fi = 0.0f, fo = 0.0f;
            IntensityCurveFades(ev, u0, u1, 0.1f, l.duration, fi, fo);
            l.fadeIn = std::max({(0.15f * t + 0.08f) * l.duration, 0.2f * t + 0.04f, (1.5f * t + 2.0f) * fi});
            l.fadeOut = std::max({(0.15f * t + 0.1f) * l.duration, 0.2f * t + 0.06f, (1.5f * t + 2.0f) * fo});
        }
    } else if (ev.shape == ShapeType_Spot || ev.shape == ShapeType_Bloom) {
        // Where the section's first sample has to land for its synced moment to fall on the
        // event's time. With the event at 10, a sync of 1.5 and the anchor at 9.5, that is 8.5;
        // for t = 0 the start is then held to 9.38, and the 0.88 seconds cut from the head are
        // added to the source offset.
        const float hit = ev.time - fit.syncOffset;
        const float pre = 0.12f + t * std::min(1.0f, 0.15f * ev.duration);
        const float start = std::max(anchor - pre, hit);
        const float stop = std::min(end + pre, hit + usable);
        l.duration = std::max(stop - start, 0.1f);
        if (start > hit) l.sourceOffset += start - hit;
        l.startTime = start;
        l.fadeIn = std::max(l.duration * 0.02f > 0.01f ? l.duration * 0.02f : 0.01f, fit.fadeIn);
        l.fadeOut = std::max(l.duration * 0.04f > 0.03f ? l.duration * 0.04f : 0.03f, fit.fadeOut);
    } else {
        l.startTime = ev.time - fit.syncOffset;
        l.fadeIn = fit.fadeIn;
        l.fadeOut = fit.fadeOut;
    }

    // Short files under a Bloom or a Contour.
    if ((ev.shape == ShapeType_Bloom || ev.shape == ShapeType_Contour) && !keepWindow && 0.9f * ev.duration > d) {
        if (extendShortSources) {
            // Covering the whole event takes precedence here over the synced placement made above.
            l.startTime = anchor;
            l.duration = ev.duration;
            if (d > 0.0f && ev.duration > 0.0f && 0.9f * ev.duration > l.sourceDuration) MakeLoop(l, d);
        } else if (ev.shape == ShapeType_Contour) {
            l.duration = std::min(l.duration, usable);
        }
    }

    const float m = std::max(0.0f, 0.45f * l.duration);
    l.fadeIn = std::isnan(l.fadeIn) ? 0.0f : std::clamp(l.fadeIn, 0.0f, m);
    l.fadeOut = std::isnan(l.fadeOut) ? 0.0f : std::clamp(l.fadeOut, 0.0f, m);
    // Each fade is already held to 45 percent of the layer, yet two such fades can still exceed
    // the budget: for t = 0 and 2 seconds, 0.9 + 0.9 is scaled down to 0.8 + 0.8.
    const float budget = (0.12f * t + 0.8f) * l.duration;
    if (l.fadeIn + l.fadeOut > budget && l.fadeIn + l.fadeOut > 0.0f) {
        const float scale = budget / (l.fadeIn + l.fadeOut);
        l.fadeIn *= scale;
        l.fadeOut *= scale;
    }
}

}  // namespace

void TrimVariationHistory(Layer& layer)
{
    auto& history = layer.candidates;
    // The shown entry goes too, because the layer's own fields hold that sound and are pushed
    // again below. With five entries and index 2 shown, entries 0 and 1 stay and the shown sound
    // becomes the new entry 2.
    if (layer.candidateIdx >= 0 && layer.candidateIdx < (int32_t)history.size())
        history.erase(history.begin() + layer.candidateIdx, history.end());
    layer.candidateIdx = -1;
    // Makes room before the push, so that the list does not outgrow its limit.
    if ((int)history.size() >= kMaxLayerCandidates) history.erase(history.begin());
    LayerCandidate entry;
    entry.name = layer.name;
    entry.filepath = layer.filepath;
    entry.fileId = layer.fileId;
    entry.sourceOffset = layer.sourceOffset;
    entry.sourceDuration = layer.sourceDuration;
    entry.fadeIn = layer.fadeIn;
    entry.fadeOut = layer.fadeOut;
    entry.audioSyncOffset = layer.audioSyncOffset;
    entry.srcW = layer.srcW;
    history.push_back(std::move(entry));
}

void ApplyVariation(Layer& layer, const LayerCandidate& entry)
{
    // Has to run before the path and offset are overwritten below, because it compares the old
    // sound with the new one.
    if (entry.filepath != layer.filepath || entry.sourceOffset != layer.sourceOffset) layer.fillChunks.clear();
    layer.name = entry.name;
    layer.filepath = entry.filepath;
    layer.fileId = entry.fileId;
    layer.sourceOffset = entry.sourceOffset;
    layer.sourceDuration = entry.sourceDuration;
    layer.fadeIn = entry.fadeIn;
    layer.fadeOut = entry.fadeOut;
    layer.audioSyncOffset = entry.audioSyncOffset;
    layer.srcW = entry.srcW;
    // Unmuting is a mute change: the delivery preview keys on the project's mute generation.
    if (layer.muted) activeProject.muteGeneration++;
    layer.muted = 0;
}

bool ShowPreviousSound(Layer& layer)
{
    int32_t shown;
    if (layer.candidateIdx >= 1) {
        shown = layer.candidateIdx - 1;
    } else if (layer.candidateIdx == -1 && !layer.candidates.empty()) {
        TrimVariationHistory(layer);
        // The live sound has just become the last entry, so the one before it is at size - 2:
        // three entries grow to four, and index 2 is shown.
        shown = (int32_t)layer.candidates.size() - 2;
    } else {
        return false;
    }
    if (shown < 0) return false;
    layer.candidateIdx = shown;
    ApplyVariation(layer, layer.candidates[shown]);
    return true;
}

bool ShowNextRecordedSound(Layer& layer)
{
    // An index of -1 means the live choice, which has nothing after it. Stepping forward leaves
    // the list as it is, so the user can go back again.
    if (layer.candidateIdx < 0 || layer.candidateIdx >= (int32_t)layer.candidates.size() - 1) return false;
    layer.candidateIdx += 1;
    ApplyVariation(layer, layer.candidates[layer.candidateIdx]);
    return true;
}

bool NextSoundForLayer(Project& project, int32_t layerIndex, const std::vector<SoundLibrary>& libraries)
{
    Layer work;
    std::vector<UsedSection> used;
    uint32_t recordBits = 0;  // differs between layers, so two requests in one second differ
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        if (layerIndex < 0 || layerIndex >= (int32_t)project.layers.size()) return false;
        Layer& layer = project.layers[layerIndex];
        if (layer.eventIdx < 0 || layer.eventIdx >= (int32_t)project.events.size() || layer.procMode == 3)
            return false;
        TrimVariationHistory(layer);
        work = layer;
        recordBits = (uint32_t)(uintptr_t)&layer;
        // The layer itself is included, so the other channels of its current sound count as used
        // as well.
        for (const Layer& other : project.layers)
            if (other.eventIdx == layer.eventIdx && !other.filepath.empty())
                used.push_back({other.filepath, other.sourceOffset, other.sourceDuration, other.startTime, 0});
    }
    const Event& ev = project.events[work.eventIdx];

    // Has to come before the ranking, which scores against the published statistics.
    BuildDescriptorQuantiles(libraries);
    project.weightAny = ev.weightAny;
    const std::vector<SearchTerm> terms = ParseSearchQuery(ev.keywords);
    const int32_t bus = BusIndexForEvent(project.trackLayout, ev);
    // This event's terms and candidates may differ from those last ranked, so scores kept from
    // then must not be reused.
    ForgetRankingCaches(project);
    const char* filter = ev.libFilter[0] != 0 ? ev.libFilter : nullptr;
    std::vector<const LibraryFile*> candidates = ResolveMaterialFilter(libraries, bus, filter);
    // When nothing serves the event's bus, the same filter is tried on the libraries of every bus
    // before giving up.
    if (candidates.empty()) candidates = ResolveMaterialFilter(libraries, -1, filter);
    if (candidates.empty()) return false;
    if (ev.hasPinnedFile && ev.pinnedFile[0] != 0) candidates = PinnedSoundPool(candidates, ev.pinnedFile);

    std::vector<RankedCandidate> ranked;
    // The target is the layer's own weight; the null bands and the feature target of -1 leave the
    // event's other layers out of the score. They count through the reuse penalty below instead.
    RankCandidates(project, ranked, candidates, work.weight, ev.duration, ev.shape, terms, 64, 0.5f, nullptr, -1.0f,
                   0);
    if (ranked.empty()) return false;

    // The multi-mono group of each used file, so that its sibling channels count as used too.
    for (UsedSection& u : used)
        for (const LibraryFile* c : candidates)
            if (c->path == u.path) {
                u.groupId = c->multiMonoGroup;
                break;
            }
    const std::vector<UsedSection> none;
    // The current sound is in the used list too and would score 0 there, so it gets 0.01 instead:
    // it stays possible when nothing else is left, but is unlikely otherwise. The empty pass list
    // means that uses in other events do not count.
    for (RankedCandidate& c : ranked)
        c.score *= c.file->path == work.filepath ? 0.01f
                                                 : ReusePenalty(c.file->path, used, none, 0.0f, c.file->multiMonoGroup);
    // The negated test also removes NaN, which would break the ordering the sort depends on.
    ranked.erase(std::remove_if(ranked.begin(), ranked.end(), [](const RankedCandidate& c) { return !(c.score > 0.0f); }),
                 ranked.end());
    if (ranked.empty()) return false;
    std::stable_sort(ranked.begin(), ranked.end(), RanksHigher);
    const int K = std::min<int>(8, (int)ranked.size());
    float total = 0.0f;
    for (int k = 0; k < K; ++k) total += ranked[k].score;
    if (!(total > 0.0f)) return false;

    // Counting each request gives a new seed even when the same layer is asked again before the
    // clock value changes.
    project.fillPickCount += 1;
    uint32_t seed = (project.fillPickCount * 0x9E3779B1u) ^ recordBits ^
                    buildSeedClock();
    seed = seed * 1103515245u + 12345u;
    // A point on the line of summed scores: with 60, 30 and 10, a value of 70 falls to the second
    // file. The best file is preset below in case rounding leaves the running sum short of the
    // goal.
    const float u = (float)(seed >> 16) / 65535.0f * total;
    const LibraryFile* file = ranked[0].file;
    float running = 0.0f;
    for (int k = 0; k < K; ++k) {
        running += ranked[k].score;
        if (running >= u) {
            file = ranked[k].file;
            break;
        }
    }

    // The layer stores each band's share of the total, so 2, 1, 1, 0, 0 becomes 0.5, 0.25, 0.25,
    // 0, 0. The threshold avoids dividing by a sum near zero.
    float bandSum = 0.0f;
    for (float b : file->bands) bandSum += b;
    if (bandSum > 0.000001f)
        for (int b = 0; b < 5; ++b) work.auxValues[b] = file->bands[b] / bandSum;
    // A new sound replaces the old pitch variation instead of stacking on it.
    work.pitchShift -= work.pitchVarShift;
    // ApplyPitchVariation returns without touching this field when the amount is below 0.001, so
    // the old shift must be cleared here.
    work.pitchVarShift = 0.0f;
    ApplyPitchVariation(work, ev.pitchVariation, seed);
    // Twelve semitones up double the speed. The shift has to be drawn before the fitting, which
    // needs this rate to know how long a section lasts.
    const float rate = std::fabs(work.pitchVarShift) > 0.01f ? std::exp2(work.pitchVarShift / 12.0f) : 1.0f;

    work.name = file->name;
    work.filepath = file->path;
    work.fileId = file->fileId;
    work.srcW = Clamp01(file->weight);
    if (work.procMode == 1) {
        work.sourceOffset = 0.0f;
        work.sourceDuration = file->duration;
        work.fillChunks.clear();
    } else {
        FitNewSound(work, ev, *file, seed, rate, used);
    }
    work.muted = 0;

    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        // The list may have shrunk while the lock was free. The fields are copied one by one, so
        // the history recorded above stays in place.
        if (layerIndex >= (int32_t)project.layers.size()) return false;
        Layer& l = project.layers[layerIndex];
        l.name = std::move(work.name);
        l.filepath = std::move(work.filepath);
        l.fileId = std::move(work.fileId);
        l.srcW = work.srcW;
        std::copy(work.auxValues, work.auxValues + 5, l.auxValues);
        l.auxFactor = work.auxFactor;
        l.pitchShift = work.pitchShift;
        l.pitchVarShift = work.pitchVarShift;
        l.procMode = work.procMode;
        l.fillLoop = work.fillLoop;
        l.fillChunks = std::move(work.fillChunks);
        l.sourceOffset = work.sourceOffset;
        l.sourceDuration = work.sourceDuration;
        l.audioSyncOffset = work.audioSyncOffset;
        l.startTime = work.startTime;
        l.duration = work.duration;
        l.fadeIn = work.fadeIn;
        l.fadeOut = work.fadeOut;
        l.muted = 0;
    }
    // Raised after the layer is written, and not at all when the request fails.
    project.buildGeneration.fetch_add(1);
    return true;
}
