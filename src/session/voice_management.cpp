#include "session/voice_management.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_set>

#include "audio/audio_lock.h"
#include "audio/mix_engine.h"
#include "audio/panning.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "library/voice_overview.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/track_packing.h"
#include "render/cache_integrity.h"
#include "audio/group_gains.h"
#include "render/layer_render.h"
#include "base/loudness.h"

float VoiceWeightAttenuation(float weight)
{
    if (!(weight > 0.7f))
        return 1.0f;
    return 1.0f - 0.3f * std::min(1.0f, (weight - 0.7f) / 0.15f);
}

void ApplyHeadroomTrim(MixVoice& voice)
{
    const float peak = VoiceOverviewPeak(voice);
    if (peak > 0.5f) {
        voice.gain *= 0.5f / peak;
        voice.baseGain = voice.gain;
    }
}

//-----------------------------------------------------------------------------
// Undo and Redo
//-----------------------------------------------------------------------------

namespace {

float VoicePan(float weight, int32_t track)
{
    const float pan = (weight - 0.5f) * 0.4f + (float)((track % 5) - 2) * 0.15f;
    return std::isnan(pan) ? -0.8f : std::clamp(pan, -0.8f, 0.8f);
}

// Re-renders the listed events' voices into the engine (the live engine goes through
// SyncEventToMixer, which also repacks and re-points the voices).
void RerenderEvents(MixEngine& engine, Project& project, int sampleRate, const std::set<int32_t>& events)
{
    const std::vector<float> gains = EventGainList(project.events);
    for (int32_t e : events) {
        if (&engine == &liveMixEngine && &project == &activeProject)
            SyncEventToMixer(e);
        else
            RerenderEventVoices(engine, e, project.layers, sampleRate, gains, project.events, project.scaleType,
                                project.scaleRoot);
    }
}

}  // namespace

void RebuildVoicesFromEventsOf(MixEngine& engine, Project& project, int sampleRate, float playhead)
{
    const std::vector<Layer>& layers = project.layers;
    const std::vector<Event>& events = project.events;
    const auto positions = LayerPositionsByUid(layers);
    const int32_t eventCount = (int32_t)events.size();
    RemovedVoices removed;  // freed after the lock is let go
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        removed = CompactVoices(engine, [&](const MixVoice& v) { return positions.find(v.layerUid) == positions.end(); });
        for (MixVoice& voice : engine.voices) {
            const int32_t li = positions.find(voice.layerUid)->second;
            const Layer& layer = layers[li];
            voice.startTime = layer.startTime + layer.deconOffset;
            voice.rawStartTime = layer.startTime;
            voice.duration = layer.duration;
            voice.bus = layer.group;
            voice.muted = layer.muted;
            voice.eventIndex = layer.eventIdx;
            voice.layerIndex = li;
            voice.gain = voice.baseGain = VoiceWeightAttenuation(layer.weight) * layer.layerGain * layer.userVolume;
            // The render trimmed loud voices to a peak of 0.5; the refresh keeps that trim, so an
            // Undo never makes a voice louder than it was.
            ApplyHeadroomTrim(voice);
            voice.pan = VoicePan(layer.weight, layer.track);
            const bool valid = voice.eventIndex >= 0 && voice.eventIndex < eventCount;
            if (valid) {
                const Event& event = events[voice.eventIndex];
                voice.eventGain = event.gain;
                voice.reverbSend = event.reverbSend;
                if (event.muted)
                    voice.muted = 1;
            }
            if (voice.intensityPointCount >= 2)
                voice.intensityCurve = valid ? events[voice.eventIndex].intensity : nullptr;
        }
        engine.voices.NoteIdentityChanged();
    }

    std::unordered_set<uint32_t> voiced;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        for (const MixVoice& v : engine.voices)
            voiced.insert(v.layerUid);
    }
    std::set<int32_t> missing;
    for (const Layer& layer : layers)
        if (!voiced.count(layer.uid) && layer.eventIdx >= 0 && !(layer.filepath.empty() && !layer.auxFlag1))
            missing.insert(layer.eventIdx);

    if ((int32_t)missing.size() > std::max(eventCount / 4, 10)) {
        RebuildRenderCacheOf(engine, project, sampleRate, false, nullptr);
    } else {
        RerenderEvents(engine, project, sampleRate, missing);
        CountBusLanes(project.trackLayout, layers);
        {
            std::lock_guard<std::mutex> lock(engine.mutex);
            engine.voiceCount.store((int32_t)engine.voices.size());
        }
        // The full pass: every voice starts again from its base gain, so loudness after Undo
        // equals loudness after the render.
        NormaliseGroupGains(engine, true);
        if (&engine == &liveMixEngine)
            CheckRenderCacheIntegrity();
    }
    SetPlayPosition(engine, playhead);
}

