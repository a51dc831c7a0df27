/*
 * Turns a project's events into placed layers in one pass. BuildEvents clears what is to be
 * replaced, resolves the candidate files, then hands each event to the recipe for its shape
 * through a RecipeContext that carries the pins, the shared seed and the sections already placed.
 * Recipes append under the layers lock, and a published count tells readers how many layers are
 * complete. Support layers come after all events, and FinishLayers then sets gains, fades, busses
 * and tracks over the whole vector, so it must run last. Changed pin lists are collected apart
 * from the events, which another thread may be reading.
 */
#include "build/build_pass.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

#include "library/band_weights.h"
#include "build/candidate_ranking.h"
#include "build/section_fit.h"
#include "build/single_event_builds.h"
#include "build/spot_alloy_recipes.h"
#include "build/fill_recipe.h"
#include "build/scatter_generic_recipes.h"
#include "build/wash_recipe.h"
#include "build/support_layers.h"
#include "build/wash_helpers.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "library/search_query.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/track_packing.h"
#include "render/build_job.h"
#include "render/render_caches.h"

namespace {

uint32_t SystemSeconds() { return (uint32_t)std::time(nullptr); }

// The text after the last slash or backslash.
std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A fill asking for 40 layers gets 24; one asking for 0, like every other shape, gets 8.
int MaxLayersFor(const Event& e) { return e.shape == ShapeType_Fill && e.fillLayers > 0 ? std::min(e.fillLayers, 24) : 8; }

// With spread 0.5 and a scaled peak above 0.8 the target is 2 + 4 = 6; a hero raises it to 9, and
// a limit of 8 brings it back to 8. NaN intensity points lose every comparison and are passed
// over.
int LayerTargetFor(const Event& e, int maxLayers)
{
    float peak = 0.0f;
    for (float v : e.intensity) peak = std::max(peak, v);
    const float spread = std::isnan(e.spread) ? 0.0f : std::clamp(e.spread, 0.0f, 1.0f);
    int target = (int)(spread * 3.0f + 0.5f) + (peak * e.intensityScale > 0.8f ? 4 : 3);
    if (e.hero) target = (int)((float)target * 1.5f + 0.5f);
    target = std::min(target, maxLayers);
    // Comes after the limit on purpose of order: a fill asking for 40 layers keeps a target of 40
    // although maxLayers is 24, and EventLayerBound therefore takes the larger of the two.
    if (e.shape == ShapeType_Fill && e.fillLayers > 0) target = std::max(target, e.fillLayers);
    return target;
}

// The bands around the event that other layers, and other heroes, already take.
void EventOccupancy(const Project& project, int32_t i, float anchor, float out[5])
{
    const Event& ev = project.events[i];
    LayerBandOccupancy(project, anchor, anchor + ev.duration, i, out);
    // A hero yields only to the layers around it; the loop below makes other events also leave
    // room for heroes, whether or not those have layers yet.
    if (ev.hero) return;
    for (int32_t j = 0; j < (int32_t)project.events.size(); ++j) {
        const Event& h = project.events[j];
        if (j == i || !h.hero) continue;
        const float hs = h.time - h.syncOffset, he = hs + h.duration;
        const float overlap = std::min(he, anchor + ev.duration) - std::max(hs, anchor);
        if (!(hs < anchor + ev.duration && he > anchor) || !(overlap > 0.0f)) continue;
        float bands[5];
        BandWeightsFromPosition(h.weightCenter, bands);
        // A hero covering 1 s of a 2 s event adds 0.75 of its bands, one covering all of it 1.5.
        // The floor of 0.01 s keeps a zero duration from dividing by zero.
        const float f = overlap / std::max(0.01f, ev.duration) * 1.5f;
        for (int b = 0; b < 5; ++b) out[b] += bands[b] * f;
    }
}

// One layer per pinned file, placed by the event's shape.
void BuildExactPins(RecipeContext& ctx, const Event& ev, std::vector<std::string>& pins)
{
    FileRegistry& registry = GetFileRegistry();
    for (size_t k = 0; k < pins.size(); ++k) {
        // The id list may be shorter than the pin list; a pin without an id is matched by path
        // alone.
        const std::string id = k < ev.pinnedFileIds.size() ? ev.pinnedFileIds[k] : std::string();
        if (!id.empty()) {
            const std::string moved = ResolveFileLocation(registry, id, pins[k]);
            // Rewrites the caller's list, which is how BuildOneEvent later notices that the pins
            // differ from the event's.
            if (!moved.empty()) pins[k] = moved;
        }
        const std::string& path = pins[k];
        const LibraryFile* source = nullptr;
        // The id is tried before the path, so a file still matches when its path in the library
        // differs from the pinned one.
        if (!id.empty())
            for (const LibraryFile* f : ctx.candidates)
                if (f->fileId == id) {
                    source = f;
                    break;
                }
        if (!source)
            for (const LibraryFile* f : ctx.candidates)
                if (f->path == path) {
                    source = f;
                    break;
                }

        Layer l;
        l.startTime = ctx.anchor;
        l.duration = ev.duration;
        l.weight = CurveValueAt(ev, ctx.syncPos);
        l.eventIdx = ctx.eventIndex;
        l.track = (int32_t)k;
        l.procMode = 2;
        // A pin outside the candidates has no library data to fit: it keeps the event's span set
        // above and takes its name from the path.
        if (!source) {
            l.name = FileNamePart(path);
            l.filepath = path;
            l.fileId = id;
        } else {
            SetLayerSource(l, *source);
            SectionFit fit;
            FitLayerToSound(fit, *source, ev.duration, ev.shape, ctx.seed, ev.intensity, ev.intensityScale,
                            ctx.syncPos, nullptr, nullptr);
            l.sourceOffset = fit.sourceOffset;
            l.sourceDuration = fit.sourceDuration;
            l.audioSyncOffset = fit.syncOffset;
            ApplyPitchVariation(l, ev.pitchVariation, ctx.seed);
            // Pitching up uses the source faster: 4 s of source shifted by +12 semitones lasts 2
            // s. The placement below must work with this played length.
            const float usable = std::fabs(l.pitchVarShift) > 0.01f
                                     ? fit.sourceDuration / std::pow(2.0f, l.pitchVarShift / 12.0f)
                                     : fit.sourceDuration;
            if (ev.shape == ShapeType_Fill) {
                l.startTime = ctx.anchor;
                l.duration = ev.duration;
                l.fadeIn = l.fadeOut = 0.0f;
            } else {
                const SectionPlacement p =
                    ev.shape == ShapeType_Spot || ev.shape == ShapeType_Bloom
                        ? PlaceHitSection(fit, ev.time, ctx.anchor, ev.duration, usable, kExactPinHitFades)
                        : PlaceContourSection(fit, ev, ctx.anchor, ev.duration, usable);
                l.startTime = p.start;
                l.duration = p.duration;
                l.sourceOffset = p.sourceOffset;
                l.fadeIn = p.fadeIn;
                l.fadeOut = p.fadeOut;
            }
        }
        l.fmt = LayerFormatForEvent(ev, ChannelCountCached(l.filepath));
        ApplyIntensityEnvelope(ev, l);
        AppendBuiltLayer(ctx.project, std::move(l));
    }
    ctx.pinLayers = (int)pins.size();
    PublishLayerCount(ctx.project);
}

// File lists resolved once per pass and shared by its events, perBus being indexed by bus. The
// pointers are borrowed, so the files they point to must outlive the pass.
struct PassFilters {
    std::vector<std::vector<const LibraryFile*>> perBus;
    std::vector<const LibraryFile*> all;
};

// The event is only read: its pins are built from a list of this build's own, handed back when it
// differs from the event's.
void BuildOneEvent(Project& project, const std::vector<SoundLibrary>& libraries, const PassFilters& filters,
                   int32_t i, bool streamLayers, uint32_t& seed, std::vector<UsedSection>& passSections,
                   std::vector<PinnedFilesChange>& pinChanges)
{
    const Event& ev = project.events[i];
    const float anchor = ev.time - ev.syncOffset;
    // The project carries the current event's flag while that event builds; the next event
    // overwrites it.
    project.weightAny = ev.weightAny;
    const std::vector<SearchTerm> terms = ParseSearchQuery(ev.keywords);
    const int32_t bus = BusIndexForEvent(project.trackLayout, ev);
    const int maxLayers = MaxLayersFor(ev);

    std::vector<const LibraryFile*> filtered;
    const std::vector<const LibraryFile*>* candidates = &filters.all;
    if (ev.libFilter[0] != 0) {
        // The event's own filter is tried on its bus first, then without a bus. If both find
        // nothing the candidates stay empty; there is no fall back to the unfiltered files.
        filtered = ResolveMaterialFilter(libraries, bus, ev.libFilter);
        if (filtered.empty()) filtered = ResolveMaterialFilter(libraries, -1, ev.libFilter);
        candidates = &filtered;
    } else if (bus >= 0 && bus < (int32_t)filters.perBus.size() && !filters.perBus[bus].empty()) {
        candidates = &filters.perBus[bus];
    }

    std::vector<std::string> pins = ev.pinnedFiles;
    // A single pin moves into the list here, which makes the list differ from the event's and so
    // gets it reported as a change.
    if (pins.empty() && ev.hasPinnedFile && ev.pinnedFile[0] != 0 && ev.shape != ShapeType_Clip)
        pins.emplace_back(ev.pinnedFile);
    ForgetRankingCaches(project);

    std::vector<UsedSection> eventSections;
    // The sync position of 0.5 and the target of 3 are only starting values, replaced below before
    // a recipe sees them. Seed and section lists are references, so what one recipe does to them
    // carries on to the next.
    RecipeContext ctx{project, ev, pins, i, anchor, 0.5f, terms, bus, *candidates, maxLayers, 3, 0, {}, seed,
                      eventSections, passSections};
    ctx.syncPos = ev.duration > 0.0f ? std::clamp(ev.syncOffset / ev.duration, 0.0f, 1.0f) : 0.5f;
    // Clamping lets NaN through, hence the separate test.
    if (std::isnan(ctx.syncPos)) ctx.syncPos = 0.5f;
    EventOccupancy(project, i, anchor, ctx.occupancy);
    ctx.layerTarget = LayerTargetFor(ev, maxLayers);

    if (streamLayers) {
        // Room for everything this event may append, so that the appends never move the vector.
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        const size_t need = project.layers.size() + (size_t)EventLayerBound(ev, maxLayers, ctx.layerTarget);
        if (project.layers.capacity() < need) project.layers.reserve(need + 2048);
    }

    // Pins go before the recipe, so that it finds their number in pinLayers and their layers
    // already in the project.
    if (!pins.empty() && !candidates->empty()) BuildExactPins(ctx, ev, pins);
    if (pins != ev.pinnedFiles) pinChanges.push_back({i, pins});

    const bool alloyShape = ev.shape == ShapeType_Spot || ev.shape == ShapeType_Bloom || ev.shape == ShapeType_Contour;
    // Alloy is tested first because it overrides the normal recipe of these three shapes; on other
    // shapes the flag has no effect.
    if (ev.alloy && alloyShape)
        BuildAlloyLayers(ctx);
    else if (ev.shape == ShapeType_Spot)
        BuildSpotLayers(ctx);
    else if (ev.shape == ShapeType_Fill)
        BuildFillLayers(ctx);
    else if (ev.shape == ShapeType_Scatter)
        BuildScatterLayers(ctx);
    else if (ev.shape == ShapeType_Bloom || ev.shape == ShapeType_Contour)
        BuildWashLayers(ctx);
    else
        BuildGenericLayers(ctx);
    PublishLayerCount(project);
}

// Stacking gains, fade limits, busses, order, lanes and tracks of every layer.
void FinishLayers(Project& project, int32_t eventIndex, bool streamLayers)
{
    std::vector<Layer>& layers = project.layers;
    const int32_t eventCount = (int32_t)project.events.size();
    std::vector<int> supportTotal(eventCount, 0), supportSeen(eventCount, 0), plainSeen(eventCount, 0);
    for (const Layer& l : layers)
        if (l.eventIdx >= 0 && l.eventIdx < eventCount && l.support) supportTotal[l.eventIdx]++;
    for (Layer& l : layers) {
        if (l.eventIdx < 0 || l.eventIdx >= eventCount) continue;
        const int e = l.eventIdx;
        // Support layers are numbered first, wherever they stand in the vector. With two support
        // and two plain layers the plain ones get 2 and 3, which at 0.3 a step gives gains of
        // about 0.63 and 0.53.
        const int k = l.support ? supportSeen[e]++ : supportTotal[e] + plainSeen[e]++;
        const Event& ev = project.events[e];
        if (ev.locked && e != eventIndex) continue;  // a kept event keeps its gains
        const float f = ev.shape == ShapeType_Fill ? 0.12f : 0.3f;
        l.layerGain = 1.0f / (1.0f + (float)k * f);
    }
    for (Layer& l : layers) {
        // Written as a negation so that a NaN duration also ends here, before it can become a
        // clamp limit.
        if (!(l.duration > 0.0f)) {
            l.fadeIn = l.fadeOut = 0.0f;
            continue;
        }
        // Each fade gets at most 45 percent of the layer, 0.45 s of a 1 s layer, so a tenth of it
        // stays between the two.
        l.fadeIn = std::clamp(l.fadeIn, 0.0f, 0.45f * l.duration);
        l.fadeOut = std::clamp(l.fadeOut, 0.0f, 0.45f * l.duration);
        const float sum = l.fadeIn + l.fadeOut;
        if (sum > 0.9f * l.duration) {
            const float scale = 0.9f * l.duration / sum;
            l.fadeIn *= scale;
            l.fadeOut *= scale;
        }
    }
    for (Layer& l : layers)
        if (l.eventIdx >= 0 && l.eventIdx < eventCount)
            l.group = BusIndexForEvent(project.trackLayout, project.events[l.eventIdx]);
    // The gains above follow append order, so sorting has to wait until they are set. The sort is
    // stable: layers with equal starts keep that order.
    if (!streamLayers)
        std::stable_sort(layers.begin(), layers.end(),
                         [](const Layer& a, const Layer& b) { return a.startTime < b.startTime; });
    TrackLayout& layout = project.trackLayout;
    const int32_t busCount = std::clamp(layout.busCount, 0, (int32_t)kMaxBusses);
    // Packing goes by the groups assigned just above. Every bus gets its lane count before the
    // next loop asks the layout for track offsets.
    for (int32_t b = 0; b < busCount; ++b) layout.busses[b].laneCount = PackBusLanes(project.events, layers, b);
    for (Layer& l : layers)
        if (l.group >= 0 && l.group < busCount) l.track = BusTrackOffset(layout, l.group) + l.groupTrack;
    for (Layer& l : layers) l.pitchShift = l.pitchVarShift;
}

}  // namespace

