#pragma once

#include <cstdint>
#include <functional>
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

// Re-points every live voice at its layer's current position by layer uid (-1 when the layer is
// gone). Reads the layers without their lock; callers run it when no layer edit can run.
void RelinkVoicesToLayers();

// The position of every layer by uid (a later repeated uid wins).
std::unordered_map<uint32_t, int32_t> LayerPositionsByUid(const std::vector<Layer>& layers);
// Drops the voices for which drop() is true, keeping the others and their fade entries in order.
// A voice without a fade entry (past the end of a shorter list) stays without one. The caller
// holds the engine mutex.
void CompactVoices(MixEngine& engine, const std::function<bool(const MixVoice&)>& drop);

// Removes the delivery preview (the live voices stay). The caller holds the engine mutex.
void ClearMixVoices(MixEngine& engine);
// Copies the layers' start times and decon gain curves into their voices.
void SyncVoicesWithLayers();
// Drops the voices of one event and renders its layers again (voice_management.cpp).
void RerenderEventVoices(MixEngine& engine, int32_t eventIndex, std::vector<Layer>& layers,
                         int32_t sampleRate, const std::vector<float>& eventGains,
                         const std::vector<Event>& events, int32_t scaleType, int32_t scaleRoot);
// Copies bus and track from the layers into the voices and sets their normalisation gains.
void SyncMixerStrips(MixEngine& engine, std::vector<Layer>& layers);
