#include "model/undo.h"
#include "model/undo_baseline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "audio/mix_engine.h"
#include "base/parallel_parts.h"
#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/track_packing.h"

namespace {

std::deque<UndoSnapshot> undoStack;  // newest at the back
std::deque<UndoSnapshot> redoStack;
UndoBaseline baseline;  // for the next snapshot only

// A baseline no snapshot took up holds a copy of a film's layers, tens of milliseconds to free:
// it goes to a thread of its own. What it frees nothing else reads (the copies are its own, and
// what a snapshot shares of them lives on there). One free runs at a time; the next waits for it.
struct DroppedBaselines {
    std::thread freer;
    ~DroppedBaselines() { Wait(); }
    void Wait()
    {
        if (freer.joinable()) freer.join();
    }
};
DroppedBaselines dropped;

void DropBaseline()
{
    if (baseline.events.empty() && baseline.layers.empty()) return;
    dropped.Wait();
    dropped.freer = std::thread([held = std::move(baseline)]() mutable { held = UndoBaseline(); });
    baseline = UndoBaseline();
}
int64_t lastLockHeldNs = 0;

// Sharing needs bit-identical content: the defaulted comparisons would share a +0 with a -0 and
// compare the large curve and gain tables one float at a time, which on a film's 50,000 layers
// costs more than a frame. Numbers and tables of numbers are compared as bytes instead (they have
// no padding), strings and vectors by content.
//
// Each record's fields are named once, in a structured binding whose list is also the tuple
// compared: a field added to the record stops this from compiling until it is named here, and
// then it is compared.
#define ZK_LAYER_CONTENT_FIELDS                                                                      \
    uid, name, filepath, fileId, sourceOffset, sourceDuration, startTime, duration, weight, auxValues, \
        procMode, fadeIn, fadeOut, auxFactor, audioSyncOffset, transient, xfadeOut, packRow, fmt,     \
        srcFmt, muted, auxFlag1, auxFlag2, foldRole, compIndex, auxIndex, foldPin, foldTarget, srcW,  \
        support, layerGain, userVolume, normGain, fillGain, hasFillGain, deconGain, hasDeconGain,     \
        densityGain, hasDensityGain, clearanceGain, hasClearanceGain, deconOffset, intGain,           \
        hasIntGain, eqGains, hasEqGains, pitchShift, pitchVarShift, pitchConfidence, fillLoop,        \
        fillChunks, alloyMid, alloyHigh, alloyEnv, alloyBandTable1, alloyBandTable2,                  \
        hasAlloyBandTables, alloyMorph, alloyAlgo, alloyTransferDepth, alloyAttackGraft,              \
        alloyMicroPitch, alloyFilterBands, candidates, candidateIdx
#define ZK_EVENT_FIELDS                                                                              \
    time, duration, spread, weightCenter, intensityScale, weightOffset, syncOffset, shape,            \
        userShapeIdx, locked, muted, fmtOverride, hero, weightAny, gain, alloy, alloyMorph,           \
        pitchVariation, scaleTuneOverride, reverbSend, fillLayers, groupOverride, panManual,          \
        panWasManual, panX, panY, panZ, sceneLink, sceneCrossfade, sceneFill, keywords, pinnedFile,   \
        pinnedFileId, hasPinnedFile, exactLayers, pinnedFiles, pinnedFileIds, bedLayerLoop,           \
        bedLayerWeight, clipSourceOffset, clipSourceDuration, clipFadeIn, clipFadeOut, clipPitchRate, \
        clipReverse, clipWeight, bounceSource, folder, libFilter, presetName, intensityMode, weight,  \
        intensity, traceGain, hasTraceGain

// The fields of a record, in declaration order, as a tuple of references.
auto Fields(const LayerContent& c)
{
    const auto& [ZK_LAYER_CONTENT_FIELDS] = c;
    return std::tie(ZK_LAYER_CONTENT_FIELDS);
}
auto Fields(const Event& e)
{
    const auto& [ZK_EVENT_FIELDS] = e;
    return std::tie(ZK_EVENT_FIELDS);
}
auto Fields(const FillChunk& c)
{
    const auto& [s, l, x] = c;
    return std::tie(s, l, x);
}
auto Fields(const LayerSourceRef& r)
{
    const auto& [filepath, fileId, offset, duration, name] = r;
    return std::tie(filepath, fileId, offset, duration, name);
}
auto Fields(const LayerCandidate& c)
{
    const auto& [name, filepath, fileId, sourceOffset, sourceDuration, fadeIn, fadeOut, audioSyncOffset, srcW] = c;
    return std::tie(name, filepath, fileId, sourceOffset, sourceDuration, fadeIn, fadeOut, audioSyncOffset, srcW);
}

#undef ZK_LAYER_CONTENT_FIELDS
#undef ZK_EVENT_FIELDS

template <class T>
constexpr bool kPlainNumbers = std::is_arithmetic_v<std::remove_all_extents_t<T>>;

// Declared together so that each finds the others whatever it is given.
template <class T>
bool SameBits(const T& a, const T& b);
template <class... T>
bool SameBits(const std::tuple<T...>& a, const std::tuple<T...>& b);
template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b);