uint32_t (*buildSeedClock)() = SystemSeconds;

// Both comparisons are strict: an event from 2 to 3 s is outside a range starting at 3 s. The span
// is measured from the event's time, not from its anchor.
bool EventOverlapsRange(const Event& e, float rangeStart, float rangeEnd)
{
    return e.time < rangeEnd && e.time + e.duration > rangeStart;
}

// An unpinned spot with a limit of 8 gives 1 + 8 + 16 = 25, a scatter 1 + 96 + 16 = 113. The
// minimum of one pin covers an event whose only pin is not in its list yet.
int EventLayerBound(const Event& event, int maxLayers, int layerTarget)
{
    const int pins = (int)std::max(event.pinnedFiles.size(), (size_t)1);
    int recipe = std::max(maxLayers, layerTarget);
    if (event.shape == ShapeType_Scatter) recipe = 12 * maxLayers;  // grains
    if (event.shape == ShapeType_Bloom || event.shape == ShapeType_Contour) recipe = std::max(recipe, 32);  // wash
    return pins + recipe + 16;
}

void AppendBuiltLayer(Project& project, Layer&& layer)
{
    // On its event's bus from the start: a repack during the pass (a Clip or Bed rebuild) must
    // not take new layers for strays.
    if (layer.eventIdx >= 0 && layer.eventIdx < (int32_t)project.events.size())
        layer.group = BusIndexForEvent(project.trackLayout, project.events[layer.eventIdx]);
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    project.layers.push_back(std::move(layer));
}

