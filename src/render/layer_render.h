#pragma once

// Rendering a layer into a voice of an engine: the one place where a layer's audio, gains, curves
// and spatial position become a MixVoice. The voice is built whole outside the engine mutex and
// appended under it at the end.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Event;
struct Layer;
struct LayerSourceRef;
struct MixEngine;
struct MixVoice;

// Renders layer into a new voice appended to engine. eventGains and events (may be null) are
// indexed by the layer's event index when it lies in 0..eventCount-1. restoring: the layers come
// from a stored project or were just relinked (the stored tuning stays, a failure marks nothing).
void RenderLayerToVoice(MixEngine& engine, Layer& layer, int layerIndex, int sampleRate, const float* eventGains,
                        int eventCount, const Event* events, int scaleType, int scaleRoot, bool restoring);

// RenderLayerToVoice for layers[index] while the UI reads the layers under lock: the render works
// on a copy, and what it writes back into the layer (resolved path, tuning, flags, sections) is
// written under the lock. The caller is the layers' only writer while it renders.
void RenderSharedLayerToVoice(MixEngine& engine, std::vector<Layer>& layers, size_t index, std::recursive_mutex& lock,
                              int sampleRate, const float* eventGains, int eventCount, const Event* events,
                              int scaleType, int scaleRoot, bool restoring);

// A voice for the layer without its audio (MixVoice::unrendered, evicted), appended to engine with
// the settings the layer and its event give; its first render (RenderFirstVoice) comes later. False,
// and nothing appended, for a layer without a voice or a placeholder (rendered at once, it is silence).
bool AppendUnrenderedVoice(MixEngine& engine, const Layer& layer, int layerIndex, const float* eventGains,
                           int eventCount, const Event* events);

// The voice record RenderLayerToVoice would append for the layer of a stored project (restoring),
// made without the engine mutex and not appended; null voice for a layer without one. What the
// render writes back (resolved path, chunks, normalisation gain) goes into layer.
struct FirstRender {
    std::unique_ptr<MixVoice> voice;
    std::string failedName;
};
FirstRender RenderFirstVoice(MixEngine& engine, Layer& layer, int layerIndex, int sampleRate, const Event* event,
                             const float* eventGain);
// Under the engine mutex: the voice at position takes made's record when it is still unrendered
// and plays the same layer. True when handed over.
bool HandOverFirstRender(MixEngine& engine, uint32_t position, FirstRender& made);

// RenderLayerToVoice for the layers at indices, in that order, with the loudness of two voices
// measured at a time (the same figures).
void RenderLayersToVoices(MixEngine& engine, std::vector<Layer>& layers, const std::vector<int>& indices,
                          int sampleRate, const float* eventGains, int eventCount, const Event* events, int scaleType,
                          int scaleRoot, bool restoring);

// The gain of every event, indexed like the events (what the renders hand to RenderLayerToVoice).
std::vector<float> EventGainList(const std::vector<Event>& events);

// Points the reference at the file's current location when its file id resolves.
void ResolveLayerSourcePath(LayerSourceRef& ref);

// The placement seed of a layer: FNV-1a over its file id (else its path) and the low four bytes
// of its source offset in milliseconds; never 0.
uint32_t LayerPlacementSeed(const Layer& layer);
// 1 up to weight 0.7, falling linearly to 0.7 at weight 0.85 and above.
float WeightTrim(float weight);
// The semitone shift (-6..+6) that moves pitch q (MIDI note with fraction) onto the nearest step
// of the scale; 0 for a scale without steps.
float ScaleShiftFor(float q, int scaleType, int scaleRoot);

// Pitch estimates of up to three blocks; picks the median of three, the more confident of two,
// or the one. False when none counts (20 < f0 < 10000 Hz, confidence > 0.25).
struct PitchEstimate {
    float hz = 0.0f;
    float confidence = 0.0f;
};
bool ChoosePitchEstimate(const PitchEstimate* estimates, int count, PitchEstimate& chosen);