template <class... T>
bool SameBits(const std::tuple<T...>& a, const std::tuple<T...>& b)
{
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return (SameBits(std::get<I>(a), std::get<I>(b)) && ...);
    }(std::index_sequence_for<T...>{});
}

template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size())
        return false;
    if constexpr (kPlainNumbers<T>) {
        return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
    } else {
        for (size_t i = 0; i < a.size(); i++)
            if (!SameBits(a[i], b[i]))
                return false;
        return true;
    }
}

template <class T>
bool SameBits(const T& a, const T& b)
{
    if constexpr (kPlainNumbers<T>)
        return std::memcmp(&a, &b, sizeof(T)) == 0;
    else if constexpr (std::is_same_v<T, std::string>)
        return a == b;
    else
        return SameBits(Fields(a), Fields(b));
}

// About what one thread compares in two milliseconds (both sides counted). Below it threads cost
// more than they save when the machine is busy, so only a film-sized project's layers are split.
constexpr size_t kBytesPerThread = size_t(32) << 20;
constexpr unsigned kMaxSnapshotThreads = 4;

// Runs work(begin, end) over 0..n, in a few parts at once when there is much to read: a film's
// layers are a few hundred megabytes to compare, more than one core reads in a frame. The calling
// thread waits for every part (holding the layers lock where it reads layers), so the parts read
// only what it could.
template <class Record, class Work>
void SplitOverThreads(size_t n, const Work& work)
{
    const size_t bytes = n * sizeof(Record) * 2;
    const size_t cores = size_t(UsableCoreCount());
    const size_t parts = std::clamp<size_t>(bytes / kBytesPerThread, 1, std::min<size_t>(cores, kMaxSnapshotThreads));
    // The pool hands a part's exception (memory run out) to the caller, as one thread would.
    RunParallelParts(parts, [&](size_t t) { work(n * t / parts, n * (t + 1) / parts); });
}

using SharedEvents = std::vector<std::shared_ptr<const Event>>;

// Events are matched by position, stepping over one inserted or removed event, so an edit in
// the middle of the list still shares everything around it. The events that kept their place
// (nearly all of them) are compared first, in parts once there are as many as a film's layers.
// An event that differs from the snapshot before may still be the worker's copy at its place
// (fresh): a whole build locks every event it reached.
void SnapshotEvents(const std::vector<Event>& events, const SharedEvents* similar, const SharedEvents* fresh,
                    UndoSnapshot& out)
{
    const size_t prevCount = similar ? similar->size() : 0;
    const size_t freshCount = fresh ? std::min(fresh->size(), events.size()) : 0;
    std::vector<uint8_t> sameInPlace(std::min(events.size(), prevCount), 0);
    std::vector<uint8_t> sameAsFresh(freshCount, 0);
    SplitOverThreads<Event>(std::max(sameInPlace.size(), freshCount), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            if (i < sameInPlace.size())
                sameInPlace[i] = SameBits(*(*similar)[i], events[i]);
            if (i < freshCount && !(i < sameInPlace.size() && sameInPlace[i]))
                sameAsFresh[i] = SameBits(*(*fresh)[i], events[i]);
        }
    });
    out.events.reserve(events.size());
    size_t j = 0;
    for (size_t i = 0; i < events.size(); i++) {
        const Event& event = events[i];
        if (j < prevCount && (i == j ? sameInPlace[i] : SameBits(*(*similar)[j], event))) {
            out.events.push_back((*similar)[j++]);
        } else if (i < freshCount && sameAsFresh[i]) {
            out.events.push_back((*fresh)[i]);
            if (i == j) j++;
        } else if (j + 1 < prevCount && SameBits(*(*similar)[j + 1], event)) {
            out.events.push_back((*similar)[j + 1]);
            j += 2;
        } else {
            out.events.push_back(std::make_shared<const Event>(event));
        }
    }
}