// The count is read and stored under the lock, so it can't fall in the middle of an append.
void PublishLayerCount(Project& project)
{
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    project.stableLayerCount.store((int32_t)project.layers.size());
}

void SetLayerSource(Layer& layer, const LibraryFile& file)
{
    layer.name = file.name;
    layer.filepath = file.path;
    layer.fileId = file.fileId;
    layer.srcW = std::isnan(file.weight) ? 0.0f : std::clamp(file.weight, 0.0f, 1.0f);
    float sum = 0.0f;
    for (float b : file.bands) sum += b;
    // Bands are scaled to sum to 1: 2, 1, 1, 0, 0 becomes 0.5, 0.25, 0.25, 0, 0. A sum near zero
    // is not divided by, and the values are copied as they are.
    for (int b = 0; b < 5; ++b) layer.auxValues[b] = sum > 0.000001f ? file.bands[b] / sum : file.bands[b];
}

std::vector<UsedSection> JoinUsedSections(const RecipeContext& ctx)
{
    std::vector<UsedSection> used;
    used.reserve(ctx.eventSections.size() + ctx.passSections.size());
    used.insert(used.end(), ctx.eventSections.begin(), ctx.eventSections.end());
    used.insert(used.end(), ctx.passSections.begin(), ctx.passSections.end());
    return used;
}