void RebuildVoicesFromEvents()
{
    RebuildVoicesFromEventsOf(liveMixEngine, activeProject, appState.projectSampleRate, appState.playhead);
}

//-----------------------------------------------------------------------------
// Deleting events
//-----------------------------------------------------------------------------

void RefreshEventVoicesOf(MixEngine& engine, Project& project, const std::vector<int32_t>& deleted, int32_t oldCount)
{
    std::vector<int32_t> renumber(std::max(oldCount, 0), -1);
    {
        std::vector<uint8_t> gone(renumber.size(), 0);
        for (int32_t d : deleted)
            if (d >= 0 && d < oldCount)
                gone[d] = 1;
        int32_t next = 0;
        for (int32_t i = 0; i < oldCount; i++)
            renumber[i] = gone[i] ? -1 : next++;
    }
    const std::vector<Event>& events = project.events;
    const int32_t eventCount = (int32_t)events.size();
    const auto positions = LayerPositionsByUid(project.layers);  // built before the lock
    RemovedVoices removed;  // freed after the lock is let go
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        removed = CompactVoices(engine, [&](const MixVoice& v) {
            return v.eventIndex >= 0 && v.eventIndex < oldCount && renumber[v.eventIndex] < 0;
        });
        for (MixVoice& voice : engine.voices) {
            if (voice.eventIndex >= 0 && voice.eventIndex < oldCount)
                voice.eventIndex = renumber[voice.eventIndex];
            // A voice with a curve may have lost its pointer already: the edit's own relink ran
            // while its event index still counted the deleted events.
            if (voice.intensityCurve || voice.intensityPointCount > 0)
                voice.intensityCurve =
                    voice.eventIndex >= 0 && voice.eventIndex < eventCount ? events[voice.eventIndex].intensity : nullptr;
        }
        // Voices follow their layers, which deleting events moved.
        for (MixVoice& voice : engine.voices) {
            auto it = positions.find(voice.layerUid);
            voice.layerIndex = it == positions.end() ? -1 : it->second;
        }
        engine.voices.NoteIdentityChanged();
        engine.voiceCount.store((int32_t)engine.voices.size());
    }
    CountBusLanes(project.trackLayout, project.layers);
    NormaliseGroupGains(engine, false);
}

void RefreshEventVoices(const std::vector<int32_t>& deleted, int32_t oldCount)
{
    RefreshEventVoicesOf(liveMixEngine, activeProject, deleted, oldCount);
}

//-----------------------------------------------------------------------------
// Positions
//-----------------------------------------------------------------------------

void SetEventVoicePositions(MixEngine& engine, int32_t eventIndex, const Event* events, int32_t eventCount)
{
    const Event* event = events && eventIndex >= 0 && eventIndex < eventCount ? &events[eventIndex] : nullptr;
    // A pan pad drag sets one event's voices every frame, a few among tens of thousands: they are
    // looked for a slice at a time under the mutex, so that the audio thread's try of it never meets
    // a walk of a whole film. Only the UI thread changes the list and the voices' events; should the
    // list change all the same, the voices are set under one hold.
    constexpr size_t kSlice = 2048;
    std::vector<uint32_t> positions;
    std::unique_lock<std::mutex> lock(engine.mutex);
    const uint64_t generation = engine.voices.Generation();
    for (size_t from = 0; from < engine.voices.size(); from += kSlice) {
        if (from > 0) {
            LetAudioThreadIn(lock);
            if (engine.voices.Generation() != generation) {
                for (MixVoice& voice : engine.voices)
                    if (voice.eventIndex == eventIndex) PanPadToAzimuth(voice, event);
                return;
            }
        }
        const size_t to = std::min(engine.voices.size(), from + kSlice);
        for (size_t i = from; i < to; i++) {
            if (i + 8 < to) __builtin_prefetch(&engine.voices[i + 8].eventIndex);
            if (engine.voices[i].eventIndex == eventIndex) positions.push_back((uint32_t)i);
        }
    }
    for (uint32_t position : positions)
        if (engine.voices[position].eventIndex == eventIndex) PanPadToAzimuth(engine.voices[position], event);
}