// prev is the layer's entry in the snapshot before, fresh its copy in the baseline; either may
// be missing or out of date.
void SnapshotLayer(const Layer& layer, const UndoSnapshotLayer* prev, const std::shared_ptr<const Layer>* fresh,
                   UndoSnapshotLayer& entry)
{
    if (prev && SameBits<LayerContent>(*prev->layer, layer))
        entry.layer = prev->layer;
    else if (fresh && SameBits<LayerContent>(**fresh, layer))
        entry.layer = *fresh;
    else
        entry.layer = std::make_shared<const Layer>(layer);
    entry.eventIdx = layer.eventIdx;
    entry.track = layer.track;
    entry.group = layer.group;
    entry.groupTrack = layer.groupTrack;
}

// Layers are matched by uid, in the snapshot before and in the baseline; their placement is
// kept beside the shared layer, so layers that only moved to another lane or event index are
// still shared.
void SnapshotLayers(const std::vector<Layer>& layers, const UndoSnapshot* similar, const UndoBaseline* fresh,
                    UndoSnapshot& out)
{
    const size_t n = layers.size();
    const size_t prevCount = similar ? similar->layers.size() : 0;
    const size_t freshCount = fresh ? fresh->layers.size() : 0;
    out.layers.resize(n);
    // Most layers sit where they sat; those that do not are matched through maps afterwards.
    std::vector<uint8_t> unmatched(n, 0);
    SplitOverThreads<Layer>(n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            const uint32_t uid = layers[i].uid;
            const UndoSnapshotLayer* prev =
                i < prevCount && similar->layers[i].layer->uid == uid ? &similar->layers[i] : nullptr;
            const std::shared_ptr<const Layer>* made =
                i < freshCount && fresh->layers[i]->uid == uid ? &fresh->layers[i] : nullptr;
            if (prev || made)
                SnapshotLayer(layers[i], prev, made, out.layers[i]);
            else
                unmatched[i] = 1;
        }
    });
    std::vector<size_t> rest;
    for (size_t i = 0; i < n; i++)
        if (unmatched[i])
            rest.push_back(i);
    if (rest.empty())
        return;
    std::unordered_map<uint32_t, size_t> prevByUid, freshByUid;
    prevByUid.reserve(prevCount);
    for (size_t k = 0; k < prevCount; k++)
        prevByUid.emplace(similar->layers[k].layer->uid, k);
    freshByUid.reserve(freshCount);
    for (size_t k = 0; k < freshCount; k++)
        freshByUid.emplace(fresh->layers[k]->uid, k);
    SplitOverThreads<Layer>(rest.size(), [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; r++) {
            const size_t i = rest[r];
            const auto p = prevByUid.find(layers[i].uid);
            const auto f = freshByUid.find(layers[i].uid);
            SnapshotLayer(layers[i], p != prevByUid.end() ? &similar->layers[p->second] : nullptr,
                          f != freshByUid.end() ? &fresh->layers[f->second] : nullptr, out.layers[i]);
        }
    });
}

UndoSnapshot MakeSnapshot(Project& project, const UndoSnapshot* similar, const UndoBaseline* fresh)
{
    UndoSnapshot snapshot;
    // The baseline's events stand in for the history's where it has none to share.
    const SharedEvents* freshEvents = fresh && !fresh->events.empty() ? &fresh->events : nullptr;
    SnapshotEvents(project.events, similar ? &similar->events : freshEvents, similar ? freshEvents : nullptr, snapshot);
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        SnapshotLayers(project.layers, similar, fresh, snapshot);
    }
    snapshot.userShapes = project.userShapes;
    snapshot.bannedFiles = project.bannedFiles;
    snapshot.bannedFileIds = project.bannedFileIds;
    snapshot.scenes = project.scenes;
    snapshot.trackLayout = project.trackLayout;
    snapshot.hasBuiltSound = project.hasBuiltSound;
    return snapshot;
}

// A snapshot of the active project; the baseline serves this one snapshot and is dropped (what the
// snapshot shares of it lives on in the snapshot).
UndoSnapshot SnapshotActiveProject(const UndoSnapshot* similar)
{
    const bool withBaseline = !baseline.events.empty() || !baseline.layers.empty();
    UndoSnapshot snapshot = MakeSnapshot(activeProject, similar, withBaseline ? &baseline : nullptr);
    DropBaseline();
    return snapshot;
}

}  // namespace

UndoBaseline MakeUndoBaseline(Project& project, bool withEvents)
{
    UndoBaseline made;
    if (withEvents) {
        made.events.reserve(project.events.size());
        for (const Event& event : project.events)
            made.events.push_back(std::make_shared<const Event>(event));
    }
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    made.layers.reserve(project.layers.size());
    for (const Layer& layer : project.layers)
        made.layers.push_back(std::make_shared<const Layer>(layer));
    return made;
}

