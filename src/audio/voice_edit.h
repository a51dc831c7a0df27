#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

struct Event;
struct Layer;
struct MixEngine;
struct MixVoice;

// The edit protocol between the project's events and the live engine's voices. Voices keep
// pointers into their events' intensity curves, so every edit that may move the event vector
// (add, delete, replace) runs between LockMixEngine and RelinkVoicesAndUnlock.

// Locks the live engine's mutex. Locking it twice from one thread is a programming error.
void LockMixEngine();
// Points every voice that has a curve at its event's intensity curve again (null when its event
// index is no longer valid), then unlocks the live engine's mutex.
void RelinkVoicesAndUnlock();

// As RelinkVoicesAndUnlock, but skips the walk over the voices when the events still start at
// `before` (an append into reserved room moves no event, so every voice's pointer still holds).
void RelinkVoicesIfMovedAndUnlock(const Event* before);

// LockMixEngine for the lifetime of the object and RelinkVoicesAndUnlock at its end, also when
// the edit is left by an exception.
struct ScopedEventEdit {
    ScopedEventEdit() { LockMixEngine(); }
    ~ScopedEventEdit() { RelinkVoicesAndUnlock(); }
    ScopedEventEdit(const ScopedEventEdit&) = delete;
    ScopedEventEdit& operator=(const ScopedEventEdit&) = delete;
};

// The live voices that point into an event's intensity curve, found without holding the engine
// (SnapshotVoices): the UI thread alone sets those pointers while no busy work runs.
std::vector<MixVoice*> VoicesWithCurves();
// Re-points the listed voices at their events' curves (null when the event index is no longer
// valid), then unlocks the live engine's mutex.
void RelinkCurveVoicesAndUnlock(const std::vector<MixVoice*>& voices);

// ScopedEventEdit for edits that move the event vector but add and remove no voice: the relink at
// its end walks only the voices that had a curve, gathered before the lock was taken.
struct ScopedCurveEdit {
    ScopedCurveEdit() : curved(VoicesWithCurves()) { LockMixEngine(); }
    ~ScopedCurveEdit() { RelinkCurveVoicesAndUnlock(curved); }
    ScopedCurveEdit(const ScopedCurveEdit&) = delete;
    ScopedCurveEdit& operator=(const ScopedCurveEdit&) = delete;
    std::vector<MixVoice*> curved;
};

// Re-points every live voice at its layer's current position by layer uid (-1 when the layer is
// gone). Reads the layers without their lock; callers run it when no layer edit can run.
void RelinkVoicesToLayers();

// The position of every layer by uid (a later repeated uid wins).
std::unordered_map<uint32_t, int32_t> LayerPositionsByUid(const std::vector<Layer>& layers);
// Voices taken out of an engine's list; the caller frees them after letting go of the mutex.
using RemovedVoices = std::vector<std::unique_ptr<MixVoice>>;

// Takes out the voices for which drop() is true, keeping the others and their fade entries in
// order. A voice without a fade entry (past the end of a shorter list) stays without one. The
// caller holds the engine mutex and keeps the result until it has let go of it.
[[nodiscard]] RemovedVoices CompactVoices(MixEngine& engine, const std::function<bool(const MixVoice&)>& drop);

// The addresses of the engine's voices, read in one short hold of its mutex. They stay valid
// while the voices stay in the list: on the UI thread, until it removes voices itself (the
// list changes elsewhere only under busy work, which holds the commands back).
std::vector<MixVoice*> SnapshotVoices(MixEngine& engine);

// Removes the delivery preview (the live voices stay) and hands back its voices. The caller holds
// the engine mutex and keeps the result until it has let go of it, so their audio is freed outside.
[[nodiscard]] std::vector<MixVoice> ClearMixVoices(MixEngine& engine);
// Copies the layers' start times and decon gain curves into their voices.
void SyncVoicesWithLayers();
// Drops the voices of one event and renders its layers again. layersLock: the lock the UI reads
// the layers under while a worker runs this (the render's results are written back under it).
void RerenderEventVoices(MixEngine& engine, int32_t eventIndex, std::vector<Layer>& layers,
                         int32_t sampleRate, const std::vector<float>& eventGains,
                         const std::vector<Event>& events, int32_t scaleType, int32_t scaleRoot,
                         std::recursive_mutex* layersLock = nullptr);
// Copies bus and track from the layers into the voices and sets their normalisation gains.
void SyncMixerStrips(MixEngine& engine, std::vector<Layer>& layers);

// Installs the delivery preview: takes over the preview voices, copies their fades and marks the
// live voices whose layer is flagged as replaced.
void InstallTrackLayout(MixEngine& engine, std::vector<MixVoice>& previewVoices, const std::vector<float>& fadeIn,
                        const std::vector<float>& fadeOut, const std::vector<uint8_t>& layerFlags);
// Removes the delivery preview under the live engine's lock.
void ClearMixVoicesLocked();
