#pragma once

// Keeping the live voices in step with the project's events and layers between full renders:
// refreshing voices from their layers, dropping the voices of deleted events and placing voices in
// space. The edit protocol itself (LockMixEngine, RelinkVoicesAndUnlock), re-rendering one event's
// voices and the delivery preview's voices are in audio/voice_edit.h.

#include <cstdint>
#include <vector>

#include "audio/voice_edit.h"

struct Event;
struct Layer;
struct MixEngine;
struct MixVoice;
struct Project;

// After Undo and Redo: refreshes every voice from its layer, drops voices whose layer is gone,
// renders what is missing (event by event, or the whole cache when many events lost voices),
// restores the headroom trim and the full normalisation, and republishes the play position.
void RebuildVoicesFromEvents();
// The same over any engine and project (the playhead in seconds, the project's sample rate).
void RebuildVoicesFromEventsOf(MixEngine& engine, Project& project, int sampleRate, float playhead);

// After deleting events: drops their voices and renumbers the others' event indices. deleted
// holds the removed indices of the event vector as it was with oldCount events.
void RefreshEventVoices(const std::vector<int32_t>& deleted, int32_t oldCount);
void RefreshEventVoicesOf(MixEngine& engine, Project& project, const std::vector<int32_t>& deleted, int32_t oldCount);

// Sets the spatial position of the voices of event e from its pan pad (automatic placement
// without one).
void SetEventVoicePositions(MixEngine& engine, int32_t eventIndex, const Event* events, int32_t eventCount);

// The weight attenuation of the voice refresh: 1 up to 0.7, 0.7 from 0.85.
float VoiceWeightAttenuation(float weight);
// Multiplies gain and baseGain by 0.5 / peak when the voice's overview peaks above 0.5.
void ApplyHeadroomTrim(MixVoice& voice);
