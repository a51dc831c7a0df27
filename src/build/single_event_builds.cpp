/*
 * Turns Clip and Bed events into layers directly from the event's own fields and files. Each build
 * first resolves the file references and works out the timing from the event, then takes
 * layersLock and compares the result with the layers that already carry the event's index. Layers
 * that still fit stay in their slots, and only a reported change leads to a repack and a new build
 * generation. The revert path swaps a Clip for its source events, sends each through the same two
 * builders and posts the remaining shapes as one list.
 */
#include "build/single_event_builds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "library/audio_file_info.h"
#include "audio/transport.h"
#include "audio/mix_engine.h"
#include "build/build_requests.h"
#include "build/wash_helpers.h"
#include "ledger/event_provenance.h"
#include "ledger/provenance_blocks.h"
#include "model/file_registry.h"
#include "library/sound_file_reader.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/track_layout.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "render/cache_integrity.h"

namespace {

bool ValidIndex(const Project& project, int32_t i) { return i >= 0 && i < (int32_t)project.events.size(); }

// The text after the last slash or backslash.
std::string FileNamePart(const std::string& path)
{
    // Either separator counts, so mixed paths work. A path that ends in one gives an empty name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An override of 0 or 1 wins. With another value the channel count decides: mono gives 0, two or
// more channels give 1.
int32_t FormatFor(const Event& event, int channels)
{
    if (event.fmtOverride == 0) return 0;
    if (event.fmtOverride == 1) return 1;
    return channels >= 2 ? 1 : 0;
}

// What decides whether a rebuilt Clip layer differs from the one in place.
bool SameClipLayer(const Layer& a, const Layer& b)
{
    // Floats are compared exactly because a rebuild from unchanged fields repeats the same
    // arithmetic. The track, uid and user settings are left out: a freshly built layer starts on
    // track 0 and takes the others over from the layer in place.
    return a.eventIdx == b.eventIdx && a.weight == b.weight && a.procMode == b.procMode && a.group == b.group &&
           a.fmt == b.fmt && a.auxFlag1 == b.auxFlag1 && a.name == b.name && a.filepath == b.filepath &&
           a.fileId == b.fileId && a.sourceOffset == b.sourceOffset && a.sourceDuration == b.sourceDuration &&
           a.startTime == b.startTime && a.duration == b.duration && a.fadeIn == b.fadeIn &&
           a.fadeOut == b.fadeOut && a.hasIntGain == b.hasIntGain &&
           std::memcmp(a.intGain, b.intGain, sizeof(a.intGain)) == 0;
}

// Both callers hold layersLock here, and the generation rises only once the tracks are repacked.
void LayersChanged(Project& project)
{
    RepackAllTracks(project);
    project.buildGeneration.fetch_add(1);
}

}  // namespace

//-----------------------------------------------------------------------------
// Clip
//-----------------------------------------------------------------------------

bool BuildClipEvent(Project& project, int32_t i)
{
    if (!ValidIndex(project, i)) return false;
    Event& event = project.events[i];
    if (event.shape != ShapeType_Clip || event.pinnedFile[0] == 0) return false;
    if (!event.pinnedFileId.empty())
        ResolveFixedFieldReference(event.pinnedFile, sizeof(event.pinnedFile), event.pinnedFileId);
    // The field is a fixed-size buffer, so the length is bounded by its size instead of relying on
    // a terminator. The copy comes after the resolver, which may have rewritten the field.
    const std::string path(event.pinnedFile, strnlen(event.pinnedFile, sizeof(event.pinnedFile)));

    // The sync point, not the start, sits on the event's time: time 10 with a syncOffset of 0.4
    // starts the layer at 9.6.
    const float anchor = event.time - event.syncOffset;
    Layer l;
    l.eventIdx = i;
    l.track = 0;
    // A negative weight means none was set, and 0.5 is used.
    l.weight = event.clipWeight >= 0.0f ? event.clipWeight : 0.5f;
    l.procMode = 2;
    l.group = BusIndexForEvent(project.trackLayout, event);
    l.name = FileNamePart(path);
    l.filepath = path;
    l.fileId = event.pinnedFileId;

    AudioFileInfo info;
    if (CachedAudioFileInfo(path, info)) {
        const float fileLength = info.sampleRate > 0 ? (float)info.frames / (float)info.sampleRate : 0.0f;
        l.fmt = FormatFor(event, info.channels);
        l.sourceOffset = event.clipSourceOffset;
        // An offset beyond the end of the file gives length 0, not a negative one. A
        // clipSourceDuration of 0 or less means up to the end of the file: with a 10 s file and
        // offset 4, a requested 8 s is cut to 6 s.
        float len = std::max(fileLength - event.clipSourceOffset, 0.0f);
        if (event.clipSourceDuration > 0.0f) len = std::min(len, event.clipSourceDuration);
        len = std::min(len, std::max(project.totalDuration - anchor, 0.01f));  // ends with the project
        l.sourceDuration = l.duration = len;
        l.startTime = anchor;
        // Negative fades ask for the defaults, which shrink with short clips: 0.3 s gives 6 ms in
        // and 15 ms out, while from 1 s on they stay at 10 ms and 50 ms.
        l.fadeIn = event.clipFadeIn >= 0.0f ? event.clipFadeIn : std::min(len * 0.02f, 0.01f);
        l.fadeOut = event.clipFadeOut >= 0.0f ? event.clipFadeOut : std::min(len * 0.05f, 0.05f);
    } else {
        // Without file information there is no length to measure, so the event's own duration
        // keeps the place on the timeline.
        l.startTime = anchor;
        l.duration = l.sourceDuration = event.duration;
        l.sourceOffset = 0.0f;
        l.fadeIn = 0.01f;
        l.fadeOut = 0.05f;
        l.auxFlag1 = 1;  // placeholder
        l.name = "[Missing] " + l.name;
    }
    // Has to run before the comparison below, which includes hasIntGain and the gain values.
    FillIntensityGains(event, l);

    // Held until the function returns, so the search, the replacement and the repack see one
    // consistent list.
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    auto existing = std::find_if(project.layers.begin(), project.layers.end(),
                                 [&](const Layer& x) { return x.eventIdx == i; });
    if (existing == project.layers.end()) {
        project.layers.push_back(std::move(l));
    } else {
        Layer& e = *existing;
        // An identical result leaves the list, the tracks and the build generation alone.
        if (SameClipLayer(e, l)) {
            project.hasBuiltSound = 1;
            return false;
        }
        // The layer keeps who it is and what the user did to it; everything built is replaced.
        l.uid = e.uid;
        l.userVolume = e.userVolume;
        l.muted = e.muted;
        l.layerGain = e.layerGain;
        l.foldPin = e.foldPin;
        l.foldTarget = e.foldTarget;
        l.srcFmt = e.srcFmt;
        l.candidates = std::move(e.candidates);
        l.candidateIdx = e.candidateIdx;
        // Assigning into the slot keeps the layer's place in the list. Everything carried over
        // must be taken from e before this, as its old contents are lost here.
        e = std::move(l);
    }
    LayersChanged(project);
    project.hasBuiltSound = 1;
    return true;
}

//-----------------------------------------------------------------------------
// Bed
//-----------------------------------------------------------------------------

namespace {

// The event's own fields that follow from its files; false for an invalid index or another shape.
bool PrepareBedEvent(Project& project, int32_t i)
{
    if (!ValidIndex(project, i)) return false;
    Event& event = project.events[i];
    if (event.shape != ShapeType_Bed) return false;
    const size_t n = event.pinnedFiles.size();
    // The per-file arrays are brought to the length of pinnedFiles so that later code can index
    // them all with the same k. New entries get no id, no loop and weight -1, which stands for the
    // default of 0.5.
    event.pinnedFileIds.resize(n);
    event.bedLayerLoop.resize(n, 0);
    event.bedLayerWeight.resize(n, -1.0f);
    event.hasPinnedFile = n > 0;
    for (size_t k = 0; k < n; ++k)
        if (!event.pinnedFileIds[k].empty()) ResolveFileReference(event.pinnedFiles[k], event.pinnedFileIds[k]);
    return true;
}

// One Bed's layers brought in line with its files. `own` lists the indices of the event's layers
// in list order; layers that go are marked in `gone` (and left in place, so every index holds),
// new ones are appended to the list and to `own`.
bool RefreshBedLayers(Project& project, int32_t i, std::vector<size_t>& own, std::vector<char>& gone)
{
    const Event& event = project.events[i];
    const size_t n = event.pinnedFiles.size();
    const float anchor = event.time - event.syncOffset;
    const float frame = project.fps > 0.0f ? 1.0f / project.fps : 0.04f;
    // A linked scene fades over its own number of frames, with negatives taken as 0; otherwise the
    // fade is one frame. At 24 fps, a sceneCrossfade of 12 gives 0.5 s, and a 4 s event then gets
    // 4.5 s layers.
    const float crossfade = event.sceneLink >= 0 ? (float)std::max(event.sceneCrossfade, 0) * frame : frame;
    const float length = std::max(crossfade + event.duration, 0.05f);

    std::vector<Layer>& layers = project.layers;
    // The id must be non-empty to count, or two files without ids would match each other. An equal
    // path is enough by itself.
    const auto belongsTo = [&](const Layer& l, size_t k) {
        return (!l.fileId.empty() && l.fileId == event.pinnedFileIds[k]) || l.filepath == event.pinnedFiles[k];
    };
    bool changed = false;

    // Stale layers go.
    size_t kept = 0;
    // own is compacted while it is read, which works because kept never runs ahead of the read
    // position. An event with no files loses all its layers here.
    for (size_t x : own) {
        bool keep = false;
        for (size_t k = 0; k < n && !keep; ++k) keep = belongsTo(layers[x], k);
        if (keep) {
            own[kept++] = x;
        } else {
            gone[x] = 1;
            changed = true;
        }
    }
    own.resize(kept);

    std::vector<size_t> found(n);
    for (size_t k = 0; k < n; ++k) {
        const auto at = std::find_if(own.begin(), own.end(), [&](size_t x) { return belongsTo(layers[x], k); });
        if (at == own.end()) {
            Layer l;
            l.eventIdx = i;
            l.track = (int32_t)k;
            l.procMode = 1;
            l.group = BusIndexForEvent(project.trackLayout, event);
            l.weight = event.bedLayerWeight[k] >= 0.0f ? event.bedLayerWeight[k] : 0.5f;
            l.filepath = event.pinnedFiles[k];
            l.fileId = event.pinnedFileIds[k];
            l.name = FileNamePart(l.filepath);
            // A file that does not open stays mono; the render reports it as missing.
            const int channels = GetSoundFileInfo(l.filepath).channels;
            l.fmt = channels > 0 ? FormatFor(event, channels) : 0;
            layers.push_back(std::move(l));
            // gone needs one entry per layer, so it grows together with the list.
            gone.push_back(0);
            own.push_back(layers.size() - 1);
            found[k] = layers.size() - 1;
            changed = true;
        } else {
            found[k] = *at;
        }
        // The reference is taken only after the possible push_back, which can move the vector's
        // storage. New layers pass through the steps below too and get their length, loop flag,
        // start and fades there.
        Layer& l = layers[found[k]];
        const uint8_t loop = event.bedLayerLoop[k] != 0;
        if (std::fabs(l.duration - length) > 0.001f || l.fillLoop != loop) {
            // The chunks belong to the previous length or loop setting, so they are dropped with
            // it.
            l.fillChunks.clear();
            l.duration = length;
            l.fillLoop = loop;
            changed = true;
        }
        if (std::fabs(l.startTime - anchor) > 0.0001f) {
            l.startTime = anchor;
            changed = true;
        }
        l.weight = event.bedLayerWeight[k] >= 0.0f ? event.bedLayerWeight[k] : 0.5f;
        l.fadeIn = l.fadeOut = crossfade;
    }

    // Order: the event's layers take the bed-file order within the slots they already hold.
    if (own.size() == found.size() && own != found) {
        // Copies are made first because source and target slots overlap. With own {2, 5} and found
        // {5, 2}, writing slot 2 directly would destroy the layer that slot 5 still needs.
        std::vector<Layer> ordered;
        ordered.reserve(found.size());
        for (size_t at : found) ordered.push_back(layers[at]);
        for (size_t k = 0; k < own.size(); ++k) layers[own[k]] = std::move(ordered[k]);
        changed = true;
    }
    return changed;
}

}  // namespace

bool RebuildEventLayers(Project& project, int32_t i) { return RebuildBedEventsLayers(project, {i}); }

bool RebuildBedEventsLayers(Project& project, const std::vector<int32_t>& events)
{
    std::vector<int32_t> beds;
    // Maps an event index to its position in beds, -1 for events not listed. It also drops
    // repeats: the list {7, 3, 7} of two Beds gives beds {7, 3}. The index test must come first in
    // the condition below, since it guards this look-up.
    std::vector<int32_t> slotOf(project.events.size(), -1);
    for (int32_t i : events)
        if (ValidIndex(project, i) && slotOf[size_t(i)] < 0 && PrepareBedEvent(project, i)) {
            slotOf[size_t(i)] = int32_t(beds.size());
            beds.push_back(i);
        }
    if (beds.empty()) return false;

    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    std::vector<Layer>& layers = project.layers;
    // One walk over the list finds every listed event's layers; the stale ones are taken out in one
    // pass at the end, so a large project does not move its layers once per erased layer.
    std::vector<std::vector<size_t>> own(beds.size());
    for (size_t x = 0; x < layers.size(); ++x) {
        const int32_t e = layers[x].eventIdx;
        if (e >= 0 && e < int32_t(slotOf.size()) && slotOf[size_t(e)] >= 0) own[size_t(slotOf[size_t(e)])].push_back(x);
    }
    std::vector<char> gone(layers.size(), 0);
    bool changed = false;
    // The call stands left of the || so that it runs for every Bed even after an earlier one
    // reported a change.
    for (size_t b = 0; b < beds.size(); ++b) changed = RefreshBedLayers(project, beds[b], own[b], gone) || changed;
    if (!changed) return false;

    // Survivors slide down over the gaps in their old order. With layers 1 and 3 of four marked,
    // layer 2 moves to slot 1, to ends at 2 and the last two slots are erased.
    size_t to = 0;
    for (size_t x = 0; x < layers.size(); ++x) {
        if (gone[x]) continue;
        if (to != x) layers[to] = std::move(layers[x]);
        ++to;
    }
    layers.erase(layers.begin() + (ptrdiff_t)to, layers.end());
    LayersChanged(project);
    // Removing the last layer of the project clears the flag again.
    project.hasBuiltSound = project.layers.empty() ? 0 : 1;
    return true;
}

//-----------------------------------------------------------------------------
// Channel counts and delivered files
//-----------------------------------------------------------------------------

int ChannelCountCached(const std::string& path)
{
    if (path.empty()) return 0;
    return GetSoundFileInfo(path).channels;
}

bool ClipHasDeliveredManifest(const Event& event)
{
    if (event.shape != ShapeType_Clip || event.pinnedFile[0] == 0) return false;
    static std::unordered_map<std::string, bool> delivered;  // UI thread only
    const std::string path(event.pinnedFile, strnlen(event.pinnedFile, sizeof(event.pinnedFile)));
    auto it = delivered.find(path);
    if (it == delivered.end()) {
        DeliveredManifest manifest;
        // Only the yes or no is kept, the manifest itself is discarded. A negative answer is
        // stored as well, so files without one are not read again.
        it = delivered.emplace(path, ReadDeliveredManifest(path, manifest)).first;
    }
    return it->second;
}

//-----------------------------------------------------------------------------
// Revert to Recipe
//-----------------------------------------------------------------------------

void RevertClipToRecipe(int32_t i)
{
    Project& project = activeProject;
    AppState& state = appState;
    if (!ValidIndex(project, i)) return;
    // Works on a copy, because the provenance read writes into the event it is given and the
    // replacement below changes the event list.
    Event copy = project.events[i];
    if (copy.shape != ShapeType_Clip) return;
    // Sources stored in the event come first; the file's provenance is read only when there are
    // none.
    std::vector<Event> sources = copy.bounceSource;
    if (sources.empty()) {
        ReadFileProvenance(copy, std::string(copy.pinnedFile, strnlen(copy.pinnedFile, sizeof(copy.pinnedFile))));
        sources = copy.bounceSource;
    }
    if (sources.empty()) return;

    // Comes after the last early return, so a call that finds no sources leaves no undo step, and
    // before the first change to the project.
    PushUndo();
    const std::vector<int32_t> added = ReplaceEventByCopies(i, sources, copy.time, false);

    std::vector<int32_t> toBuild;
    for (int32_t n : added) {
        const int32_t shape = project.events[n].shape;
        if (shape == ShapeType_Clip) {
            BuildClipEvent(project, n);
            {
                // The event takes over the length of its built layer, which may have been cut at
                // the end of the file or of the project. The lock covers only this look-up and is
                // released before the mixer is updated.
                std::lock_guard<std::recursive_mutex> lock(project.layersLock);
                for (const Layer& l : project.layers)
                    if (l.eventIdx == n) {
                        project.events[n].duration = l.duration;
                        break;
                    }
            }
            SyncEventToMixer(n);
        } else if (shape == ShapeType_Bed) {
            RebuildEventLayers(project, n);
        } else {
            toBuild.push_back(n);
        }
    }
    // Needed whatever happened above: events left for the posted build have not caused a repack,
    // nor has a builder that found nothing to change.
    RepackAllTracks(project);
    CheckRenderCacheIntegrity();

    // Sources that were all built here leave any build already asked for alone.
    if (!toBuild.empty()) PostListedEventsBuild(std::move(toBuild));

    SetPlayPosition(liveMixEngine, state.playhead);
    state.deferredRebuild.store(1);
    SelectNewEvents(added);
}