void OfferUndoBaseline(UndoBaseline&& offered)
{
    // A build that made no copies (one of a few events) offers nothing: the open's copies still
    // serve the first snapshot, which compares every entry before it shares one.
    if (offered.events.empty() && offered.layers.empty()) return;
    DropBaseline();
    baseline = std::move(offered);
}

void PushUndo()
{
    const UndoSnapshot* similar = undoStack.empty() ? nullptr : &undoStack.back();
    UndoSnapshot snapshot = SnapshotActiveProject(similar);
    undoStack.push_back(std::move(snapshot));
    if (undoStack.size() > kMaxUndoSnapshots)
        undoStack.pop_front();
    redoStack.clear();
    appState.dirty = true;
}

void RestoreUndoSnapshot(const UndoSnapshot& snapshot)
{
    Project& project = activeProject;

    // Everything is copied out of the snapshot first: under the mutex the event vector is only
    // swapped, so the audio thread misses as little as possible.
    std::vector<Event> events;
    events.reserve(snapshot.events.size());
    for (const auto& event : snapshot.events)
        events.push_back(*event);
    std::vector<Layer> layers;
    layers.reserve(snapshot.layers.size());
    for (const UndoSnapshotLayer& entry : snapshot.layers) {
        layers.push_back(*entry.layer);
        Layer& layer = layers.back();
        layer.eventIdx = entry.eventIdx;
        layer.track = entry.track;
        layer.group = entry.group;
        layer.groupTrack = entry.groupTrack;
    }

    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        const auto start = std::chrono::steady_clock::now();
        project.events.swap(events);
        // The old curves are about to go away; the caller rebuilds the voices from the events.
        for (MixVoice& voice : liveMixEngine.voices)
            voice.intensityCurve = nullptr;
        lastLockHeldNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    }
    events.clear();  // the replaced events are freed outside the mutex

    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        project.layers.swap(layers);
    }
    project.userShapes = snapshot.userShapes;
    project.bannedFiles = snapshot.bannedFiles;
    project.bannedFileIds = snapshot.bannedFileIds;
    project.scenes = snapshot.scenes;
    project.trackLayout = snapshot.trackLayout;
    project.hasBuiltSound = snapshot.hasBuiltSound;
    // The restored events and layers may be muted otherwise: what reads the mute states (the
    // delivery preview, the event summaries) looks again.
    project.muteGeneration++;
}

void Undo()
{
    if (undoStack.empty())
        return;
    redoStack.push_back(SnapshotActiveProject(&undoStack.back()));
    UndoSnapshot snapshot = std::move(undoStack.back());
    undoStack.pop_back();
    RestoreUndoSnapshot(snapshot);
    appState.dirty = true;
    appState.resyncVoices = true;  // the frame duties bring the voices in line once no job holds them
}

void Redo()
{
    if (redoStack.empty())
        return;
    // No trimming here: undo and redo together never hold more than the cap.
    undoStack.push_back(SnapshotActiveProject(&redoStack.back()));
    UndoSnapshot snapshot = std::move(redoStack.back());
    redoStack.pop_back();
    RestoreUndoSnapshot(snapshot);
    appState.dirty = true;
    appState.resyncVoices = true;  // the frame duties bring the voices in line once no job holds them
}

void ClearUndoHistory()
{
    undoStack.clear();
    redoStack.clear();
    DropBaseline();
}

size_t UndoStackSize()
{
    return undoStack.size();
}

size_t RedoStackSize()
{
    return redoStack.size();
}

int64_t LastUndoLockHeldNanoseconds()
{
    return lastLockHeldNs;
}

void RelayoutAfterEdit()
{
    Project& project = activeProject;
    RepackAllTracks(project);
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    TrackLayout& layout = project.trackLayout;
    CountBusLanes(layout, project.layers);
    const int32_t busCount = std::clamp(layout.busCount, 0, (int32_t)kMaxBusses);
    int32_t offsets[kMaxBusses];
    for (int32_t b = 0; b < busCount; b++)
        offsets[b] = BusTrackOffset(layout, b);
    for (Layer& layer : project.layers)
        layer.track = (layer.group < 0 || layer.group >= busCount) ? -1 : offsets[layer.group] + layer.groupTrack;
    if (project.layers.empty())
        return;
    HandBusTargetsToMixer(project);
    SyncMixerStrips(liveMixEngine, project.layers);
}