void ApplyPinnedFilesChanges(Project& project, const std::vector<PinnedFilesChange>& changes)
{
    // An index that names no valid event is skipped, since the list may be applied some time after
    // the pass made it.
    for (const PinnedFilesChange& change : changes)
        if (ValidEvent(project, change.eventIndex)) project.events[change.eventIndex].pinnedFiles = change.pinnedFiles;
}

void BuildEvents(Project& project, const std::vector<SoundLibrary>& libraries, int32_t eventIndex, float rangeStart,
                 float rangeEnd, bool streamLayers, bool keepRenderCaches, uint32_t variationSeed,
                 std::vector<PinnedFilesChange>* pinChanges)
{
    BuildDescriptorQuantiles(libraries);
    // Without streaming the lock is held for the whole pass; the helpers lock again on the same
    // thread, which the recursive mutex allows. With streaming it is taken only briefly, and for
    // good at the finishing steps.
    std::unique_lock<std::recursive_mutex> passLock(project.layersLock, std::defer_lock);
    if (!streamLayers) passLock.lock();
    uint32_t seed = buildSeedClock() ^ variationSeed;
    if (!keepRenderCaches) ClearRenderCaches();
    ForgetRankingCaches(project);
    // A negative start or an end not after the start means no range, and then the whole timeline
    // is built.
    const bool rangeOn = rangeStart >= 0.0f && rangeEnd > rangeStart;
    const int32_t eventCount = (int32_t)project.events.size();

    PassFilters filters;
    const int32_t busCount = std::clamp(project.trackLayout.busCount, 0, (int32_t)kMaxBusses);
    for (int32_t b = 0; b < busCount; ++b) filters.perBus.push_back(ResolveMaterialFilter(libraries, b, nullptr));
    filters.all = ResolveMaterialFilter(libraries, -1, nullptr);

    if (!streamLayers) {
        std::vector<Layer>& layers = project.layers;
        // A single-event build drops that event's layers whatever the range; otherwise
        // LayerToReplace decides layer by layer.
        layers.erase(std::remove_if(layers.begin(), layers.end(),
                                    [&](const Layer& l) {
                                        return eventIndex >= 0 ? l.eventIdx == eventIndex
                                                               : LayerToReplace(project, rangeOn, rangeStart, rangeEnd, l);
                                    }),
                     layers.end());
        PublishLayerCount(project);
    } else {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        SortLayerQueue(project);
        if (project.layers.capacity() - project.layers.size() < 512) project.layers.reserve(project.layers.size() + 2048);
    }

    std::vector<uint8_t> hadLayers;
    std::vector<UsedSection> passSections;
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        if (eventIndex >= 0) {
            // Filled only for a single-event build; the test in the event loop reads it only when
            // eventIndex is 0 or more, so the empty vector is never indexed.
            hadLayers.assign(eventCount, 0);
            for (const Layer& l : project.layers)
                if (l.eventIdx >= 0 && l.eventIdx < eventCount) hadLayers[l.eventIdx] = 1;
        }
        // Layers that stay count as used sections from the start, so the fitting knows of them;
        // muted ones and ones without a file don't.
        for (const Layer& l : project.layers)
            if (!l.filepath.empty() && !l.muted)
                passSections.push_back({l.filepath, l.sourceOffset, l.sourceDuration, l.startTime, 0});
    }

    std::vector<PinnedFilesChange> ownPinChanges;
    std::vector<PinnedFilesChange>& changes = pinChanges ? *pinChanges : ownPinChanges;
    for (int32_t i = 0; i < eventCount; ++i) {
        const Event& ev = project.events[i];
        if (ev.shape == ShapeType_Clip || ev.shape == ShapeType_Bed) {
            // A full pass rebuilds Clip and Bed events even when they are locked or outside the
            // range.
            if (!(eventIndex == -1 || i == eventIndex || (eventIndex >= 0 && !hadLayers[i]))) continue;
            std::unique_lock<std::recursive_mutex> lock(project.layersLock, std::defer_lock);
            if (streamLayers) lock.lock();
            if (ev.shape == ShapeType_Clip)
                BuildClipEvent(project, i);
            else
                RebuildEventLayers(project, i);
            PublishLayerCount(project);
            continue;
        }
        // The lock flag and the range hold back events only in a full pass; an event asked for by
        // index is built regardless.
        const bool build =
            i == eventIndex || (eventIndex == -1 && !ev.locked && (!rangeOn || EventOverlapsRange(ev, rangeStart, rangeEnd)));
        if (build) BuildOneEvent(project, libraries, filters, i, streamLayers, seed, passSections, changes);
    }

    // Has to come before FinishLayers, which counts the support layers to number each event's
    // stack.
    AddSupportLayers(project, libraries, eventIndex, rangeStart, rangeEnd);
    // Finishing rewrites layers that were already published, so a streaming pass now holds the
    // lock until it returns.
    if (streamLayers) passLock.lock();
    FinishLayers(project, eventIndex, streamLayers);
    PublishLayerCount(project);
    project.hasBuiltSound = 1;
    project.buildGeneration.fetch_add(1);
    // Empty when the caller passed a list of its own, so in that case the events stay untouched
    // here.
    ApplyPinnedFilesChanges(project, ownPinChanges);
}
